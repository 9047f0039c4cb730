#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qcoro/qcorotask.h>

#include "model/CleanupProvider.h"
#include "polish/PolishBench.h"

// What the bench, its replay and the Voice A/B run share: how a provider is chosen, what it is
// asked, how each call is paced and timed, and how lines are joined.
namespace tolvane::PolishBench::detail {

struct CallOutcome {
    // Absent when the call failed; `error` then holds its message.
    std::optional<CleanupResult> result;
    std::string error;
    std::int64_t milliseconds = 0;
};

std::string joined(const std::vector<std::string>& parts, std::string_view separator);

// A fresh provider for `modelID`, or null when the cleanup catalogue does not know it.
std::unique_ptr<CleanupProvider> providerFor(const std::string& modelID, const Environment& environment);

// A polish of `transcript` at `level` for work writing, with no context and no dictionary.
CleanupRequest polishRequest(std::string transcript, CleanupLevel level,
                             std::optional<WritingProfile> profile);

// Waits out the pacing (an interrupted wait is ignored), then calls the provider and times
// the call alone on the environment's clock. Never throws.
QCoro::Task<CallOutcome> pacedCall(CleanupProvider* provider, CleanupRequest request,
                                   std::shared_ptr<SleepSource> sleeps,
                                   std::shared_ptr<ContinuousClockSource> clock);

} // namespace tolvane::PolishBench::detail
