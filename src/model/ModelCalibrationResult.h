#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/describe/class.hpp>

#include "base/Clock.h"
#include "base/Decimal.h"
#include "base/Uuid.h"
#include "model/CleanupLevel.h"

namespace tolvane {

struct DevelopmentTestRun;

// One measurement of one speech model, cleanup model and level on one reading. Stored
// sealed as its JSON form, so every field here is part of the stored format.
struct ModelCalibrationResult {
    Uuid id;
    Uuid runID;
    Date createdAt;
    std::string speechModelID;
    std::string cleanupModelID;
    CleanupLevel cleanupLevel{};
    std::string referenceTranscript;
    std::string rawTranscript;
    std::string finalTranscript;
    std::string inputRoute;
    double audioDurationSeconds = 0;
    // A fraction: 0 when every word is right, above 1 when many words were inserted.
    std::optional<double> wordErrorRate;
    std::optional<double> punctuationF1;
    std::optional<double> keytermAccuracy;
    bool exactMatch = false;
    std::optional<double> editRate;
    double connectMilliseconds = 0;
    std::optional<double> firstPartialMilliseconds;
    double finalizeMilliseconds = 0;
    double cleanupMilliseconds = 0;
    double validationMilliseconds = 0;
    std::optional<std::int64_t> inputTokens;
    std::optional<std::int64_t> outputTokens;
    std::optional<Decimal> speechCostUSD;
    std::optional<Decimal> cleanupCostUSD;
    std::optional<Decimal> estimatedCostUSD;
    bool validationPassed = false;
    std::optional<std::string> validationMessage;
    // Stored as given; nothing on Linux fills these in.
    std::string thermalStateBefore;
    std::string thermalStateAfter;
    std::optional<std::string> failure;

    bool operator==(const ModelCalibrationResult&) const = default;
};
BOOST_DESCRIBE_STRUCT(ModelCalibrationResult, (),
                      (id, runID, createdAt, speechModelID, cleanupModelID, cleanupLevel, referenceTranscript,
                       rawTranscript, finalTranscript, inputRoute, audioDurationSeconds, wordErrorRate,
                       punctuationF1, keytermAccuracy, exactMatch, editRate, connectMilliseconds,
                       firstPartialMilliseconds, finalizeMilliseconds, cleanupMilliseconds,
                       validationMilliseconds, inputTokens, outputTokens, speechCostUSD, cleanupCostUSD,
                       estimatedCostUSD, validationPassed, validationMessage, thermalStateBefore,
                       thermalStateAfter, failure))

// The speech accuracy that saved guided tests show for one speech model.
struct GuidedSpeechAccuracyEvidence {
    // Mean of 1 − word error rate; within 0…1 for rates within 0…1.
    double accuracy = 0;
    std::int64_t sampleCount = 0;

    bool operator==(const GuidedSpeechAccuracyEvidence&) const = default;

    // No evidence when no result carries a word error rate.
    static std::optional<GuidedSpeechAccuracyEvidence>
    fromResults(const std::vector<ModelCalibrationResult>& results);
    // Evidence per speech model identifier (exact text) over every result of every run.
    static std::map<std::string, GuidedSpeechAccuracyEvidence>
    bySpeechModel(const std::vector<DevelopmentTestRun>& runs);
};
BOOST_DESCRIBE_STRUCT(GuidedSpeechAccuracyEvidence, (), (accuracy, sampleCount))

// Where a calibration stands. Held by the application model; never stored.
struct ModelCalibrationPhase {
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Recording {
        bool operator==(const Recording&) const = default;
    };
    struct Preparing {
        bool operator==(const Preparing&) const = default;
    };
    // Measuring the configuration `modelName`, number `index` of `total`.
    struct Running {
        std::string modelName;
        std::int64_t index = 0;
        std::int64_t total = 0;
        bool operator==(const Running&) const = default;
    };
    struct Finished {
        bool operator==(const Finished&) const = default;
    };
    struct Failed {
        std::string message;
        bool operator==(const Failed&) const = default;
    };

    std::variant<Idle, Recording, Preparing, Running, Finished, Failed> value;

    bool operator==(const ModelCalibrationPhase&) const = default;
};

} // namespace tolvane
