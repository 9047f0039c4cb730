/*
 * Turns fixes the user makes to inserted words into learned rules, and switches a rule off when
 * its replacement is turned back. recordCorrection hands one job to a single worker thread, which
 * reads the rules, lets decide pick or build the one rule to write, and saves it. decide touches
 * neither clock nor store: the time, the rules and a spare id are passed in, so equal input gives
 * an equal outcome. A failure on the worker comes back as a value and is thrown again where the
 * caller waits.
 */
#include "dictation/ObservedCorrectionStore.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <variant>

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "base/Text.h"
#include "storage/LocalStore.h"

namespace tolvane {

namespace {

constexpr double firstConfidence = 0.55;
constexpr double confidenceStep = 0.18;
constexpr double maximumConfidence = 0.95;
constexpr double reversalPenalty = 0.35;
constexpr double minimumConfidence = 0.2;

bool sameContext(const std::optional<LearnedCorrectionContext>& a, const std::optional<LearnedCorrectionContext>& b) {
    return a == b; // both absent, or equal token lists element by element
}

using Attempt = std::variant<ObservedCorrectionMutationOutcome, std::exception_ptr>;

} // namespace

ObservedCorrectionStore::ObservedCorrectionStore(std::shared_ptr<LocalStore> store)
    : store_(std::move(store)), pool_(std::make_shared<QThreadPool>()) {
    // With a second thread, two jobs could read the same count before either had saved, and one
    // confirmation would be lost.
    pool_->setMaxThreadCount(1);
}

ObservedCorrectionStore::~ObservedCorrectionStore() = default;

// Only for comparing: " Résumé" and "resume" come out equal, while a rule stores the suggestion's
// own spelling.
std::string ObservedCorrectionStore::normalized(std::string_view value) {
    return text::diacriticFolded(text::caseFolded(text::trimmed(value)));
}

// Expects a count from 1 up, as decide passes it: the third confirmation gives 0.55 + 0.36 = 0.91,
// and the fourth, 1.09 by the sum, is held at 0.95.
double ObservedCorrectionStore::confidence(std::int64_t confirmations) {
    return std::min(firstConfidence + confidenceStep * static_cast<double>(confirmations - 1), maximumConfidence);
}

ObservedCorrectionMutationOutcome ObservedCorrectionStore::decide(const std::vector<LearnedCorrectionRule>& rules,
                                                                  const PersonalizationSuggestion& suggestion,
                                                                  const std::string& bundle,
                                                                  const std::vector<Uuid>& applied, Date now,
                                                                  Uuid newID) {
    const std::string source = normalized(suggestion.source);
    const std::string replacement = normalized(suggestion.replacement);
    const auto observed = [](const LearnedCorrectionRule& rule) {
        return rule.origin == LearnedCorrectionOrigin::observed;
    };

    // The user turned a replacement we applied back into the words it replaced.
    for (const auto& rule : rules) {
        // Only a rule applied to this text can be turned back. App and context are not compared,
        // since the id already names the rule.
        if (std::find(applied.begin(), applied.end(), rule.id) == applied.end() || !observed(rule))
            continue;
        if (normalized(rule.replacement) == source && normalized(rule.source) == replacement) {
            ObservedCorrectionMutationOutcome outcome{ObservedCorrectionMutationOutcome::Kind::reversed, rule, false};
            outcome.rule.isEnabled = false;
            outcome.rule.negativeFeedbackCount += 1;
            // A rule at 0.91 drops to 0.56, and one at 0.55 lands on the floor of 0.2. The
            // confirmation count stays, but the raised negative count stops the rule from earning
            // its way back on below.
            outcome.rule.confidence = std::max(rule.confidence - reversalPenalty, minimumConfidence);
            outcome.rule.updatedAt = now;
            return outcome;
        }
    }

    const auto sameCorrectionHere = [&](const LearnedCorrectionRule& rule) {
        return observed(rule) && normalized(rule.source) == source && rule.targetBundleIdentifier == bundle &&
               sameContext(rule.context, suggestion.context);
    };
    const LearnedCorrectionRule* existing = nullptr;
    for (const auto& rule : rules)
        if (sameCorrectionHere(rule) && normalized(rule.replacement) == replacement) {
            existing = &rule;
            break;
        }
    // A competing fix of the same words that has itself been seen more than once.
    const bool conflicted = std::any_of(rules.begin(), rules.end(), [&](const LearnedCorrectionRule& rule) {
        return sameCorrectionHere(rule) && normalized(rule.replacement) != replacement &&
               rule.confirmationCount >= conflictingConfirmations;
    });

    // Without a rule yet this is 1, so a new correction is stored switched off and needs two more
    // confirmations.
    const std::int64_t confirmations = (existing ? existing->confirmationCount : 0) + 1;
    const bool earnsEnabling = confirmations >= confirmationsToEnable && !conflicted &&
                               (!existing || existing->negativeFeedbackCount == 0);
    const bool reviewed = existing && existing->manuallyReviewed.value_or(false);
    bool enabled = false;
    // A rule reviewed by hand keeps its state whatever the count. One already on stays on even
    // when a competing fix reaches two confirmations: conflict and count hold back only a rule
    // that is still off.
    if (reviewed)
        enabled = existing->isEnabled;
    else if (existing && existing->isEnabled)
        enabled = true;
    else
        enabled = earnsEnabling;

    LearnedCorrectionRule rule;
    rule.id = existing ? existing->id : newID;
    // The match ignored case and accents, so the stored words may be spelled differently; the
    // newest spelling replaces them, while id, creation time and application count carry over.
    rule.source = suggestion.source;
    rule.replacement = suggestion.replacement;
    rule.category = LearnedCorrectionCategory::speechRecognition;
    rule.targetBundleIdentifier = bundle;
    rule.isEnabled = enabled;
    rule.confidence = confidence(confirmations);
    rule.confirmationCount = confirmations;
    rule.applicationCount = existing ? existing->applicationCount : 0;
    rule.createdAt = existing ? existing->createdAt : now;
    rule.updatedAt = now;
    rule.lastAppliedAt = existing ? existing->lastAppliedAt : std::nullopt;
    rule.context = suggestion.context;
    rule.origin = LearnedCorrectionOrigin::observed;
    rule.negativeFeedbackCount = existing ? existing->negativeFeedbackCount : 0;
    rule.manuallyReviewed = reviewed;

    // A rule the user switched off by hand stays off, so it was not "learned" either.
    const bool wasNewlyEnabled = earnsEnabling && enabled && !(existing && existing->isEnabled);
    return ObservedCorrectionMutationOutcome{ObservedCorrectionMutationOutcome::Kind::learned, std::move(rule),
                                             wasNewlyEnabled};
}

QCoro::Task<ObservedCorrectionMutationOutcome>
ObservedCorrectionStore::recordCorrection(PersonalizationSuggestion suggestion, std::string bundleIdentifier,
                                          std::vector<Uuid> appliedRuleIDs) {
    // Copies: the work must not reach back into this object, which may go while it runs.
    std::shared_ptr<LocalStore> store = store_;
    std::shared_ptr<QThreadPool> pool = pool_;
    // The coroutine holds the pool, not the job: QThreadPool's destructor waits for its threads,
    // so the last reference must not go on the worker itself.
    auto running = QtConcurrent::run(pool.get(), [store, suggestion, bundleIdentifier, appliedRuleIDs]() -> Attempt {
        // QtConcurrent carries only QException types across unchanged, so whatever is thrown here
        // travels in the variant and keeps its type.
        try {
            auto rules = store->library().personalizationRules(ruleReadLimit);
            auto outcome = decide(rules, suggestion, bundleIdentifier, appliedRuleIDs, store->now(), Uuid::random());
            store->library().savePersonalizationRule(outcome.rule);
            return outcome;
        } catch (...) {
            return std::current_exception();
        }
    });
    Attempt attempt = co_await running;
    if (auto* error = std::get_if<std::exception_ptr>(&attempt))
        std::rethrow_exception(*error);
    ObservedCorrectionMutationOutcome outcome = std::get<ObservedCorrectionMutationOutcome>(std::move(attempt));
    co_return outcome;
}

} // namespace tolvane
