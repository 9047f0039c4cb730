#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qcoro/qcorotask.h>

#include "base/Clock.h"
#include "base/Uuid.h"
#include "model/LearnedCorrectionRule.h"
#include "polish/PersonalizationSuggestion.h"

class QThreadPool;

namespace tolvane {

class LocalStore;

// What one observed correction did to the learned rules.
struct ObservedCorrectionMutationOutcome {
    enum class Kind { reversed, learned };

    Kind kind = Kind::learned;
    LearnedCorrectionRule rule;
    // Only for `learned`: this observation is the one that switched the rule on.
    bool wasNewlyEnabled = false;

    bool operator==(const ObservedCorrectionMutationOutcome&) const = default;
};

// Turns the user's repeated fixes of inserted words into learned rules, and pauses a rule
// the user turned back. Each call reads the rules, decides and writes one rule; calls run one
// at a time on a worker thread of their own, so two observations finishing together cannot
// both start from the same read and lose a confirmation. Rules made by hand are never
// changed here.
class ObservedCorrectionStore {
public:
    static constexpr std::int64_t ruleReadLimit = 5000;
    static constexpr std::int64_t confirmationsToEnable = 3;
    static constexpr std::int64_t conflictingConfirmations = 2;

    explicit ObservedCorrectionStore(std::shared_ptr<LocalStore> store);
    ~ObservedCorrectionStore();
    ObservedCorrectionStore(const ObservedCorrectionStore&) = delete;
    ObservedCorrectionStore& operator=(const ObservedCorrectionStore&) = delete;

    // Store read and write errors are thrown.
    QCoro::Task<ObservedCorrectionMutationOutcome> recordCorrection(PersonalizationSuggestion suggestion,
                                                                    std::string bundleIdentifier,
                                                                    std::vector<Uuid> appliedRuleIDs);

    // The decision alone, over rules in the store's read order; `newID` names a new rule.
    static ObservedCorrectionMutationOutcome decide(const std::vector<LearnedCorrectionRule>& rules,
                                                    const PersonalizationSuggestion& suggestion,
                                                    const std::string& bundleIdentifier,
                                                    const std::vector<Uuid>& appliedRuleIDs, Date now, Uuid newID);

    // Trimmed, case and diacritics folded (root locale): the form corrections are compared in.
    static std::string normalized(std::string_view text);
    // 0.55 for the first confirmation, 0.18 more for each further one, at most 0.95.
    static double confidence(std::int64_t confirmations);

private:
    std::shared_ptr<LocalStore> store_;
    // One thread: the store's serial executor.
    std::shared_ptr<QThreadPool> pool_;
};

} // namespace tolvane
