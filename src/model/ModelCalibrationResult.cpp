/*
 * Averages speech accuracy from word error rates, either over one list of results or for each
 * speech model across many runs. The grouping function collects the rated results by model
 * identifier and leaves the arithmetic to fromResults.
 */
#include "model/ModelCalibrationResult.h"

#include <cmath>

#include "model/DevelopmentTestRun.h"

namespace tolvane {

std::optional<GuidedSpeechAccuracyEvidence>
GuidedSpeechAccuracyEvidence::fromResults(const std::vector<ModelCalibrationResult>& results) {
    double sum = 0;
    std::int64_t count = 0;
    for (const auto& result : results) {
        if (!result.wordErrorRate)
            continue;
        // A NaN rate is present, so it counts as a sample with accuracy 0 instead of turning the
        // whole mean into NaN.
        const double accuracy = 1.0 - *result.wordErrorRate;
        // A transcript can be worse than empty (rate above 1); it still scores no lower than 0.
        // Rates below 0 are deliberately not capped.
        sum += (std::isnan(accuracy) || accuracy < 0) ? 0.0 : accuracy;
        ++count;
    }
    if (count == 0)
        return std::nullopt;
    // Rates 0.1, 1.5 and one absent give 0.9 + 0 over two samples, an accuracy of 0.45.
    return GuidedSpeechAccuracyEvidence{sum / static_cast<double>(count), count};
}

std::map<std::string, GuidedSpeechAccuracyEvidence>
GuidedSpeechAccuracyEvidence::bySpeechModel(const std::vector<DevelopmentTestRun>& runs) {
    // Results are pooled across runs, so each rated result weighs the same, however many its run
    // holds.
    std::map<std::string, std::vector<ModelCalibrationResult>> groups;
    for (const auto& run : runs)
        for (const auto& result : run.results)
            if (result.wordErrorRate)
                groups[result.speechModelID].push_back(result);

    std::map<std::string, GuidedSpeechAccuracyEvidence> evidence;
    for (const auto& [modelID, results] : groups)
        if (auto e = fromResults(results))
            evidence.emplace(modelID, *e);
    return evidence;
}

} // namespace tolvane
