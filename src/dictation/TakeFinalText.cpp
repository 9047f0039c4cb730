// The road of a take's final text once its engine has written it: the rules run over it, it is
// written into the field (or polished first, or kept in History only when another key ended the
// take), and its row is stored before anything may end the take. Each step holds the take and
// reaches the controller through the ports it uses, never across a wait: a step that resumes after
// the controller has gone stops.
#include "dictation/Take.h"

#include <algorithm>

#include "base/Text.h"
#include "base/async/Cancellation.h"
#include "dictation/TakeReach.h"
#include "model/WendralError.h"
#include "polish/CleanupProviderFactory.h"
#include "polish/DeterministicCleanupEngine.h"
#include "polish/PersonalizationEngine.h"

namespace tolvane {

namespace {

constexpr const char* keptNotice =
    "Another key or click ended the dictation, so your text is in History, not inserted.";

} // namespace

std::pair<std::string, std::vector<Uuid>> Take::rulePrePass(
    std::string_view text, CleanupLevel level, const std::vector<DictionaryRule>& dictionaryRules,
    const std::vector<SnippetRule>& snippets, const std::vector<LearnedCorrectionRule>& learnedRules,
    const std::optional<std::string>& targetBundleIdentifier) {
    // The engine's own pre-pass runs the fixed order: trim, spoken commands, fillers and
    // spacing above Raw, trim, dictionary and snippets. Learned corrections come last.
    std::string passed = DeterministicCleanupEngine::rulePrePass(text, level, dictionaryRules, snippets);
    auto learned =
        PersonalizationEngine::applyLearnedCorrections(passed, learnedRules, targetBundleIdentifier);
    return {std::move(learned.text), std::move(learned.appliedRuleIDs)};
}

QCoro::Task<void> Take::continueWithTranscript(TakeFinishReach host, std::string transcript,
                                               std::stop_token token) {
    std::shared_ptr<Take> session = shared_from_this();
    // Engines hand over whatever bytes they decoded; nothing downstream may meet broken UTF-8.
    transcript = text::repairedUtf8(transcript);
    const CleanupLevel level = session->request.cleanupLevel;
    std::pair<std::string, std::vector<Uuid>> prePassed =
        rulePrePass(transcript, level, session->speculationRules, session->speculationSnippets,
                    session->speculationLearnedRules, session->request.context.targetBundleIdentifier);
    std::string passed = std::move(prePassed.first);
    std::vector<Uuid> appliedIDs = std::move(prePassed.second);
    std::vector<LearnedCorrectionRule> applied;
    for (const auto& rule : session->speculationLearnedRules)
        if (std::find(appliedIDs.begin(), appliedIDs.end(), rule.id) != appliedIDs.end())
            applied.push_back(rule);

    std::string faithful = passed;
    if (faithful.empty())
        faithful = session->initialInsertedText.value_or(std::string());
    if (faithful.empty())
        throw WendralError::emptyTranscript();
    if (session->withholdsInsertion) {
        co_await session->keepTakeInHistory(host, transcript, faithful, token);
        co_return;
    }

    // An early text stands only when it reached the field; a refused, failed or misdirected
    // write leaves the field without it.
    const bool stands = session->initialInsertionOutcome && reachedField(*session->initialInsertionOutcome);
    const bool modelPolish =
        level == CleanupLevel::medium || level == CleanupLevel::high || level == CleanupLevel::ultra;
    if (modelPolish && !stands) {
        std::optional<CapturedAudioSession> audio = session->audio;
        std::vector<DictionaryRule> rules = session->speculationRules;
        QCoro::Task<void> polishing =
            session->polish().runPolishThenInsert(host, transcript, faithful, std::move(audio), std::move(rules),
                                                  std::move(applied), std::move(appliedIDs), token);
        co_await std::move(polishing);
        co_return;
    }
    if (!stands) {
        co_await session->insertLate(host, faithful);
        if (host.expired())
            throw CancellationError();
    } else {
        // The final replaces the early text in the field from here: on disk first, as every
        // text is before it goes in, so the journal never holds less than the row will.
        if (session->onDisk)
            session->onDisk->textOnItsWay(transcript, faithful, TakeJournal::Road::lateText,
                                          session->request.context.targetBundleIdentifier);
        session->timings.finalTranscriptDifferedFromInitial =
            session->timings.usedVolatileInsert.value_or(false) && session->initialInsertedText &&
            faithful != *session->initialInsertedText;
    }
    if (session->audio)
        session->audioDurationSeconds = session->audio->capturedDurationSeconds();
    switch (level) {
    case CleanupLevel::none:
        session->cleanupOutcome = CleanupOutcome::notRequested;
        session->actualCleanupModelID = CleanupProviderFactory::deterministicModelID;
        break;
    case CleanupLevel::light:
        session->cleanupOutcome = CleanupOutcome::deterministicOnly;
        session->actualCleanupModelID = CleanupProviderFactory::deterministicModelID;
        break;
    default:
        session->cleanupOutcome = CleanupOutcome::processing;
        break;
    }
    std::vector<DictionaryRule> rules = session->speculationRules;
    co_await session->recordInsertedDictation(host, transcript, faithful, std::move(rules),
                                              std::move(applied), std::move(appliedIDs), token);
}

QCoro::Task<void> Take::recordInsertedDictation(TakeFinishReach host, std::string transcript,
                                                std::string faithfulText,
                                                std::vector<DictionaryRule> dictionaryRules,
                                                std::vector<LearnedCorrectionRule> appliedLearnedRules,
                                                std::vector<Uuid> appliedRuleIDs, std::stop_token token) {
    std::shared_ptr<Take> session = shared_from_this();
    const InsertionOutcome outcome = session->initialInsertionOutcome.value_or(InsertionOutcome::failed);
    const RecoverabilityState recoverability =
        outcome == InsertionOutcome::focusChanged || outcome == InsertionOutcome::failed
            ? RecoverabilityState::textSaved
            : RecoverabilityState::notNeeded;
    DictationResult record = session->historyRow(transcript, faithfulText, outcome, recoverability);
    std::optional<QCoro::Task<void>> finishing;
    {
        const auto told = host.lockOrStop();
        // The text is in the field (or only here) by now: the row is written before anything can
        // end the dictation, and the audio is kept until it is, so a refusing store loses nothing.
        const bool stored = session->storeFirstRecord(record, *told);
        session->audio.reset();
        if (token.stop_requested() || !told->live().ownsTake(*session) || session->terminating()) {
            told->history().notifyHistoryChanged();
            throw CancellationError();
        }
        session->report(*told, TakeActivity::inserting);
        told->history().setLastResult(record);
        // A row that waits for the database has said so already; "saved in History" would be false.
        if (stored)
            told->notice().showInsertionOutcomeNotice(outcome, session->handedOver(),
                                                      session->clipboardAdvice);
        told->history().notifyHistoryChanged();
        session->preservesReceiptForPostprocessing = session->insertionReceipt.has_value();
        finishing = session->finish(host);
    }
    co_await std::move(*finishing);
    session->polish().startBackgroundPolish(
        host, TakePolish::BackgroundJob{std::move(faithfulText), std::move(transcript), std::move(record),
                                        std::move(dictionaryRules), std::move(appliedLearnedRules),
                                        std::move(appliedRuleIDs)});
}

QCoro::Task<void> Take::keepTakeInHistory(TakeReach<TakeHistoryPort, TakeRecoveryPort, TakeNoticePort,
                                                    TakeInsertionPort, TakeLivePort, TakeToolsPort>
                                              host,
                                          std::string transcript, std::string faithfulText,
                                          std::stop_token token) {
    std::shared_ptr<Take> session = shared_from_this();
    session->initialInsertionOutcome = InsertionOutcome::notAttempted;
    if (session->audio)
        session->audioDurationSeconds = session->audio->capturedDurationSeconds();
    // No model polish: its result could only be offered for a field the user has left, and the
    // rules' text is what a later copy from History expects.
    session->cleanupOutcome = session->request.cleanupLevel == CleanupLevel::none
                                  ? CleanupOutcome::notRequested
                                  : CleanupOutcome::deterministicOnly;
    session->actualCleanupModelID = CleanupProviderFactory::deterministicModelID;
    const DictationResult record =
        session->historyRow(std::move(transcript), std::move(faithfulText), InsertionOutcome::notAttempted,
                            RecoverabilityState::textSaved);
    std::optional<QCoro::Task<void>> finishing;
    {
        const auto told = host.lockOrStop();
        // The recording stays with the session until the row is stored or held: a row the keyring
        // or the database cannot take yet waits in memory like any other take's, and any other
        // refusal fails the take, whose failure saves the audio.
        const bool held = !session->storeFirstRecord(record, *told);
        session->audio.reset();
        if (token.stop_requested() || !told->live().isCurrentSession(*session) || session->terminating()) {
            told->history().notifyHistoryChanged();
            throw CancellationError();
        }
        told->history().setLastResult(record);
        // A row waiting for the keyring or the database keeps the notice that says so, in the pill too.
        if (!held)
            told->notice().setLastNotice(std::string(keptNotice));
        if (const std::optional<std::string> notice = told->notice().lastNotice())
            told->notice().noteTakeEnding(*notice, false);
        told->history().notifyHistoryChanged();
        told->history().recordDictationLatency(record);
        told->history().reportUsage(record, session->cleanupUsage);
        finishing = session->finish(host);
    }
    co_await std::move(*finishing);
    // The take never reached inserting, from where a finished take goes back to idle.
    if (const auto told = host.lock())
        session->report(*told, TakeActivity::heldBack);
}

QCoro::Task<void> Take::endUnspokenTake(TakeReach<TakeInsertionPort, TakeLivePort, TakeToolsPort> host) {
    std::shared_ptr<Take> session = shared_from_this();
    session->advance(TakeEvent::cancel);
    session->audio.reset();
    const Uuid sessionID = session->sessionID();
    if (host.expired())
        co_return;
    co_await session->letGo(host);
    if (const auto told = host.lock(); told && told->live().currentSessionID() == sessionID)
        told->live().tearDownLiveTake(sessionID);
}

} // namespace tolvane
