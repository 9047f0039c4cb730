#include "context/InputInterruptionEpochStore.h"

namespace tolvane {

void InputInterruptionEpochStore::recordInput(std::int32_t pid) {
    std::lock_guard guard(lock_);
    ++generations_[pid];
}

std::uint64_t InputInterruptionEpochStore::epoch(std::int32_t pid) const {
    std::lock_guard guard(lock_);
    const auto found = generations_.find(pid);
    return found == generations_.end() ? 0 : found->second;
}

} // namespace tolvane
