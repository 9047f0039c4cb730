/*
 * Turns the timings of a dictation into log lines and in-memory samples. Each measured stage is
 * logged first and then handed to the storage, which drops values that cannot be a latency and
 * files the rest by stage. Rejected cleanups and deferred swap outcomes take the same path but are
 * only counted. The storage locks for each single change, so callers need no lock of their own.
 */
#include "model/LatencyRecorder.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "base/Enum.h"
#include "base/Log.h"

namespace tolvane {

namespace {

const Logger& latencyLog() {
    static const Logger logger("latency");
    return logger;
}

// The "%f" form the system log prints: fixed point, six decimals ("nan" and "inf" as printf has them).
std::string fixedSixDecimals(double value) {
    // The first call only measures and returns the length without the terminator. The second
    // writes the text plus a null that lands on the string's own terminator, hence `size() + 1`.
    const int length = std::snprintf(nullptr, 0, "%f", value);
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, "%f", value);
    return text;
}

} // namespace

std::optional<double> releaseToSpeechFinalMilliseconds(const StageTimings& timings) {
    if (timings.releaseToSpeechFinalMeasuredMilliseconds)
        return timings.releaseToSpeechFinalMeasuredMilliseconds;
    if (!timings.asrFinalizeMilliseconds)
        return std::nullopt;
    // Only the finalize time is required; the other two count as 0 when absent. With no wait, an
    // audio stop of 40 and a finalize of 200, the result is 240.
    return timings.releaseWaitForConnectionMilliseconds.value_or(0) +
           timings.audioStopMilliseconds.value_or(0) + *timings.asrFinalizeMilliseconds;
}

void LatencyRecorder::Storage::addSample(LatencyStage stage, double milliseconds) {
    // A negative or non-finite value is a clock fault, not a latency; it is logged but kept out.
    if (!std::isfinite(milliseconds) || milliseconds < 0)
        return;
    std::lock_guard guard(lock_);
    samples_[stage].push_back(milliseconds);
}

void LatencyRecorder::Storage::countReject(RejectCategory category) {
    std::lock_guard guard(lock_);
    // A category seen for the first time starts at 0, so categories that never occurred are absent
    // from the map.
    ++cleanupRejects_[category];
}

void LatencyRecorder::Storage::countDeferredSwap(DeferredSwapOutcome outcome) {
    std::lock_guard guard(lock_);
    ++deferredSwapOutcomes_[outcome];
}

LatencyRecorder::Snapshot LatencyRecorder::Storage::snapshot() const {
    std::lock_guard guard(lock_);
    // The copies are made before the guard lets go, so the three maps agree with each other. A
    // dictation being recorded meanwhile may still show only some of its stages, as each sample
    // takes the lock anew.
    return {samples_, cleanupRejects_, deferredSwapOutcomes_};
}

LatencyRecorder& LatencyRecorder::shared() {
    static Storage storage;
    // The recorder keeps a reference to the storage, so the storage must be built first; statics
    // are destroyed in reverse order, so it also outlives the recorder.
    static LatencyRecorder recorder(storage);
    return recorder;
}

void LatencyRecorder::recordDictationLatency(const DictationResult& result) {
    const StageTimings& t = result.timings;
    const std::array<std::pair<LatencyStage, std::optional<double>>, 15> stages{{
        {LatencyStage::firstAudio, t.keyDownToFirstAudioMilliseconds},
        {LatencyStage::capture, t.captureMilliseconds},
        {LatencyStage::releaseWaitForConnection, t.releaseWaitForConnectionMilliseconds},
        {LatencyStage::connect, t.connectMilliseconds},
        {LatencyStage::firstPartial, t.firstPartialMilliseconds},
        {LatencyStage::audioStop, t.audioStopMilliseconds},
        {LatencyStage::frameDrain, t.frameDrainMilliseconds},
        {LatencyStage::providerFinalize, t.providerFinalizeMilliseconds},
        {LatencyStage::asrFinalize, t.asrFinalizeMilliseconds},
        {LatencyStage::releaseToSpeechFinal, releaseToSpeechFinalMilliseconds(t)},
        {LatencyStage::cleanup, t.cleanupMilliseconds},
        {LatencyStage::validation, t.validationMilliseconds},
        {LatencyStage::insertion, t.insertionMilliseconds},
        {LatencyStage::releaseToInsert, t.releaseToInsertionMilliseconds},
        {LatencyStage::swap, t.deferredSwapMilliseconds},
    }};

    const std::string session = result.id.toString();
    for (const auto& [stage, value] : stages) {
        if (!value)
            continue;
        // Logging comes before the storage's check, so a value of -3 appears as "ms=-3.000000"
        // although no sample is kept.
        latencyLog().info("stage=" + std::string(rawValue(stage)) + " ms=" + fixedSixDecimals(*value) +
                          " session=" + session);
        storage_.addSample(stage, *value);
    }
    // The outcome is independent of the swap time above: either can be present without the other.
    if (t.deferredSwapOutcome) {
        latencyLog().info("deferred_swap=" + std::string(rawValue(*t.deferredSwapOutcome)));
        storage_.countDeferredSwap(*t.deferredSwapOutcome);
    }
}

void LatencyRecorder::recordCleanupReject(RejectCategory category) {
    latencyLog().info("cleanup_reject=" + std::string(rawValue(category)));
    storage_.countReject(category);
}

} // namespace tolvane
