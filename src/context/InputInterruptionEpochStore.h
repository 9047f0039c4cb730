#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/KeyMonitorPort.h"

namespace tolvane {

// How many key presses and clicks of the user each process has received, so a write can
// prove nobody typed into the application between its checks and the write, and what the last
// two keys there may have done to its text. Shared by the input monitor (which records) and the
// insertion service (which compares); any thread. No key's character is ever kept: a program's
// last two keys are kept as their kinds, and nothing older.
class InputInterruptionEpochStore {
public:
    using KeyEffect = keymonitor::KeyEffect;

    // `keyEffect`: what a key may have done to the text; `none` for clicks, scrolls and keys
    // that leave what was written where it was.
    void recordInput(std::int32_t pid, KeyEffect keyEffect = KeyEffect::none);
    // Input the session could not name a window for (no active window it knows).
    void recordUnattributedInput(KeyEffect keyEffect);
    std::uint64_t epoch(std::int32_t pid) const;
    // Only the keys that may have changed the text: what the user's own keys may have changed since.
    std::uint64_t typingEpoch(std::int32_t pid) const;
    // The kinds of the last two keys of `typingEpoch`, the latest first; `none` before any.
    struct LastKeys {
        KeyEffect last = KeyEffect::none;
        KeyEffect beforeLast = KeyEffect::none;
        bool operator==(const LastKeys&) const = default;
    };
    LastKeys lastKeys(std::int32_t pid) const;
    // The keys that went to a window nobody could name; a spacing cannot trust a window's own
    // count once this moved.
    std::uint64_t unattributedTypingEpoch() const;
    // Every input at all, named or not: where a clipboard cannot tell its readers apart, any input
    // ends a paste's reads.
    std::uint64_t anyInputEpoch() const;

    // Whether an input monitor feeds this store with the process of each input. Without one
    // the epochs never move, so equal epochs prove nothing about the user's typing.
    void setMonitoring(bool monitoring) { monitoring_.store(monitoring); }
    bool isMonitoring() const { return monitoring_.load(); }
    // Whether a monitor sees the user's keys at all, named or not (evdev under Wayland).
    void setSeesKeys(bool sees) { seesKeys_.store(sees); }
    bool seesKeys() const { return seesKeys_.load() || monitoring_.load(); }

private:
    mutable std::mutex lock_;
    std::map<std::int32_t, std::uint64_t> generations_;
    std::map<std::int32_t, std::uint64_t> typed_;
    std::map<std::int32_t, LastKeys> lastKeys_;
    std::uint64_t unattributedTyped_ = 0;
    std::uint64_t any_ = 0;
    std::atomic<bool> monitoring_{false};
    std::atomic<bool> seesKeys_{false};
};

} // namespace tolvane
