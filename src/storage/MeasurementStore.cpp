/*
 * Hands each read to the shared StoreCore with its limit unchanged. The core is held by reference,
 * so it must outlive this object.
 */
#include "storage/MeasurementStore.h"

#include "storage/StoreCore.h"

namespace tolvane {

std::vector<ModelCalibrationResult> MeasurementStore::calibrationResults(std::int64_t limit) {
    return core_.calibrationResults(limit);
}

std::vector<DevelopmentTestRun> MeasurementStore::developmentTestRuns(std::int64_t limit) {
    return core_.developmentTestRuns(limit);
}

std::vector<EngineMetricRun> MeasurementStore::engineMetricRuns(std::int64_t limit) {
    return core_.engineMetricRuns(limit);
}

} // namespace tolvane
