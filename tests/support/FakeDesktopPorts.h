#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/KeystrokePort.h"
#include "platform/PasteboardPort.h"
#include "platform/WindowListPort.h"
#include "support/FakeAccessibility.h"

namespace tolvane::testing {

class FakeWindowList final : public WindowListPort {
public:
    std::optional<std::vector<WindowListEntry>> windows = std::vector<WindowListEntry>{};
    std::optional<std::int32_t> frontmost;
    std::map<std::int32_t, std::string> identifiers;

    Capability probe() override { return Capability::yes(); }
    std::optional<std::vector<WindowListEntry>> onScreenWindows() override { return windows; }
    std::optional<std::int32_t> frontmostProcess() override { return frontmost; }
    std::optional<std::string> applicationIdentifier(std::int32_t pid) override {
        const auto found = identifiers.find(pid);
        if (found == identifiers.end())
            return std::nullopt;
        return found->second;
    }
};

// Sends nothing anywhere; `onPaste` plays the focused application reacting to the shortcut.
class FakeKeystrokes final : public KeystrokePort {
public:
    std::function<bool()> onPaste = [] { return true; };
    int pastesSent = 0;

    Capability probe() override { return Capability::yes(); }
    QCoro::Task<bool> postPaste(std::stop_token) override {
        const bool sent = onPaste();
        if (sent)
            ++pastesSent;
        co_return sent;
    }
};

inline std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }
inline constexpr const char* kPlainTextType = "text/plain;charset=utf-8";

// A clipboard whose change count moves only for other programs' writes (userCopies); ours
// carry the password-manager hint, as the real one's do.
class FakePasteboard final : public PasteboardPort {
public:
    PasteboardSnapshot contents;
    std::int64_t changeCount = 0;
    bool captureFails = false;
    bool writeFails = false;
    // Runs right after each of our writes (another program acting at that moment).
    std::function<void()> afterWrite;

    void userCopies(PasteboardSnapshot snapshot) {
        contents = std::move(snapshot);
        ++changeCount;
    }
    std::optional<std::string> plainText() const {
        if (contents.items.empty())
            return std::nullopt;
        const auto found = contents.items.front().values.find(kPlainTextType);
        if (found == contents.items.front().values.end())
            return std::nullopt;
        return std::string(found->second.begin(), found->second.end());
    }

    Capability probe() override { return Capability::yes(); }
    QCoro::Task<std::optional<PasteboardSnapshot>> capture(std::stop_token) override {
        if (captureFails)
            co_return std::nullopt;
        co_return copyOf(contents);
    }
    QCoro::Task<std::optional<std::int64_t>> writeText(std::string text) override {
        if (writeFails)
            co_return std::nullopt;
        contents = PasteboardSnapshot{{PasteboardItemSnapshot{
            {{kPlainTextType, bytesOf(text)}, {passwordManagerHintType, bytesOf(passwordManagerHintValue)}}}}};
        if (afterWrite)
            afterWrite();
        co_return changeCount;
    }
    QCoro::Task<bool> restore(std::int64_t recorded, PasteboardSnapshot snapshot) override {
        if (recorded != changeCount)
            co_return false;
        contents = std::move(snapshot);
        co_return true;
    }
};

} // namespace tolvane::testing
