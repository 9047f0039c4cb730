/*
 * Turns dictation history and learned rules into figures for display or comparison. Results of
 * plain dictations are grouped by the engine they are attributed to, each group is folded into one
 * summary in a single pass, and the summaries are sorted by id. Latencies collected in that pass
 * go to the distribution builder, which filters and sorts them before percentiles are read.
 * Nothing is kept between calls.
 */
#include "model/EngineMetrics.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/Text.h"
#include "model/LatencyRecorder.h"

namespace tolvane {

namespace {

// A result served by a fallback engine counts for the engine that was tried first.
const std::string& attributionKey(const DictationResult& result) {
    // The first trace not marked as a fallback wins, in list order. With no traces, or only
    // fallback ones, the result's own speech model is used.
    for (const auto& trace : result.providerTrace)
        if (!trace.usedFallback)
            return trace.modelID;
    return result.speechModelID;
}

// None when the result gives no way to tell: no flag and nothing in the final text.
std::optional<bool> readinessVerdict(const DictationResult& result) {
    // The recorded flag is consulted before the text, which serves only as a substitute for it.
    if (result.timings.transcriptWasReady)
        return result.timings.transcriptWasReady;
    if (!text::trimmed(result.finalText).empty())
        return true;
    return std::nullopt;
}

bool reportedError(const ProviderTrace& trace) {
    return trace.message && !text::trimmed(*trace.message).empty();
}

LiveSpeechModelSummary summarize(std::string key, const std::vector<const DictationResult*>& group) {
    LiveSpeechModelSummary summary;
    summary.id = std::move(key);
    summary.sampleCount = static_cast<std::int64_t>(group.size());
    std::vector<double> speechFinal;
    std::vector<double> insertion;
    for (const DictationResult* result : group) {
        const double duration = result->audioDurationSeconds;
        // A single NaN would turn the whole sum into NaN, and a negative length would shrink it,
        // so such results add no audio time. They still count as samples, and their cost is still
        // added.
        if (!std::isnan(duration) && duration >= 0)
            summary.audioSeconds += duration;
        summary.estimatedCostUSD += result->estimatedCostUSD;

        // An unknown verdict raises neither counter and a known "not ready" raises only the sample
        // count, so a ready rate must be taken over the readiness samples, not over all samples.
        if (auto ready = readinessVerdict(*result)) {
            ++summary.transcriptReadinessSampleCount;
            if (*ready)
                ++summary.transcriptReadyCount;
        }
        if (reachedField(result->insertionOutcome))
            ++summary.successfulInsertionCount;
        // This counts a result once however many fallbacks it used, while the error count below
        // adds every trace with a non-blank message, so one result can add several.
        if (std::ranges::any_of(result->providerTrace, [](const auto& trace) { return trace.usedFallback; }))
            ++summary.fallbackCount;
        summary.providerErrorAttempts += std::ranges::count_if(result->providerTrace, reportedError);
        if (result->recoverabilityState == RecoverabilityState::audioEncryptedForRetry)
            ++summary.pendingRecoveryCount;
        if (result->cleanupOutcome) {
            switch (*result->cleanupOutcome) {
            case CleanupOutcome::applied:
                ++summary.cleanupAppliedCount;
                break;
            case CleanupOutcome::acceptedNotInserted:
                ++summary.cleanupAcceptedNotInsertedCount;
                break;
            case CleanupOutcome::rejected:
                ++summary.cleanupRejectedCount;
                break;
            case CleanupOutcome::providerFallback:
                ++summary.cleanupUnavailableCount;
                break;
            // The remaining outcomes raise no counter, so the four cleanup counts can add up to
            // less than the sample count.
            default:
                break;
            }
        }
        // A result without a measurement is left out rather than entered as zero, which would pull
        // the percentiles down.
        if (auto value = releaseToSpeechFinalMilliseconds(result->timings))
            speechFinal.push_back(*value);
        if (auto value = result->timings.releaseToStayingText())
            insertion.push_back(*value);
    }
    if (summary.audioSeconds > 0) {
        // An hour count too small (or too large) for a decimal gives no rate rather than a fault.
        auto hours = Decimal::fromDouble(summary.audioSeconds / 3600.0);
        // The zero test keeps the division valid. For example, 1,800 seconds is 0.5 hours, so a
        // cost of 0.10 gives a rate of 0.20 per hour.
        if (hours && !hours->isZero())
            summary.estimatedCostPerAudioHourUSD = summary.estimatedCostUSD / *hours;
    }
    summary.releaseToSpeechFinal = EngineMetricDistribution::fromSamples(speechFinal);
    summary.releaseToInsertion = EngineMetricDistribution::fromSamples(insertion);
    return summary;
}

} // namespace

std::optional<double> nearestRankPercentile(const std::vector<double>& sorted, double q) {
    if (sorted.empty())
        return std::nullopt;
    const double n = static_cast<double>(sorted.size());
    const double rank = std::max(1.0, std::ceil(q * n));
    const std::size_t position = static_cast<std::size_t>(std::min(n, rank));
    return sorted[position - 1];
}

EngineMetricDistribution EngineMetricDistribution::fromSamples(const std::vector<double>& samples) {
    std::vector<double> kept;
    kept.reserve(samples.size());
    // Filtering has to precede the sort, since NaN has no place in the ordering. The reported
    // count is of the samples kept, not of those passed in.
    for (double sample : samples)
        if (std::isfinite(sample) && sample >= 0)
            kept.push_back(sample);
    std::ranges::sort(kept);
    return {static_cast<std::int64_t>(kept.size()), nearestRankPercentile(kept, 0.5),
            nearestRankPercentile(kept, 0.95)};
}

EngineLearningSnapshot EngineLearningSnapshot::fromRules(const std::vector<LearnedCorrectionRule>& rules) {
    EngineLearningSnapshot snapshot;
    for (const auto& rule : rules) {
        // A disabled manual rule raises no state counter. For the others, a disabled rule counts
        // as learning while it has no negative feedback and as paused once it has some.
        if (rule.origin == LearnedCorrectionOrigin::manual) {
            if (rule.isEnabled)
                ++snapshot.manualActive;
        } else if (rule.isEnabled) {
            ++snapshot.observedActive;
        } else if (rule.negativeFeedbackCount == 0) {
            ++snapshot.observedLearning;
        } else if (rule.negativeFeedbackCount > 0) {
            ++snapshot.observedPaused;
        }
        // The totals take in every rule, including the disabled ones.
        snapshot.totalApplications += rule.applicationCount;
        snapshot.totalNegativeFeedback += rule.negativeFeedbackCount;
    }
    return snapshot;
}

std::vector<LiveSpeechModelSummary>
LiveSpeechModelSummary::summaries(const std::vector<DictationResult>& results) {
    // The groups hold pointers into the caller's results, which stay in place for the whole call;
    // the summaries returned keep none of them. A group exists only once a result is put in it, so
    // none is empty.
    std::map<std::string, std::vector<const DictationResult*>> groups;
    for (const auto& result : results)
        if (result.operation == DictationOperation::dictation)
            groups[attributionKey(result)].push_back(&result);

    std::vector<LiveSpeechModelSummary> out;
    out.reserve(groups.size());
    for (auto& [key, group] : groups)
        out.push_back(summarize(key, group));

    // Text order of Unicode scalars after normalisation; UTF-8 byte order is scalar order.
    std::ranges::sort(out, [](const auto& a, const auto& b) {
        const std::string left = text::nfc(a.id);
        const std::string right = text::nfc(b.id);
        // Two different ids can normalise to the same text; comparing the raw ids then gives them
        // a fixed order.
        return left != right ? left < right : a.id < b.id;
    });
    return out;
}

} // namespace tolvane
