#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "base/Clock.h"
#include "base/Uuid.h"

namespace tolvane {

enum class LearnedCorrectionCategory { speechRecognition, vocabulary, punctuation, writingStyle };
BOOST_DESCRIBE_ENUM(LearnedCorrectionCategory, speechRecognition, vocabulary, punctuation, writingStyle)

enum class LearnedCorrectionOrigin { manual, observed };
BOOST_DESCRIBE_ENUM(LearnedCorrectionOrigin, manual, observed)

// The words around the source when the correction was observed, each list in text order.
struct LearnedCorrectionContext {
    std::vector<std::string> leftTokens;
    std::vector<std::string> rightTokens;

    bool operator==(const LearnedCorrectionContext&) const = default;
};
BOOST_DESCRIBE_STRUCT(LearnedCorrectionContext, (), (leftTokens, rightTokens))

// A replacement the user made by hand or that we saw them make after an insertion.
struct LearnedCorrectionRule {
    Uuid id;
    std::string source;
    std::string replacement;
    LearnedCorrectionCategory category = LearnedCorrectionCategory::speechRecognition;
    // None means every application.
    std::optional<std::string> targetBundleIdentifier;
    bool isEnabled = false;
    double confidence = 0;
    std::int64_t confirmationCount = 0;
    std::int64_t applicationCount = 0;
    Date createdAt;
    Date updatedAt;
    std::optional<Date> lastAppliedAt;
    std::optional<LearnedCorrectionContext> context;
    LearnedCorrectionOrigin origin = LearnedCorrectionOrigin::manual;
    std::int64_t negativeFeedbackCount = 0;
    std::optional<bool> manuallyReviewed;

    bool operator==(const LearnedCorrectionRule&) const = default;
};
BOOST_DESCRIBE_STRUCT(LearnedCorrectionRule, (),
                      (id, source, replacement, category, targetBundleIdentifier, isEnabled, confidence,
                       confirmationCount, applicationCount, createdAt, updatedAt, lastAppliedAt, context,
                       origin, negativeFeedbackCount, manuallyReviewed))

// Enabled, and either meant for every application or for exactly this one (case-sensitive);
// a target without a bundle identifier only gets the rules meant for every application.
inline bool appliesTo(const LearnedCorrectionRule& rule,
                      const std::optional<std::string>& targetBundleIdentifier) {
    if (!rule.isEnabled)
        return false;
    return !rule.targetBundleIdentifier || rule.targetBundleIdentifier == targetBundleIdentifier;
}

} // namespace tolvane
