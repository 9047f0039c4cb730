#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "model/SpeechProvider.h"

namespace tolvane {

// How long the finish of an engine may take. An engine elsewhere gets its finalize timeout.
// An engine that decodes here also gets the audio it has not reached yet, and both stretch by
// how much slower than real time its decoder runs at the moment. When that time has run out,
// the same rule grants what is left, as long as the decoder has moved on since it was last
// asked: a busy machine or a replayed take makes a finish slower, and only a decoder that
// stopped working makes it fail.
class FinishAllowance {
public:
    using Reading = std::function<std::optional<DecodingBacklog>()>;

    FinishAllowance(std::chrono::milliseconds finalizeTimeout, Reading read);

    // The time granted from now, for the finish starting now.
    std::chrono::milliseconds first();
    // Asked once the granted time has run out: more time, or zero when the engine has not
    // decoded anything since it was last asked (or decodes elsewhere).
    std::chrono::milliseconds more();

    // What a deadline asks each time it has run out: `more()` of this allowance. Made outside
    // any coroutine, as GCC 12 mishandles lambda temporaries in co_await expressions.
    static std::function<std::chrono::nanoseconds()> extensionOf(std::shared_ptr<FinishAllowance> allowance);

    // The rule itself: the finalize timeout and the audio not reached yet, at the measured
    // pace when the decoder runs slower than real time.
    static std::chrono::milliseconds grantFor(std::chrono::milliseconds finalizeTimeout,
                                              const std::optional<DecodingBacklog>& backlog);

private:
    std::chrono::milliseconds finalizeTimeout_;
    Reading read_;
    std::optional<std::chrono::milliseconds> lastDecoded_;
};

} // namespace tolvane
