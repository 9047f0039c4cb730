#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/Sleep.h"
#include "platform/KeystrokePort.h"

namespace tolvane {

class OwnKeystrokeWindow;
class X11Display;

// Ctrl+V, and a text typed key by key, through the XTest extension. The events arrive from the server's
// "XTEST" slave keyboard; the window they are sent in (`own`, shared with the key monitor) is how the monitor
// tells them from the user's typing and from other XTest clients.
class XTestKeystrokes final : public KeystrokePort {
public:
    explicit XTestKeystrokes(std::shared_ptr<SleepSource> sleeps = SleepSource::system(),
                             std::shared_ptr<OwnKeystrokeWindow> own = nullptr);
    ~XTestKeystrokes() override;

    Capability probe() override;
    QCoro::Task<PasteDelivery> postPaste(PasteShortcut shortcut, std::stop_token token,
                                         PasteCheck check) override;
    std::optional<TypingLayout> typingLayout() override;
    QCoro::Task<PasteDelivery> typeText(std::u32string text, std::stop_token token,
                                        PasteCheck check) override;

private:
    bool modifiersHeld();
    bool sendPaste(PasteShortcut shortcut);
    bool sendText(const std::u32string& text);
    // The gate both share: the caller's look, the user's modifiers (a second to let go) and `send`.
    QCoro::Task<PasteDelivery> deliver(std::function<bool()> send, std::stop_token token, PasteCheck check);

    std::shared_ptr<X11Display> display_;
    std::shared_ptr<SleepSource> sleeps_;
    std::shared_ptr<OwnKeystrokeWindow> own_;
    bool extension_ = false;
};

} // namespace tolvane
