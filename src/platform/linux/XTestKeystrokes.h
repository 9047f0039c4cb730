#pragma once

#include <memory>

#include "base/async/Sleep.h"
#include "platform/KeystrokePort.h"

namespace tolvane {

class OwnKeystrokeWindow;
class X11Display;

// Ctrl+V through the XTest extension. The events arrive from the server's "XTEST" slave
// keyboard; the window they are sent in (`own`, shared with the key monitor) is how the
// monitor tells them from the user's typing and from other XTest clients.
class XTestKeystrokes final : public KeystrokePort {
public:
    explicit XTestKeystrokes(std::shared_ptr<SleepSource> sleeps = SleepSource::system(),
                             std::shared_ptr<OwnKeystrokeWindow> own = nullptr);
    ~XTestKeystrokes() override;

    Capability probe() override;
    QCoro::Task<PasteDelivery> postPaste(PasteShortcut shortcut, std::stop_token token,
                                         PasteCheck check) override;

private:
    bool modifiersHeld();
    bool sendPaste(PasteShortcut shortcut);

    std::shared_ptr<X11Display> display_;
    std::shared_ptr<SleepSource> sleeps_;
    std::shared_ptr<OwnKeystrokeWindow> own_;
    bool extension_ = false;
};

} // namespace tolvane
