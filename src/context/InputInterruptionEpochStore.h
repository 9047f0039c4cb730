#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

namespace tolvane {

// How many key presses and clicks of the user each process has received, so a write can
// prove nobody typed into the application between its checks and the write. Shared by the
// input monitor (which records) and the insertion service (which compares); any thread.
class InputInterruptionEpochStore {
public:
    // `typed`: a key that may have put text in or moved the caret (no Control, Alt or Super
    // held); clicks, scrolls and shortcuts leave what was written where it was.
    void recordInput(std::int32_t pid, bool typed = false);
    std::uint64_t epoch(std::int32_t pid) const;
    // Only the typed keys: what the user's own keys may have changed since.
    std::uint64_t typingEpoch(std::int32_t pid) const;

    // Whether an input monitor feeds this store. Without one the epochs never move, so
    // equal epochs prove nothing about the user's typing.
    void setMonitoring(bool monitoring) { monitoring_.store(monitoring); }
    bool isMonitoring() const { return monitoring_.load(); }

private:
    mutable std::mutex lock_;
    std::map<std::int32_t, std::uint64_t> generations_;
    std::map<std::int32_t, std::uint64_t> typed_;
    std::atomic<bool> monitoring_{false};
};

} // namespace tolvane
