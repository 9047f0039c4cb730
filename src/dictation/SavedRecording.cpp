/*
 * Turns one sealed recording into working state for a recovery pass, and that state into the
 * History rows the pass writes back. `read` gathers the saved row, audio and rules on a store
 * worker; `recover` then fills in level, hints, earlier traces and running cost. `request`,
 * `trace`, `polish` and the row builders are const and only read that state, so it must be up to
 * date before they are called. In particular, an attempt's trace and cost must be added before a
 * row is built from it.
 */
#include "dictation/SavedRecording.h"

#include <algorithm>
#include <exception>

#include <QByteArray>

#include "base/Text.h"
#include "dictation/RecoveryAudioQueue.h"
#include "polish/DeterministicCleanupEngine.h"
#include "polish/PersonalizationEngine.h"
#include "storage/LocalStore.h"

namespace tolvane {

namespace {

constexpr std::string_view recoveryRoute = "Encrypted recovery";
constexpr std::string_view deterministicModelID = "deterministic.local";
// The cap applies to the store query, before app-bound rules are dropped, so fewer rules than this
// may be kept.
constexpr int learnedRuleLimit = 5000;

constexpr std::string_view unreadableNotice =
    "A saved dictation remains encrypted because its recovery data could not be opened.";
constexpr std::string_view unrebuildableNotice =
    "A saved dictation remains encrypted because its audio could not be rebuilt.";

} // namespace

// Has three results: `failure` set when something threw, `recording` set on success, and neither
// when the audio no longer exists, which `recover` reports as gone. `clock` is dereferenced, so it
// must not be null; the `SavedDictationRecovery` constructor fills in the system clock when none
// is given.
SavedRecording::Read SavedRecording::read(LocalStore& store, const RecoveryAudioItem& item,
                                          std::shared_ptr<ContinuousClockSource> clock) {
    Read prepared;
    SavedRecording recording;
    recording.item = item;
    std::optional<Bytes> opened;
    try {
        // The row may be missing even though the audio exists, so later code checks `saved` before
        // using it.
        recording.saved = store.history().dictation(item.sessionID);
        opened = store.history().openRecoveryAudio(item.id);
        if (opened) {
            recording.dictionary = store.library().dictionaryRules();
            recording.snippets = store.library().snippets();
            for (auto& rule : store.library().personalizationRules(learnedRuleLimit)) {
                // Rules bound to one app are left out, because recovery polishes without a target
                // app.
                if (!rule.targetBundleIdentifier)
                    recording.learned.push_back(std::move(rule));
            }
        }
    } catch (const std::exception&) {
        prepared.failure = unreadableNotice;
        return prepared;
    }
    if (!opened)
        return prepared;
    try {
        // This constructor makes a deep copy, so `pcm` does not depend on the buffer in `opened`.
        const QByteArray pcm(reinterpret_cast<const char*>(opened->data()),
                             static_cast<qsizetype>(opened->size()));
        recording.audio = CapturedAudioSession::restoreFromRecoveryAudio(item.sessionID, pcm, item.createdAt,
                                                                         std::string(recoveryRoute), *clock);
    } catch (const std::exception&) {
        prepared.failure = unrebuildableNotice;
        return prepared;
    }
    // Voiced time, not total length, is what decodes are judged by: 24,000 voiced ms give 24.0,
    // and a transcript under 24 words is then doubted.
    recording.spokenSeconds = speechPresenceOf(recording.audio).voicedMilliseconds() / 1000.0;
    prepared.recording = std::move(recording);
    return prepared;
}

DictationRequest SavedRecording::request(const SpeechModelDescriptor& model) const {
    DictationRequest made;
    made.sessionID = item.sessionID;
    made.startedAt = startedAt();
    made.speechModelID = model.id;
    made.cleanupModelID = std::string(deterministicModelID);
    made.audioRoute = std::string(recoveryRoute);
    made.style = WritingStyle::work;
    made.cleanupLevel = level;
    // The request carries the highest revision among the rules, so editing any one of them to a
    // newer revision shows.
    for (const auto& rule : dictionary)
        made.dictionaryRevision = std::max(made.dictionaryRevision, rule.revision);
    if (saved)
        made.context.targetBundleIdentifier = saved->targetBundleIdentifier;
    return made;
}

// `recover` passes no message for an accepted decode. Failure messages are compared word for word
// with those of earlier passes to decide whether a cloud engine is spent, so they must stay the
// same for the same failure.
ProviderTrace SavedRecording::trace(const std::string& provider, const std::string& modelID, Date started,
                                    Date finished, std::optional<std::string> message) const {
    ProviderTrace told;
    told.provider = provider;
    told.modelID = modelID;
    told.startedAt = started;
    told.finishedAt = finished;
    told.usedFallback = modelID != item.modelID;
    told.message = std::move(message);
    return told;
}

// Spoken commands, exact replacements and learned corrections run at every level; only filler
// removal and spacing repair depend on it. The result can be empty even when the transcript was
// not, and `recover` checks for that before building a row.
SavedRecording::Polished SavedRecording::polish(const std::string& transcript,
                                                const ContinuousClockSource& clock) const {
    const auto started = clock.now();
    std::string text = DeterministicCleanupEngine::applySpokenCommands(text::trimmed(transcript));
    if (level != CleanupLevel::none) {
        text = DeterministicCleanupEngine::removeSpeechFillers(text);
        text = DeterministicCleanupEngine::repairPunctuationSpacing(text);
    }
    text = DeterministicCleanupEngine::applyExactReplacements(text::trimmed(text), dictionary, snippets);
    // Learned corrections see the text after dictionary and snippet replacements, so swapping
    // these steps could change the result.
    auto corrected = PersonalizationEngine::applyLearnedCorrections(text, learned, std::nullopt);
    Polished result;
    result.text = text::trimmed(corrected.text);
    result.appliedRuleIDs = std::move(corrected.appliedRuleIDs);
    result.milliseconds = millisecondsBetween(started, clock.now());
    return result;
}

// Keeps the session's id, so the row stands in for the failed one.
DictationResult SavedRecording::recoveredRow(const std::string& transcript, const Polished& polished,
                                             const std::string& modelID,
                                             const RecoveryTranscriber::Attempt& attempt) const {
    DictationResult row;
    row.id = item.sessionID;
    row.createdAt = startedAt();
    row.targetBundleIdentifier = saved ? saved->targetBundleIdentifier : std::nullopt;
    row.rawText = transcript;
    row.finalText = polished.text;
    row.providerTrace = traces;
    // Starting from the saved timings keeps any stage that is not overwritten below.
    row.timings = saved ? saved->timings : StageTimings::forThisProcess();
    // `attemptsCost` holds this pass's spending only, so nothing is counted twice: 0.02 saved plus
    // attempts of 0.01 and 0.03 gives 0.06.
    row.estimatedCostUSD = (saved ? saved->estimatedCostUSD : Decimal(0)) + attemptsCost;
    // Words that reached the field before the take was cut stay recorded as having landed.
    row.insertionOutcome = saved && reachedField(saved->insertionOutcome) ? saved->insertionOutcome
                                                                          : InsertionOutcome::notAttempted;
    row.recoverabilityState = RecoverabilityState::textSaved;
    row.audioDurationSeconds = audio.capturedDurationSeconds();
    row.speechModelID = modelID;
    row.cleanupModelID = std::string(deterministicModelID);
    row.cleanupLevel = level;
    row.cleanupOutcome = CleanupOutcome::deterministicOnly;
    row.writingProfileID = saved ? saved->writingProfileID : std::nullopt;
    row.operation = saved ? saved->operation : DictationOperation::dictation;

    auto& timings = row.timings;
    timings.captureMilliseconds = row.audioDurationSeconds * 1000.0;
    timings.connectMilliseconds = attempt.connectMilliseconds;
    timings.frameDrainMilliseconds = attempt.frameSendMilliseconds;
    timings.providerFinalizeMilliseconds = attempt.finalizeMilliseconds;
    // The sum of the three engine stages: 200, 1500 and 300 ms give 2000.
    timings.asrFinalizeMilliseconds =
        attempt.connectMilliseconds + attempt.frameSendMilliseconds + attempt.finalizeMilliseconds;
    timings.cleanupMilliseconds = polished.milliseconds;
    timings.validationOutcome = "persistedRecoveryAccepted";
    timings.recordWordCounts(transcript, polished.text);
    return row;
}

// Differs from an accepted row only in its state and outcome mark. A later pass looks for that
// mark and keeps this text if it has at least as many words as the new doubted one.
DictationResult SavedRecording::doubtedRow(const std::string& transcript, const Polished& polished,
                                           const std::string& modelID,
                                           const RecoveryTranscriber::Attempt& attempt) const {
    DictationResult row = recoveredRow(transcript, polished, modelID, attempt);
    row.recoverabilityState = RecoverabilityState::audioEncryptedForRetry;
    row.timings.validationOutcome = std::string(doubtedOutcome);
    return row;
}

// A saved row keeps its text and other fields; only the trace, cost, state, duration and failure
// stage change.
DictationResult SavedRecording::unspokenRow() const {
    DictationResult row;
    if (saved) {
        row = *saved;
    } else {
        row.id = item.sessionID;
        row.createdAt = startedAt();
        row.timings = StageTimings::forThisProcess();
        row.timings.recordWordCounts("", "");
        row.insertionOutcome = InsertionOutcome::notAttempted;
        row.speechModelID = item.modelID;
        row.cleanupModelID = std::string(deterministicModelID);
        row.cleanupLevel = CleanupLevel::none;
        row.cleanupOutcome = CleanupOutcome::notRequested;
    }
    // Replacing the list loses nothing, since `recover` starts `traces` from the saved row's own.
    row.providerTrace = traces;
    row.estimatedCostUSD = (saved ? saved->estimatedCostUSD : Decimal(0)) + attemptsCost;
    row.recoverabilityState = RecoverabilityState::notNeeded;
    row.audioDurationSeconds = audio.capturedDurationSeconds();
    row.timings.failureStage = DictationFailureStage::noSpeech;
    return row;
}

} // namespace tolvane
