// A take that was a voice edit: the cleanup engine rewrites the selection as the take asks, the
// validator judges the rewrite, and it replaces the selection; the row keeps the original.
#include "dictation/TakeVoiceEdit.h"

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

// Throws CancellationError when the take has ended and emptyTranscript when no instruction is
// left. A missing model, a failed provider or a rejected rewrite goes to recordFailed, which
// leaves the selection as it was. self is a copy held in the coroutine frame, so the references to
// its members stay valid across the waits.
QCoro::Task<void> TakeVoiceEdit::run(TakeVoiceEdit self, std::shared_ptr<Take> session,
                                     std::string transcript, SelectedTextSnapshot selection,
                                     std::vector<DictionaryRule> dictionaryRules, std::stop_token token) {
    const TakePolish::Reach& host = self.reach_;
    const TakeKeeping& keeping = self.keeping_;
    TakeRecord& noted = session->record({});
    if (host.expired())
        throw CancellationError();
    const std::string selected = selection.text;
    const std::string model = noted.dictationRequest().cleanupModelID;
    // The spoken words are the instruction, not text to insert. They are repaired before being
    // cleaned, and an empty result stops the edit before a provider is asked.
    const std::string instruction = voiceEditRules::cleanedInstruction(text::repairedUtf8(transcript));
    if (instruction.empty())
        throw WendralError::emptyTranscript();
    std::shared_ptr<ContinuousClockSource> clock;
    std::shared_ptr<CleanupProvider> provider;
    bool editingModel = false;
    {
        // The host is locked only inside this block, so the coroutine does not keep it alive
        // during the waits. What is needed later, such as the clock, is copied out.
        const auto told = host.lockOrStop();
        if (token.stop_requested() || !told->live().isCurrentSession(*session))
            throw CancellationError();
        session->report(*told, TakeActivity::cleaning);
        editingModel = voiceEditRules::hasEditingModel(model, told->tools().preferences->localOnly());
        clock = told->tools().clock;
    }

    // Ends as a recorded failure instead of an exception, so the user gets a notice and the
    // history a row.
    if (!editingModel) {
        co_await recordFailed(self, session, selected, CleanupOutcome::providerFallback,
                              std::string(voiceEditRules::noEditingModelNotice), token);
        co_return;
    }

    const VoiceEditIntent intent = inferVoiceEditIntent(instruction);
    CleanupRequest request;
    // The text to rewrite is the selection; the speech travels in the command. With "see you tmrw"
    // selected and the instruction "make it formal", the transcript field holds "see you tmrw".
    request.transcript = selected;
    // Fixed at high, whatever level the take was started with.
    request.level = CleanupLevel::high;
    request.style = noted.dictationRequest().style;
    request.writingProfile = noted.dictationRequest().writingProfile;
    request.context = noted.dictationRequest().context;
    request.dictionaryRules = std::move(dictionaryRules);
    request.operation = CleanupOperation::voiceEdit(VoiceEditCommand{instruction, selected, intent});

    const ContinuousInstant start = clock->now();
    std::optional<CleanupResult> answered;
    try {
        // Looked up inside the try, so failing to get a provider is handled like a provider that
        // failed. The outer variable keeps it alive through the wait.
        provider = host.lockOrStop()->polish().cleanupProvider(model);
        CleanupResult result = co_await cleanupRepair::cleanupAbandonable(provider, std::move(request), token);
        answered = std::move(result);
    } catch (...) {
        // Errors that come with a stop request count as cancellation. Any other leaves answered
        // empty, which is handled below as a provider fallback.
        if (token.stop_requested())
            throw CancellationError();
    }
    // The handler above may have swallowed the error of a host that went away, so this is looked
    // at again before the take is treated as a provider failure.
    if (host.expired())
        throw CancellationError();
    const double elapsed = millisecondsBetween(start, clock->now());
    // There is a single pass, so the total, the first pass and the provider's share all get the
    // same figure. They are noted even when no answer came.
    noted.noteTiming(&StageTimings::cleanupMilliseconds, elapsed);
    noted.noteTiming(&StageTimings::cleanupFirstPassMilliseconds, elapsed);
    noted.noteTiming(&StageTimings::cleanupFirstPassProviderMilliseconds, elapsed);
    noted.noteTiming(&StageTimings::cleanupPassCount, 1);
    if (!answered) {
        noted.noteTiming(&StageTimings::validationOutcome, "providerFallback");
        noted.noteUnreportedCleanup(
            model, selected, static_cast<std::int64_t>(noted.dictationRequest().context.characterCount()));
        co_await recordFailed(self, session, selected, CleanupOutcome::providerFallback,
                              std::string(voiceEditRules::editingModelUnavailableNotice), token);
        co_return;
    }
    // Repaired before validation, so that the text judged is exactly the text inserted.
    answered->text = text::repairedUtf8(answered->text);

    const ContinuousInstant validationStart = clock->now();
    const ValidationOutcome verdict = OutputValidator::validateVoiceEdit(selected, answered->text, intent);
    noted.noteTiming(&StageTimings::validationMilliseconds,
                     millisecondsBetween(validationStart, clock->now()));
    // The field has not been touched yet, so a rejected rewrite costs the user nothing. A verdict
    // without a category is noted as "rejected:unknown" and is not counted with the rejects.
    if (!verdict.accepted) {
        noted.noteFirstPassJudged(*answered, elapsed, CleanupOutcome::rejected,
                                  "rejected:" +
                                      (verdict.category ? rawString(*verdict.category) : "unknown"));
        if (verdict.category)
            host.lockOrStop()->polish().recordCleanupReject(*verdict.category);
        co_await recordFailed(self, session, selected, CleanupOutcome::rejected,
                              voiceEditRules::rejectionNotice(verdict.reason), token);
        co_return;
    }
    noted.noteFirstPassJudged(*answered, elapsed, CleanupOutcome::applied,
                              "accepted:voiceEdit:" + rawString(intent));
    std::shared_ptr<TakeField> insertion;
    {
        const auto told = host.lockOrStop();
        // The last point at which a stop leaves the selection unchanged; past it the edit may
        // already be in the field.
        if (token.stop_requested() || !told->live().isCurrentSession(*session))
            throw CancellationError();
        session->report(*told, TakeActivity::inserting);
        insertion = told->tools().insertion;
    }

    const std::string edited = answered->text;
    const ContinuousInstant insertStart = clock->now();
    // No stop is checked straight after this wait, because the text may have been replaced and the
    // original must first reach the history.
    SelectionEditResult result = co_await insertion->replaceSelection(selection, edited);
    const ContinuousInstant insertEnd = clock->now();
    // The finishing task is created while the host is locked but awaited after the block, when the
    // lock has been released.
    std::optional<QCoro::Task<void>> finishing;
    {
        const auto told = host.lockOrStop();
        noted.noteTiming(&StageTimings::insertionMilliseconds, millisecondsBetween(insertStart, insertEnd));
        const auto report = voiceEditRules::report(result.outcome, intent);
        // The receipt belongs to the latest edit: an edit that was not applied clears it, so an
        // earlier receipt cannot be taken for this one. Release-to-insertion time is noted only
        // when text was really replaced.
        if (result.outcome == SelectionEditOutcome::applied) {
            told->polish().setVoiceEditReceipt(result.receipt);
            noted.noteReleaseToInsertion(insertEnd);
        } else {
            told->polish().setVoiceEditReceipt(std::nullopt);
        }
        // An edit that missed the field is said in the pill, as any take whose words went elsewhere.
        if (reachedField(report.insertionOutcome))
            told->notice().setLastNotice(report.notice);
        else
            told->notice().noteTakeEnding(report.notice, false);

        DictationResult record =
            noted.historyRow(selected, edited, report.insertionOutcome, report.recoverability);
        // The selection has been rewritten: the row (with the original text) is stored before any
        // cancel can end this dictation, so the original is never lost.
        keeping.storeFirstRecord(*session, record);
        // The row stays stored. The history is told of it, but an ended take does not become the
        // last result and adds no latency or usage figures.
        if (token.stop_requested() || !told->live().isCurrentSession(*session) || session->terminating()) {
            told->history().notifyHistoryChanged();
            throw CancellationError();
        }
        told->history().setLastResult(record);
        told->history().recordDictationLatency(record);
        told->history().reportUsage(record, session->cleanupTokens());
        told->history().notifyHistoryChanged();
        finishing = session->ends().finish(host);
    }
    co_await std::move(*finishing);
}

