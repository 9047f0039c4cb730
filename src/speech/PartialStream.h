#pragma once

#include <cstddef>
#include <memory>

#include "base/async/AsyncStream.h"
#include "model/SpeechPartial.h"

namespace tolvane {

// Every partial holds the whole transcript so far, so a reader that falls behind loses
// nothing by missing an older unread one; finals are never dropped.
inline constexpr std::size_t partialStreamLimit = 256;

inline bool publishPartial(AsyncStream<SpeechPartial>& stream, SpeechPartial partial) {
    return stream.yieldBounded(std::move(partial), partialStreamLimit,
                               [](const SpeechPartial& unread) { return !unread.isFinal; });
}

} // namespace tolvane
