// A take that was a voice edit: the cleanup engine rewrites the selection as the take asks, the
// validator judges the rewrite, and it replaces the selection; the row keeps the original.
#include "dictation/TakePolish.h"

#include "base/Enum.h"
#include "base/Text.h"
#include "base/async/Cancellation.h"
#include "dictation/CleanupRepair.h"
#include "dictation/DictationPreferences.h"
#include "dictation/Take.h"
#include "dictation/TakeReach.h"
#include "dictation/VoiceEditRules.h"
#include "model/WendralError.h"
#include "polish/OutputValidator.h"

namespace tolvane {

QCoro::Task<void> TakePolish::voiceEdit(TakeFinishReach host, std::string transcript,
                                        SelectedTextSnapshot selection,
                                        std::vector<DictionaryRule> dictionaryRules, std::stop_token token) {
    std::shared_ptr<Take> session = take_->shared_from_this();
    if (host.expired())
        throw CancellationError();
    const std::string selected = selection.text;
    const std::string model = session->dictationRequest().cleanupModelID;
    const std::string instruction = voiceEditRules::cleanedInstruction(text::repairedUtf8(transcript));
    if (instruction.empty())
        throw WendralError::emptyTranscript();
    std::shared_ptr<ContinuousClockSource> clock;
    std::shared_ptr<CleanupProvider> provider;
    bool editingModel = false;
    {
        const auto told = host.lockOrStop();
        if (token.stop_requested() || !told->live().isCurrentSession(*session))
            throw CancellationError();
        session->report(*told, TakeActivity::cleaning);
        editingModel = voiceEditRules::hasEditingModel(model, told->tools().preferences->localOnly());
        clock = told->tools().clock;
    }

    if (!editingModel) {
        co_await recordFailedVoiceEdit(host, selected, CleanupOutcome::providerFallback,
                                       std::string(voiceEditRules::noEditingModelNotice), token);
        co_return;
    }

    const VoiceEditIntent intent = inferVoiceEditIntent(instruction);
    CleanupRequest request;
    request.transcript = selected;
    request.level = CleanupLevel::high;
    request.style = session->dictationRequest().style;
    request.writingProfile = session->dictationRequest().writingProfile;
    request.context = session->dictationRequest().context;
    request.dictionaryRules = std::move(dictionaryRules);
    request.operation = CleanupOperation::voiceEdit(VoiceEditCommand{instruction, selected, intent});

    const ContinuousInstant start = clock->now();
    std::optional<CleanupResult> answered;
    try {
        provider = host.lockOrStop()->polish().cleanupProvider(model);
        CleanupResult result = co_await cleanupRepair::cleanupAbandonable(provider, std::move(request), token);
        answered = std::move(result);
    } catch (...) {
        if (token.stop_requested())
            throw CancellationError();
    }
    if (host.expired())
        throw CancellationError();
    const double elapsed = millisecondsBetween(start, clock->now());
    session->noteTiming(&StageTimings::cleanupMilliseconds, elapsed);
    session->noteTiming(&StageTimings::cleanupFirstPassMilliseconds, elapsed);
    session->noteTiming(&StageTimings::cleanupFirstPassProviderMilliseconds, elapsed);
    session->noteTiming(&StageTimings::cleanupPassCount, 1);
    if (!answered) {
        session->noteTiming(&StageTimings::validationOutcome, "providerFallback");
        session->noteUnreportedCleanup(
            model, selected, static_cast<std::int64_t>(session->dictationRequest().context.characterCount()));
        co_await recordFailedVoiceEdit(host, selected, CleanupOutcome::providerFallback,
                                       std::string(voiceEditRules::editingModelUnavailableNotice), token);
        co_return;
    }
    answered->text = text::repairedUtf8(answered->text);

    const ContinuousInstant validationStart = clock->now();
    const ValidationOutcome verdict = OutputValidator::validateVoiceEdit(selected, answered->text, intent);
    session->noteTiming(&StageTimings::validationMilliseconds,
                        millisecondsBetween(validationStart, clock->now()));
    if (!verdict.accepted) {
        session->noteFirstPassJudged(*answered, elapsed, CleanupOutcome::rejected,
                                     "rejected:" +
                                         (verdict.category ? rawString(*verdict.category) : "unknown"));
        if (verdict.category)
            host.lockOrStop()->polish().recordCleanupReject(*verdict.category);
        co_await recordFailedVoiceEdit(host, selected, CleanupOutcome::rejected,
                                       voiceEditRules::rejectionNotice(verdict.reason), token);
        co_return;
    }
    session->noteFirstPassJudged(*answered, elapsed, CleanupOutcome::applied,
                                 "accepted:voiceEdit:" + rawString(intent));
    std::shared_ptr<TakeField> insertion;
    {
        const auto told = host.lockOrStop();
        if (token.stop_requested() || !told->live().isCurrentSession(*session))
            throw CancellationError();
        session->report(*told, TakeActivity::inserting);
        insertion = told->tools().insertion;
    }

    const std::string edited = answered->text;
    const ContinuousInstant insertStart = clock->now();
    SelectionEditResult result = co_await insertion->replaceSelection(selection, edited);
    const ContinuousInstant insertEnd = clock->now();
    std::optional<QCoro::Task<void>> finishing;
    {
        const auto told = host.lockOrStop();
        session->noteTiming(&StageTimings::insertionMilliseconds,
                            millisecondsBetween(insertStart, insertEnd));
        const auto report = voiceEditRules::report(result.outcome, intent);
        if (result.outcome == SelectionEditOutcome::applied) {
            told->polish().setVoiceEditReceipt(result.receipt);
            session->noteReleaseToInsertion(insertEnd);
        } else {
            told->polish().setVoiceEditReceipt(std::nullopt);
        }
        // An edit that missed the field is said in the pill, as any take whose words went elsewhere.
        if (reachedField(report.insertionOutcome))
            told->notice().setLastNotice(report.notice);
        else
            told->notice().noteTakeEnding(report.notice, false);

        DictationResult record =
            session->historyRow(selected, edited, report.insertionOutcome, report.recoverability);
        // The selection has been rewritten: the row (with the original text) is stored before any
        // cancel can end this dictation, so the original is never lost.
        session->storeFirstRecord(record, *told);
        if (token.stop_requested() || !told->live().isCurrentSession(*session) || session->terminating()) {
            told->history().notifyHistoryChanged();
            throw CancellationError();
        }
        told->history().setLastResult(record);
        told->history().recordDictationLatency(record);
        told->history().reportUsage(record, session->cleanupTokens());
        told->history().notifyHistoryChanged();
        finishing = finishTake(host);
    }
    co_await std::move(*finishing);
}

QCoro::Task<void> TakePolish::recordFailedVoiceEdit(TakeFinishReach host, std::string selectedText,
                                                    CleanupOutcome outcome, std::string message,
                                                    std::stop_token token) {
    std::shared_ptr<Take> session = take_->shared_from_this();
    std::optional<QCoro::Task<void>> finishing;
    {
        const auto told = host.lockOrStop();
        if (!told->live().isCurrentSession(*session))
            co_return;
        session->noteCleanupOutcome(outcome);
        session->dropRecording();
        session->report(*told, TakeActivity::inserting);
        DictationResult record = session->historyRow(selectedText, selectedText, InsertionOutcome::notAttempted,
                                                     RecoverabilityState::notNeeded);
        bool stored = false;
        if (!token.stop_requested() && told->live().isCurrentSession(*session) && !session->terminating()) {
            try {
                session->storeFirstRecord(record, *told);
                stored = true;
            } catch (const std::exception&) {
                stored = false;
            }
        }
        if (!stored) {
            told->notice().setLastNotice(std::string(voiceEditRules::failedEditNotRecordedNotice));
        } else {
            told->history().setLastResult(record);
            told->history().recordDictationLatency(record);
            told->history().reportUsage(record, session->cleanupTokens());
            told->history().notifyHistoryChanged();
            told->notice().setLastNotice(std::move(message));
            told->polish().setVoiceEditReceipt(std::nullopt);
        }
        finishing = finishTake(host);
    }
    co_await std::move(*finishing);
}

} // namespace tolvane