// The common end of an edit that changed nothing. It tries to store a row, shows a notice and
// finishes the take, without throwing for a stopped one.
QCoro::Task<void> TakeVoiceEdit::recordFailed(TakeVoiceEdit self, std::shared_ptr<Take> session,
                                              std::string selectedText, CleanupOutcome outcome,
                                              std::string message, std::stop_token token) {
    const TakePolish::Reach& host = self.reach_;
    const TakeKeeping& keeping = self.keeping_;
    TakeRecord& noted = session->record({});
    std::optional<QCoro::Task<void>> finishing;
    {
        const auto told = host.lockOrStop();
        // If another session has taken over, it leaves quietly: nothing is stored or shown, and
        // this take is not finished from here.
        if (!told->live().isCurrentSession(*session))
            co_return;
        noted.noteCleanupOutcome(outcome);
        session->ends().dropRecording();
        session->report(*told, TakeActivity::inserting);
        // The original text stands on both sides of the row, since no rewrite was used.
        DictationResult record = noted.historyRow(selectedText, selectedText, InsertionOutcome::notAttempted,
                                                  RecoverabilityState::notNeeded);
        bool stored = false;
        // A stop, a terminating session and an error while storing all lead to the same result:
        // stored stays false.
        if (!token.stop_requested() && told->live().isCurrentSession(*session) && !session->terminating()) {
            try {
                keeping.storeFirstRecord(*session, record);
                stored = true;
            } catch (const std::exception&) {
                stored = false;
            }
        }
        // The caller's message is shown only when the row exists; otherwise the notice says that
        // the failed edit was not recorded, and the last result and receipt stay as they were.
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
        // Reached whether or not the row was stored, so a storage failure cannot leave the take
        // open.
        finishing = session->ends().finish(host);
    }
    co_await std::move(*finishing);
}

} // namespace tolvane
