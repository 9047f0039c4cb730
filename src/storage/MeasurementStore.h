#pragma once

#include <cstdint>
#include <vector>

#include "model/DevelopmentTestRun.h"
#include "model/EngineMetrics.h"
#include "model/ModelCalibrationResult.h"

namespace tolvane {

class StoreCore;

// The measurement tables, which the store only reads: LocalStore::measurements().
class MeasurementStore final {
public:
    explicit MeasurementStore(StoreCore& core) : core_(core) {}
    MeasurementStore(const MeasurementStore&) = delete;
    MeasurementStore& operator=(const MeasurementStore&) = delete;

    // Oldest first; `limit` held to 1...20000; one unreadable payload fails the whole read.
    std::vector<ModelCalibrationResult> calibrationResults(std::int64_t limit);
    // Newest first; `limit` held to 1...5000; one unreadable payload fails the whole read.
    std::vector<DevelopmentTestRun> developmentTestRuns(std::int64_t limit);
    // Newest first; `limit` held to 1...1000; unreadable payloads are left out with an error line.
    std::vector<EngineMetricRun> engineMetricRuns(std::int64_t limit);

private:
    StoreCore& core_;
};

} // namespace tolvane
