/*
 * Chooses the provider, builds the polish request and makes one paced, timed call, which are the
 * three steps run() takes for each model output. pacedCall() turns a provider's exception into the
 * error text of its CallOutcome, so callers test `result` and need no try block. joined() builds
 * the lists in the reports and scoreboards.
 */
#include "polish/PolishBenchCalls.h"

#include <chrono>
#include <exception>

#include "model/ModelCatalog.h"
#include "polish/CleanupProviderFactory.h"

namespace tolvane::PolishBench::detail {

namespace {

// Whole milliseconds, truncated, of a non-negative span.
std::int64_t wholeMilliseconds(ContinuousInstant from, ContinuousInstant to) {
    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
    // An end before the start counts as 0.
    return span < 0 ? 0 : span;
}

} // namespace

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += separator;
        out += parts[i];
    }
    return out;
}

std::unique_ptr<CleanupProvider> providerFor(const std::string& modelID, const Environment& environment) {
    // Checked before the factory is built, so null tells the caller to skip the level.
    if (!catalog::cleanupModel(modelID))
        return nullptr;
    const CleanupProviderFactory factory(environment.broker, environment.systemModel,
                                         catalog::cleanupModels());
    return factory.makeCleanupProvider(modelID);
}

CleanupRequest polishRequest(std::string transcript, CleanupLevel level,
                             std::optional<WritingProfile> profile) {
    CleanupRequest request;
    request.transcript = std::move(transcript);
    request.level = level;
    request.style = WritingStyle::work;
    request.writingProfile = std::move(profile);
    request.operation = CleanupOperation::polish();
    return request;
}

QCoro::Task<CallOutcome> pacedCall(CleanupProvider* provider, CleanupRequest request,
                                   std::shared_ptr<SleepSource> sleeps,
                                   std::shared_ptr<ContinuousClockSource> clock) {
    try {
        // A default stop token can never request a stop.
        co_await sleeps->sleepFor(pacing, std::stop_token());
    } catch (const std::exception&) {
        // The pause only spaces the requests out; a cut-short one changes no result.
    }
    CallOutcome outcome;
    // Started after the pause, so the 2200 ms of pacing are not in the measured time.
    const ContinuousInstant start = clock->now();
    try {
        CleanupResult result = co_await provider->cleanup(std::move(request));
        outcome.result = std::move(result);
    } catch (const std::exception& error) {
        outcome.error = userMessageOf(error);
    } catch (...) {
        outcome.error = "unknown error";
    }
    // Reached after a failure too, so failed calls also carry their duration.
    outcome.milliseconds = wholeMilliseconds(start, clock->now());
    co_return outcome;
}

} // namespace tolvane::PolishBench::detail
