#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "model/DictationResult.h"
#include "model/LatencyStage.h"
#include "model/RejectCategory.h"
#include "model/StageTimings.h"

namespace tolvane {

// Key release to the final transcript: the measured value, else connection wait + audio
// stop + speech finalization when speech finalization was measured, else not measured.
std::optional<double> releaseToSpeechFinalMilliseconds(const StageTimings& timings);

// Writes one "latency" log line per measured stage of a finished dictation and keeps the
// values, with counts of rejected polish edits and deferred swap outcomes, for the life of
// the process. Any thread may call it.
class LatencyRecorder {
public:
    // What has been kept so far, copied out under the lock; for diagnostics.
    struct Snapshot {
        std::map<LatencyStage, std::vector<double>> samples;
        std::map<RejectCategory, std::int64_t> cleanupRejects;
        std::map<DeferredSwapOutcome, std::int64_t> deferredSwapOutcomes;
        bool operator==(const Snapshot&) const = default;
    };

    class Storage {
    public:
        void addSample(LatencyStage stage, double milliseconds);
        void countReject(RejectCategory category);
        void countDeferredSwap(DeferredSwapOutcome outcome);
        Snapshot snapshot() const;

    private:
        // One lock for all three maps; each step changes one map and lets go.
        mutable std::mutex lock_;
        std::map<LatencyStage, std::vector<double>> samples_;
        std::map<RejectCategory, std::int64_t> cleanupRejects_;
        std::map<DeferredSwapOutcome, std::int64_t> deferredSwapOutcomes_;
    };

    // The process-wide recorder, made on first use.
    static LatencyRecorder& shared();

    explicit LatencyRecorder(Storage& storage) : storage_(storage) {}

    void recordDictationLatency(const DictationResult& result);
    void recordCleanupReject(RejectCategory category);

    Storage& storage() const { return storage_; }

private:
    Storage& storage_;
};

} // namespace tolvane
