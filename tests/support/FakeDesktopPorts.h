#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/Sleep.h"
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
    std::optional<WindowListEntry> active;
    std::map<std::int32_t, ProcessPortrait> portraits;

    Capability probe() override { return Capability::yes(); }
    std::optional<std::vector<WindowListEntry>> onScreenWindows() override { return windows; }
    std::optional<std::int32_t> frontmostProcess() override { return frontmost; }
    std::optional<WindowListEntry> activeWindow() override { return active; }
    ProcessPortrait portrait(std::int32_t pid) override {
        const auto found = portraits.find(pid);
        return found == portraits.end() ? ProcessPortrait{} : found->second;
    }
    std::optional<std::string> applicationIdentifier(std::int32_t pid) override {
        const auto found = identifiers.find(pid);
        if (found == identifiers.end())
            return std::nullopt;
        return found->second;
    }
};

// Sends nothing anywhere; `onPaste` plays the focused application reacting to the shortcut.
// `beforeCheck` plays what happens the moment before the caller's last look.
class FakeKeystrokes final : public KeystrokePort {
public:
    std::function<bool()> onPaste = [] { return true; };
    std::function<void()> beforeCheck;
    int pastesSent = 0;
    std::optional<PasteShortcut> lastShortcut;

    Capability probe() override { return Capability::yes(); }
    QCoro::Task<PasteDelivery> postPaste(PasteShortcut shortcut, std::stop_token, PasteCheck check) override {
        if (beforeCheck)
            std::exchange(beforeCheck, nullptr)();
        if (check && check() != PasteReadiness::ready)
            co_return PasteDelivery::notReady;
        const bool sent = onPaste();
        if (sent) {
            ++pastesSent;
            lastShortcut = shortcut;
        }
        co_return sent ? PasteDelivery::sent : PasteDelivery::failed;
    }

    // The active layout where this road types text; none by default (only the paste shortcut).
    std::optional<TypingLayout> layout;
    std::u32string typed;
    // Runs as the keys arrive (a field showing them).
    std::function<void(const std::u32string&)> onType;
    std::optional<TypingLayout> typingLayout() override { return layout; }
    QCoro::Task<PasteDelivery> typeText(std::u32string text, std::stop_token, PasteCheck check) override {
        if (check && check() != PasteReadiness::ready)
            co_return PasteDelivery::notReady;
        if (!layout)
            co_return PasteDelivery::failed;
        for (const char32_t c : text)
            if (!(*layout)(c))
                co_return PasteDelivery::failed;
        typed += text;
        if (onType)
            onType(text);
        co_return PasteDelivery::sent;
    }
};

inline std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }
inline constexpr const char* kPlainTextType = "text/plain;charset=utf-8";

// A clipboard whose change count moves only for other programs' writes (userCopies); ours
// carry the password-manager hint, as the real one's do. Windows tell programs apart as the
// display does: by the bits above the low 21. A program given a text of its own reads that;
// every other program reads `contents`.
class FakePasteboard final : public PasteboardPort {
public:
    static constexpr std::uint32_t kCopyingWindow = 0x00a00001; // a program the user copies in
    static constexpr std::uint32_t kManagerWindow = 0x00c00001; // a clipboard manager

    PasteboardSnapshot contents;
    std::map<std::uint64_t, PasteboardSnapshot> routes;
    std::int64_t changeCount = 0;
    bool captureFails = false;
    bool writeFails = false;
    // Runs right after each of our writes (another program acting at that moment).
    std::function<void()> afterWrite;
    PasteboardActivity recorded;

