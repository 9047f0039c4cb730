#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "model/SpeechProvider.h"

namespace tolvane {

// How long the finish of an engine may take. An engine elsewhere gets its finalize timeout.
// An engine that decodes here also gets the audio it has not reached yet, the end of the
// utterance it has open (in proportion to the speech since its last pause) and any audio it
// hears once more at the end, all stretched by how much slower than real time its decoder
// runs at the moment. When that time has run out, the same rule grants what is left, as long
// as the decoder has moved on since it was last asked: a busy machine or a replayed take makes
// a finish slower, and only a decoder that stopped working makes it fail. A decoder that keeps
// creeping on is stopped at the ceiling: the time owed at `ceilingPace`.
class FinishAllowance {
public:
    using Reading = std::function<std::optional<DecodingBacklog>()>;

    // Ending an utterance costs PocketSphinx about a third of the work of decoding its audio,
    // however long it is (measured here: 0.46 s, 1.4 s, 3.9 s and 6.2 s for 4, 12, 30 and 60 s
    // of speech without a pause, against 1.3, 4.6, 13.4 and 23.2 s to decode them), and none of
    // that work moves the decoded count. Granted at twice that: on a machine short of memory
    // the end slows down more than the decoding pace measured just before it.
    static constexpr double utteranceEndShare = 0.75;
    // The slowest pace, in seconds of work per second of audio owed, at which a decoder still
    // counts as working. PocketSphinx runs at 0.3 to 0.45 here with every core busy; past the
    // time owed at this pace the finish ends cut short, and the take goes to recovery with its
    // audio kept.
    static constexpr double ceilingPace = 5.0;

    FinishAllowance(std::chrono::milliseconds finalizeTimeout, Reading read);

    // The time granted from now, for the finish starting now.
    std::chrono::milliseconds first();
    // Asked once the granted time has run out: more time, or zero when the engine has not
    // decoded anything since it was last asked (or decodes elsewhere), or the ceiling is reached.
    std::chrono::milliseconds more();

    // What a deadline asks each time it has run out: `more()` of this allowance. Made outside
    // any coroutine, as GCC 12 mishandles lambda temporaries in co_await expressions.
    static std::function<std::chrono::nanoseconds()> extensionOf(std::shared_ptr<FinishAllowance> allowance);

    // The rule itself: the finalize timeout, the audio not reached yet, the audio heard again
    // at the end and the end of the open utterance, at the measured pace when the decoder runs
    // slower than real time.
    static std::chrono::milliseconds grantFor(std::chrono::milliseconds finalizeTimeout,
                                              const std::optional<DecodingBacklog>& backlog);
    // The most a finish that starts with `backlog` may take in all.
    static std::chrono::milliseconds ceilingFor(std::chrono::milliseconds finalizeTimeout,
                                                const DecodingBacklog& backlog);

private:
    std::chrono::milliseconds finalizeTimeout_;
    Reading read_;
    std::optional<std::chrono::milliseconds> lastDecoded_;
    std::optional<std::chrono::milliseconds> ceiling_;
    std::chrono::milliseconds granted_{0};
};

} // namespace tolvane
