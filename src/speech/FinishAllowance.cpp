#include "speech/FinishAllowance.h"

#include <algorithm>
#include <cmath>

#include "speech/AudioSessionBuffer.h"

namespace tolvane {

namespace {

// The work owed, in milliseconds of real time at real-time pace. No figure of audio counts for
// more than the longest recording there can be: an engine's absurd report grants a long wait,
// never one that overflows into none.
double owedMilliseconds(std::chrono::milliseconds finalizeTimeout, const DecodingBacklog& backlog) {
    const auto positive = [](std::chrono::milliseconds value) {
        constexpr double longest = AudioSessionBuffer::maximumDurationSeconds * 1000.0;
        return std::min(static_cast<double>(std::max<std::int64_t>(value.count(), 0)), longest);
    };
    const double unprocessed = positive(backlog.unprocessedAudio);
    const double again = positive(backlog.decodedAgainAtEnd);
    // What is still queued joins the open utterance, unless a pause ends it first.
    const double utterance = positive(backlog.openUtterance) + unprocessed + again;
    return static_cast<double>(finalizeTimeout.count()) + unprocessed + again +
           utterance * FinishAllowance::utteranceEndShare;
}

std::chrono::milliseconds roundedUp(double milliseconds) {
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(milliseconds)));
}

} // namespace

FinishAllowance::FinishAllowance(std::chrono::milliseconds finalizeTimeout, Reading read)
    : finalizeTimeout_(finalizeTimeout), read_(std::move(read)) {}

std::chrono::milliseconds FinishAllowance::grantFor(std::chrono::milliseconds finalizeTimeout,
                                                    const std::optional<DecodingBacklog>& backlog) {
    if (!backlog)
        return finalizeTimeout;
    // A decoder faster than real time still gets a second for each second of audio owed: a
    // pace measured on a few chunks may not hold for the rest of the take.
    double pace = backlog->pace.value_or(1.0);
    if (!std::isfinite(pace) || pace < 1.0)
        pace = 1.0;
    pace = std::min(pace, 100.0);
    return roundedUp(owedMilliseconds(finalizeTimeout, *backlog) * pace);
}

std::chrono::milliseconds FinishAllowance::ceilingFor(std::chrono::milliseconds finalizeTimeout,
                                                      const DecodingBacklog& backlog) {
    return roundedUp(owedMilliseconds(finalizeTimeout, backlog) * ceilingPace);
}

std::function<std::chrono::nanoseconds()>
FinishAllowance::extensionOf(std::shared_ptr<FinishAllowance> allowance) {
    return [allowance] { return std::chrono::nanoseconds(allowance->more()); };
}

std::chrono::milliseconds FinishAllowance::first() {
    const auto backlog = read_ ? read_() : std::nullopt;
    if (!backlog)
        return finalizeTimeout_;
    lastDecoded_ = backlog->decodedAudio;
    ceiling_ = ceilingFor(finalizeTimeout_, *backlog);
    granted_ = std::min(grantFor(finalizeTimeout_, backlog), *ceiling_);
    return granted_;
}

std::chrono::milliseconds FinishAllowance::more() {
    const auto backlog = read_ ? read_() : std::nullopt;
    if (!backlog || !ceiling_ || (lastDecoded_ && backlog->decodedAudio <= *lastDecoded_))
        return std::chrono::milliseconds(0);
    lastDecoded_ = backlog->decodedAudio;
    // Each ask comes when the time granted before has run out, so what was granted is what
    // has passed.
    const auto grant = std::min(grantFor(finalizeTimeout_, backlog), *ceiling_ - granted_);
    if (grant <= std::chrono::milliseconds(0))
        return std::chrono::milliseconds(0);
    granted_ += grant;
    return grant;
}

} // namespace tolvane
