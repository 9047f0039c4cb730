#include "speech/FinishAllowance.h"

#include <algorithm>
#include <cmath>

namespace tolvane {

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
    const double owed = static_cast<double>(finalizeTimeout.count() +
                                            std::max<std::int64_t>(backlog->unprocessedAudio.count(), 0)) *
                        pace;
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(owed)));
}

std::function<std::chrono::nanoseconds()>
FinishAllowance::extensionOf(std::shared_ptr<FinishAllowance> allowance) {
    return [allowance] { return std::chrono::nanoseconds(allowance->more()); };
}

std::chrono::milliseconds FinishAllowance::first() {
    const auto backlog = read_ ? read_() : std::nullopt;
    if (backlog)
        lastDecoded_ = backlog->decodedAudio;
    return grantFor(finalizeTimeout_, backlog);
}

std::chrono::milliseconds FinishAllowance::more() {
    const auto backlog = read_ ? read_() : std::nullopt;
    if (!backlog || (lastDecoded_ && backlog->decodedAudio <= *lastDecoded_))
        return std::chrono::milliseconds(0);
    lastDecoded_ = backlog->decodedAudio;
    return grantFor(finalizeTimeout_, backlog);
}

} // namespace tolvane
