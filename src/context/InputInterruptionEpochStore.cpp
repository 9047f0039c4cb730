/*
 * Counts input per process under one mutex, so a caller can save a count and later compare it.
 * Every attributed input moves the process's general count and the overall one; a key with an
 * effect also moves its typing count and its pair of last kinds.
 */
#include "context/InputInterruptionEpochStore.h"

namespace tolvane {

namespace {
// A process with no entry reads as 0, and `find` adds none.
std::uint64_t countOf(const std::map<std::int32_t, std::uint64_t>& counts, std::int32_t pid) {
    const auto found = counts.find(pid);
    return found == counts.end() ? 0 : found->second;
}
} // namespace

void InputInterruptionEpochStore::recordInput(std::int32_t pid, KeyEffect keyEffect) {
    std::lock_guard guard(lock_);
    ++generations_[pid];
    ++any_;
    if (keyEffect != KeyEffect::none) {
        ++typed_[pid];
        LastKeys& keys = lastKeys_[pid];
        // Shifted before the overwrite, else both slots would hold the new kind: space then
        // printable leaves `last` printable, `beforeLast` space.
        keys.beforeLast = keys.last;
        keys.last = keyEffect;
    }
}

void InputInterruptionEpochStore::recordUnattributedInput(KeyEffect keyEffect) {
    std::lock_guard guard(lock_);
    // With no process to charge, the per-process counts stay still.
    ++any_;
    if (keyEffect != KeyEffect::none)
        ++unattributedTyped_;
}

std::uint64_t InputInterruptionEpochStore::epoch(std::int32_t pid) const {
    std::lock_guard guard(lock_);
    return countOf(generations_, pid);
}

std::uint64_t InputInterruptionEpochStore::typingEpoch(std::int32_t pid) const {
    std::lock_guard guard(lock_);
    return countOf(typed_, pid);
}

InputInterruptionEpochStore::LastKeys InputInterruptionEpochStore::lastKeys(std::int32_t pid) const {
    std::lock_guard guard(lock_);
    const auto found = lastKeys_.find(pid);
    return found == lastKeys_.end() ? LastKeys{} : found->second;
}

std::uint64_t InputInterruptionEpochStore::unattributedTypingEpoch() const {
    std::lock_guard guard(lock_);
    return unattributedTyped_;
}

std::uint64_t InputInterruptionEpochStore::anyInputEpoch() const {
    std::lock_guard guard(lock_);
    return any_;
}

} // namespace tolvane
