#pragma once

#include <utility>

namespace tolvane {

// When an observed field tells its watchers: only when its value changes, or on every
// assignment, for the types that have no equality (callbacks, records that compare by identity).
enum class Notify { whenChanged, always };

// Stores `value` in the observed `slot` and calls `changed()` as `when` says. Answers whether it
// called it.
template <Notify when = Notify::whenChanged, class T, class U, class Changed>
bool assignObserved(T& slot, U&& value, Changed&& changed) {
    if constexpr (when == Notify::whenChanged) {
        if (slot == value)
            return false;
    }
    slot = std::forward<U>(value);
    std::forward<Changed>(changed)();
    return true;
}

} // namespace tolvane
