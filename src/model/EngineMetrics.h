#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "base/Clock.h"
#include "base/Decimal.h"
#include "base/Uuid.h"
#include "model/DictationResult.h"
#include "model/LearnedCorrectionRule.h"

namespace tolvane {

// Nearest-rank percentile of an ascending list at fraction `q`; none for an empty list.
std::optional<double> nearestRankPercentile(const std::vector<double>& sorted, double q);

// How a latency was spread over a set of dictations.
struct EngineMetricDistribution {
    std::int64_t sampleCount = 0;
    std::optional<double> p50Milliseconds;
    std::optional<double> p95Milliseconds;

    bool operator==(const EngineMetricDistribution&) const = default;

    // Negative and non-finite samples are clock faults and are left out.
    static EngineMetricDistribution fromSamples(const std::vector<double>& samples);
};
BOOST_DESCRIBE_STRUCT(EngineMetricDistribution, (), (sampleCount, p50Milliseconds, p95Milliseconds))

// Polish outcomes at one strength, named after the cleanup outcomes they count.
struct EnginePolishSnapshot {
    std::int64_t applied = 0;
    std::optional<std::int64_t> acceptedNotInserted;
    std::int64_t rejected = 0;
    std::int64_t providerFallback = 0;
    std::int64_t processing = 0;
    std::optional<double> rejectionRate;

    bool operator==(const EnginePolishSnapshot&) const = default;
};
BOOST_DESCRIBE_STRUCT(EnginePolishSnapshot, (),
                      (applied, acceptedNotInserted, rejected, providerFallback, processing, rejectionRate))

// Where the learned corrections stand.
struct EngineLearningSnapshot {
    std::int64_t manualActive = 0;
    std::int64_t observedActive = 0;
    // Observed, disabled, never undone: still gathering confirmations.
    std::int64_t observedLearning = 0;
    // Observed, disabled after the user undid it.
    std::int64_t observedPaused = 0;
    std::int64_t totalApplications = 0;
    std::int64_t totalNegativeFeedback = 0;

    bool operator==(const EngineLearningSnapshot&) const = default;

    static EngineLearningSnapshot fromRules(const std::vector<LearnedCorrectionRule>& rules);
};
BOOST_DESCRIBE_STRUCT(EngineLearningSnapshot, (),
                      (manualActive, observedActive, observedLearning, observedPaused, totalApplications,
                       totalNegativeFeedback))

// A stored summary of one measured period. Only read back and shown; nothing makes one.
struct EngineMetricRun {
    Uuid id;
    std::string label;
    std::string appVersion;
    std::string buildNumber;
    Date startedAt;
    Date endedAt;
    std::int64_t sampleCount = 0;
    std::optional<std::int64_t> selectionEditSampleCount;
    std::vector<std::string> speechModelIDs;
    std::vector<std::string> cleanupModelIDs;
    std::vector<std::string> cleanupLevels;
    double audioMinutes = 0;
    Decimal estimatedCostUSD;
    std::optional<Decimal> estimatedCostPerAudioHourUSD;
    std::optional<double> dictationAudioMinutes;
    std::optional<double> selectionEditAudioMinutes;
    std::optional<Decimal> dictationEstimatedCostUSD;
    std::optional<Decimal> selectionEditEstimatedCostUSD;
    std::optional<double> automaticInsertionSuccessRate;
    std::optional<double> fallbackRate;
    std::int64_t providerErrorAttempts = 0;
    std::int64_t pendingEncryptedRecoveries = 0;
    // Refine is the user-facing name of the medium and high levels.
    EnginePolishSnapshot refinePolish;
    EnginePolishSnapshot ultraPolish;
    std::optional<EngineLearningSnapshot> learning;
    // Keyed by the latency log's stage names ("release_to_insert").
    std::map<std::string, EngineMetricDistribution> latencyByStage;

    bool operator==(const EngineMetricRun&) const = default;
};
BOOST_DESCRIBE_STRUCT(EngineMetricRun, (),
                      (id, label, appVersion, buildNumber, startedAt, endedAt, sampleCount,
                       selectionEditSampleCount, speechModelIDs, cleanupModelIDs, cleanupLevels, audioMinutes,
                       estimatedCostUSD, estimatedCostPerAudioHourUSD, dictationAudioMinutes,
                       selectionEditAudioMinutes, dictationEstimatedCostUSD, selectionEditEstimatedCostUSD,
                       automaticInsertionSuccessRate, fallbackRate, providerErrorAttempts,
                       pendingEncryptedRecoveries, refinePolish, ultraPolish, learning, latencyByStage))

// One speech model's record in the history, for the model scorecard. Computed, never stored.
struct LiveSpeechModelSummary {
    // The model the results are attributed to: the first engine tried, not a fallback.
    std::string id;
    std::int64_t sampleCount = 0;
    std::int64_t transcriptReadinessSampleCount = 0;
    std::int64_t transcriptReadyCount = 0;
    std::int64_t successfulInsertionCount = 0;
    std::int64_t fallbackCount = 0;
    std::int64_t providerErrorAttempts = 0;
    std::int64_t pendingRecoveryCount = 0;
    std::int64_t cleanupAppliedCount = 0;
    std::int64_t cleanupAcceptedNotInsertedCount = 0;
    std::int64_t cleanupRejectedCount = 0;
    std::int64_t cleanupUnavailableCount = 0;
    double audioSeconds = 0;
    Decimal estimatedCostUSD;
    std::optional<Decimal> estimatedCostPerAudioHourUSD;
    EngineMetricDistribution releaseToSpeechFinal;
    EngineMetricDistribution releaseToInsertion;

    bool operator==(const LiveSpeechModelSummary&) const = default;

    // One summary per model over the dictations (selection edits are left out), by id.
    static std::vector<LiveSpeechModelSummary> summaries(const std::vector<DictationResult>& results);
};
BOOST_DESCRIBE_STRUCT(LiveSpeechModelSummary, (),
                      (id, sampleCount, transcriptReadinessSampleCount, transcriptReadyCount,
                       successfulInsertionCount, fallbackCount, providerErrorAttempts, pendingRecoveryCount,
                       cleanupAppliedCount, cleanupAcceptedNotInsertedCount, cleanupRejectedCount,
                       cleanupUnavailableCount, audioSeconds, estimatedCostUSD, estimatedCostPerAudioHourUSD,
                       releaseToSpeechFinal, releaseToInsertion))

} // namespace tolvane
