#include "context/InputInterruptionEpochStore.h"

namespace tolvane {

namespace {
std::uint64_t countOf(const std::map<std::int32_t, std::uint64_t>& counts, std::int32_t pid) {
    const auto found = counts.find(pid);
    return found == counts.end() ? 0 : found->second;
}
} // namespace

void InputInterruptionEpochStore::recordInput(std::int32_t pid, bool typed) {
    std::lock_guard guard(lock_);
    ++generations_[pid];
    if (typed)
        ++typed_[pid];
}

std::uint64_t InputInterruptionEpochStore::epoch(std::int32_t pid) const {
    std::lock_guard guard(lock_);
    return countOf(generations_, pid);
}

std::uint64_t InputInterruptionEpochStore::typingEpoch(std::int32_t pid) const {
    std::lock_guard guard(lock_);
    return countOf(typed_, pid);
}

} // namespace tolvane