    void userCopies(PasteboardSnapshot snapshot, std::uint32_t window = kCopyingWindow) {
        contents = std::move(snapshot);
        routes.clear();
        ++changeCount;
        if (tracking_)
            recorded.takers.push_back(programOfWindow(window));
        ours_ = false;
        givenBack_ = false;
    }
    // What a program reading through `window` is served, with the secret mark the real
    // clipboard adds to the user's copy while a program holds a text of its own.
    PasteboardSnapshot servedTo(std::uint32_t window) {
        if (const auto route = routes.find(programOfWindow(window)); route != routes.end()) {
            recorded.readers.push_back(programOfWindow(window));
            return route->second;
        }
        if (ours_)
            recorded.readers.push_back(programOfWindow(window));
        auto served = contents;
        if (!routes.empty() && !served.items.empty())
            served.items.front().values.emplace(passwordManagerHintType, bytesOf(passwordManagerHintValue));
        return served;
    }
    // What a program pasting through `window` gets; a read of a text of ours is recorded.
    std::optional<std::string> readBy(std::uint32_t window) { return plainTextOf(servedTo(window)); }
    // A manager that reads every new clipboard and takes it over to keep it alive, unless it is
    // marked as a secret and the manager honours that mark.
    void managerTakesOver(bool honoursSecretMark = false) {
        auto kept = servedTo(kManagerWindow);
        if (honoursSecretMark && !kept.items.empty() && kept.items.front().values.count(passwordManagerHintType))
            return;
        userCopies(std::move(kept), kManagerWindow);
    }
    std::optional<std::string> plainText() const { return plainTextOf(contents); }
    // What a program reading through `window` would get, without reading.
    std::optional<std::string> wouldRead(std::uint32_t window) const {
        const auto route = routes.find(programOfWindow(window));
        return plainTextOf(route != routes.end() ? route->second : contents);
    }
    static std::optional<std::string> plainTextOf(const PasteboardSnapshot& snapshot) {
        if (snapshot.items.empty())
            return std::nullopt;
        const auto found = snapshot.items.front().values.find(kPlainTextType);
        if (found == snapshot.items.front().values.end())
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
        contents = textSnapshot(text);
        ours_ = true;
        givenBack_ = false;
        co_return written();
    }
    QCoro::Task<std::optional<std::int64_t>> writeTextFor(std::string text, std::uint64_t program,
                                                          std::optional<PasteboardSnapshot> others) override {
        if (writeFails)
            co_return std::nullopt;
        routes[program] = textSnapshot(text);
        if (others) {
            contents = *others;
            ours_ = false;
        }
        co_return written(program);
    }
    QCoro::Task<void> release(std::uint64_t program) override {
        routes.erase(program);
        co_return;
    }
    QCoro::Task<bool> restore(std::int64_t expected, PasteboardSnapshot snapshot) override {
        if (expected != changeCount)
            co_return false;
        contents = std::move(snapshot);
        routes.clear();
        ours_ = false;
        givenBack_ = true;
        tracking_ = false;
        recorded.readers.clear();
        readersSeen_ = 0;
        co_return true;
    }
    QCoro::Task<PasteboardActivity> activity() override {
        if (!activityDelays.empty()) {
            const auto delay = activityDelays.front();
            activityDelays.erase(activityDelays.begin());
            co_await sleeps->sleepFor(delay, {});
        }
        auto now = recorded;
        readersSeen_ = recorded.readers.size();
        now.changeCount = changeCount;
        if (!now.takers.empty() && !ours_)
            now.ownerText = plainTextOf(contents);
        co_return now;
    }
    QCoro::Task<std::uint64_t> programOf(std::uint32_t window) override { co_return programOfWindow(window); }
    // What a clipboard manager was handed at quit (the user's copy as served then), when one runs.
    bool managerRuns = false;
    std::optional<PasteboardSnapshot> handedToManager;
    // Whether the last quit's hand-over waited for a compositor's own read of the clipboard.
    std::optional<bool> compositorReadAwaited;
    QCoro::Task<bool> handOverToManager(std::chrono::milliseconds, bool compositorKeepsItsRead) override {
        compositorReadAwaited = compositorKeepsItsRead;
        if (!managerRuns || ours_ || contents.items.empty())
            co_return false;
        handedToManager = servedTo(kManagerWindow);
        co_return true;
    }
    // What a process of ours was handed at quit to serve after us, where this clipboard has one:
    // the copy handed in, or the user's copy we serve here.
    bool keeperRuns = false;
    std::optional<PasteboardSnapshot> keptAfterQuit;
    QCoro::Task<bool> keepAfterQuit(std::optional<PasteboardSnapshot> copy,
                                    std::chrono::milliseconds) override {
        if (!copy && givenBack_)
            copy = contents;
        if (!keeperRuns || !copy || copy->items.empty())
            co_return false;
        keptAfterQuit = std::move(copy);
        co_return true;
    }
    // Windows of one program share the bits above the low 21, as X clients' resources do.
    static std::uint64_t programOfWindow(std::uint32_t window) { return window & ~std::uint32_t{0x1fffff}; }
    // A program that asks for the clipboard's activity waits this long, once per entry, in order.
    std::vector<std::chrono::milliseconds> activityDelays;
    std::shared_ptr<SleepSource> sleeps;

private:
    static PasteboardSnapshot textSnapshot(const std::string& text) {
        return PasteboardSnapshot{{PasteboardItemSnapshot{
            {{kPlainTextType, bytesOf(text)}, {passwordManagerHintType, bytesOf(passwordManagerHintValue)}}}}};
    }
    // As the real clipboard does, a read no look has reported yet is kept, unless it was of the
    // text a write for its program replaces.
    std::int64_t written(std::optional<std::uint64_t> replaced = std::nullopt) {
        auto unseen = std::vector<std::uint64_t>(
            recorded.readers.begin() +
                static_cast<std::ptrdiff_t>(std::min(readersSeen_, recorded.readers.size())),
            recorded.readers.end());
        if (replaced)
            std::erase(unseen, *replaced);
        recorded = {};
        recorded.readers = std::move(unseen);
        readersSeen_ = 0;
        tracking_ = true;
        const auto count = changeCount;
        if (afterWrite)
            afterWrite();
        return count;
    }
    bool ours_ = false;      // `contents` is a text of ours
    bool givenBack_ = false; // `contents` is a copy we gave back and serve
    bool tracking_ = false;  // since a write of ours, until a restore
    std::size_t readersSeen_ = 0;
};

} // namespace tolvane::testing
