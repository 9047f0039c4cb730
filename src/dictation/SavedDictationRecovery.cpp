// Recovery of one saved dictation: open its sealed audio, try the allowed engines one after
// another, and commit the first usable transcript in place of the failed history row.
#include "dictation/SavedDictationRecovery.h"

#include <algorithm>
#include <exception>
#include <set>

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "base/Json.h"
#include "base/Text.h"
#include "base/async/Cancellation.h"
#include "dictation/RecoveryAudioQueue.h"
#include "model/ModelCatalog.h"
#include "model/WendralError.h"
#include "model/WordErrorRate.h"
#include "polish/DeterministicCleanupEngine.h"
#include "polish/PersonalizationEngine.h"
#include "storage/LocalStore.h"
#include "storage/RecoveryCommitError.h"
#include "storage/StoreWorkers.h"

namespace tolvane {

namespace {

constexpr std::string_view onDeviceTranscriberID = "apple.speech-transcriber";
constexpr std::string_view recoveryRoute = "Encrypted recovery";
constexpr std::string_view deterministicModelID = "deterministic.local";
constexpr int learnedRuleLimit = 5000;

constexpr std::string_view unreadableNotice =
    "A saved dictation remains encrypted because its recovery data could not be opened.";
constexpr std::string_view unrebuildableNotice =
    "A saved dictation remains encrypted because its audio could not be rebuilt.";
// Recovered text waits in History; the field the user dictated into is long gone.
constexpr std::string_view recoveredSuffix = ". Its text is in History; it was not inserted anywhere.";
constexpr std::string_view noModelNotice = "A saved dictation is waiting for an allowed speech model.";
constexpr std::string_view stillEncryptedNotice =
    "A saved dictation is still encrypted and will be retried after the next recovery trigger.";
constexpr std::string_view noSpeechNotice =
    "A saved dictation holds no speech, so it will not be retried; History says so.";
constexpr std::string_view triesUsedUpNotice =
    "A saved dictation could not be recovered in 5 tries; its audio stays encrypted until it expires.";
constexpr std::string_view doubtedTextKeptNotice =
    "A saved dictation's text is in History, but it may have lost words; its audio stays encrypted for "
    "another try.";
constexpr std::string_view doubtedOutcome = "persistedRecoveryDoubted";
constexpr std::string_view doubtedDecodeMessage = "The decode has far fewer words than the recording's speech";
constexpr std::string_view costNotRecordedNotice =
    "A saved dictation remains encrypted, but its latest recovery cost could not be recorded.";

// A decode that collapsed (an engine given more audio than it can hear at once came back with a
// few words of a minute) must not replace the row and end the recording. People say two to four
// words a second while their voice is heard; fewer than one word a second over a recording with
// twenty seconds of voice or more is a lost decode. Shorter recordings are too few seconds to
// judge. The seconds of voice are the measure of speech's, judged against the room's own level,
// so a steady noise under the speech does not count as more of it.
constexpr double shortestJudgedVoiceSeconds = 20.0;
constexpr double fewestWordsPerVoicedSecond = 1.0;

bool fewerWordsThanItsVoiceHolds(const std::string& transcript, double spokenSeconds) {
    return spokenSeconds >= shortestJudgedVoiceSeconds &&
           static_cast<double>(normalizedWords(transcript).size()) < spokenSeconds * fewestWordsPerVoicedSecond;
}

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return userMessageOf(e);
    } catch (...) {
        return "Unknown error";
    }
}

bool isCloudModel(const std::string& modelID) {
    const auto* model = catalog::speechModel(modelID);
    return model && model->locality == Locality::cloud;
}

// What `modelID` said when it last failed on this recording in an earlier pass, if it did.
std::optional<std::string> earlierFailure(const std::vector<ProviderTrace>& traces, std::size_t earlierCount,
                                          const std::string& modelID) {
    for (std::size_t i = std::min(earlierCount, traces.size()); i > 0; --i) {
        const ProviderTrace& trace = traces[i - 1];
        if (trace.modelID == modelID)
            return trace.message;
    }
    return std::nullopt;
}

bool isNoLongerPending(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const RecoveryCommitError& e) {
        return e.kind() == RecoveryCommitError::Case::noLongerPending;
    } catch (...) {
        return false;
    }
}

// Everything read once per recording and reused for every engine attempt.
struct Recording {
    RecoveryAudioItem item;
    std::optional<DictationResult> saved;
    CapturedAudioSession audio;
    std::vector<DictionaryRule> dictionary;
    std::vector<SnippetRule> snippets;
    std::vector<LearnedCorrectionRule> learned;
    CleanupLevel level = CleanupLevel::light;
    std::vector<std::string> hints;
    std::vector<ProviderTrace> traces;
    std::size_t earlierTraceCount = 0; // the traces of earlier passes, at the front of `traces`
    Decimal attemptsCost{0};
    double spokenSeconds = 0;

    Date startedAt() const { return saved ? saved->createdAt : item.createdAt; }
};

ProviderTrace makeTrace(const std::string& provider, const std::string& modelID, Date started, Date finished,
                        const RecoveryAudioItem& item, std::optional<std::string> message) {
    ProviderTrace trace;
    trace.provider = provider;
    trace.modelID = modelID;
    trace.startedAt = started;
    trace.finishedAt = finished;
    trace.usedFallback = modelID != item.modelID;
    trace.message = std::move(message);
    return trace;
}

DictationRequest makeRequest(const Recording& recording, const SpeechModelDescriptor& model) {
    DictationRequest request;
    request.sessionID = recording.item.sessionID;
    request.startedAt = recording.startedAt();
    request.speechModelID = model.id;
    request.cleanupModelID = std::string(deterministicModelID);
    request.audioRoute = std::string(recoveryRoute);
    request.style = WritingStyle::work;
    request.cleanupLevel = recording.level;
    for (const auto& rule : recording.dictionary)
        request.dictionaryRevision = std::max(request.dictionaryRevision, rule.revision);
    if (recording.saved)
        request.context.targetBundleIdentifier = recording.saved->targetBundleIdentifier;
    return request;
}

Decimal estimatedAttemptCost(const SpeechModelDescriptor& model, ContinuousInstant attemptStart,
                             const ContinuousClockSource& clock, const CapturedAudioSession& audio) {
    const auto* listed = catalog::speechModel(model.id);
    if (!listed || !listed->pricePerAudioHourUSD)
        return Decimal(0);
    double seconds = listed->billingBasis == BillingBasis::sessionHour
                         ? millisecondsBetween(attemptStart, clock.now()) / 1000.0
                         : audio.capturedDurationSeconds();
    if (!(seconds > 0))
        seconds = 0;
    const auto hours = Decimal::fromDouble(seconds / 3600.0);
    return hours ? *listed->pricePerAudioHourUSD * *hours : Decimal(0);
}

struct Polished {
    std::string text;
    std::vector<Uuid> appliedRuleIDs;
    double milliseconds = 0;
};

// Rules only: recovered text is never sent to a language model.
Polished polish(const std::string& transcript, const Recording& recording,
                const ContinuousClockSource& clock) {
    const auto started = clock.now();
    std::string text = DeterministicCleanupEngine::applySpokenCommands(text::trimmed(transcript));
    if (recording.level != CleanupLevel::none) {
        text = DeterministicCleanupEngine::removeSpeechFillers(text);
        text = DeterministicCleanupEngine::repairPunctuationSpacing(text);
    }
    text = DeterministicCleanupEngine::applyExactReplacements(text::trimmed(text), recording.dictionary,
                                                              recording.snippets);
    auto corrected = PersonalizationEngine::applyLearnedCorrections(text, recording.learned, std::nullopt);
    Polished result;
    result.text = text::trimmed(corrected.text);
    result.appliedRuleIDs = std::move(corrected.appliedRuleIDs);
    result.milliseconds = millisecondsBetween(started, clock.now());
    return result;
}

DictationResult recoveredRow(const Recording& recording, const std::string& transcript,
                             const Polished& polished, const std::string& modelID,
                             const RecoveryTranscriber::Attempt& attempt) {
    const auto& saved = recording.saved;
    DictationResult row;
    row.id = recording.item.sessionID;
    row.createdAt = recording.startedAt();
    row.targetBundleIdentifier = saved ? saved->targetBundleIdentifier : std::nullopt;
    row.rawText = transcript;
    row.finalText = polished.text;
    row.providerTrace = recording.traces;
    row.timings = saved ? saved->timings : StageTimings::forThisProcess();
    row.estimatedCostUSD = (saved ? saved->estimatedCostUSD : Decimal(0)) + recording.attemptsCost;
    // Words that reached the field before the take was cut stay recorded as having landed.
    row.insertionOutcome = saved && reachedField(saved->insertionOutcome) ? saved->insertionOutcome
                                                                          : InsertionOutcome::notAttempted;
    row.recoverabilityState = RecoverabilityState::textSaved;
    row.audioDurationSeconds = recording.audio.capturedDurationSeconds();
    row.speechModelID = modelID;
    row.cleanupModelID = std::string(deterministicModelID);
    row.cleanupLevel = recording.level;
    row.cleanupOutcome = CleanupOutcome::deterministicOnly;
    row.writingProfileID = saved ? saved->writingProfileID : std::nullopt;
    row.operation = saved ? saved->operation : DictationOperation::dictation;

    auto& timings = row.timings;
    timings.captureMilliseconds = row.audioDurationSeconds * 1000.0;
    timings.connectMilliseconds = attempt.connectMilliseconds;
    timings.frameDrainMilliseconds = attempt.frameSendMilliseconds;
    timings.providerFinalizeMilliseconds = attempt.finalizeMilliseconds;
    timings.asrFinalizeMilliseconds =
        attempt.connectMilliseconds + attempt.frameSendMilliseconds + attempt.finalizeMilliseconds;
    timings.cleanupMilliseconds = polished.milliseconds;
    timings.validationOutcome = "persistedRecoveryAccepted";
    timings.recordWordCounts(transcript, polished.text);
    return row;
}

// The saved row once an engine found no words in a recording that our own test hears no speech
// in either: nothing is left to recover, and the row says why it holds no text.
DictationResult unspokenRow(const Recording& recording) {
    DictationResult row;
    if (recording.saved) {
        row = *recording.saved;
    } else {
        row.id = recording.item.sessionID;
        row.createdAt = recording.startedAt();
        row.timings = StageTimings::forThisProcess();
        row.timings.recordWordCounts("", "");
        row.insertionOutcome = InsertionOutcome::notAttempted;
        row.speechModelID = recording.item.modelID;
        row.cleanupModelID = std::string(deterministicModelID);
        row.cleanupLevel = CleanupLevel::none;
        row.cleanupOutcome = CleanupOutcome::notRequested;
    }
    row.providerTrace = recording.traces;
    row.estimatedCostUSD = (recording.saved ? recording.saved->estimatedCostUSD : Decimal(0)) + recording.attemptsCost;
    row.recoverabilityState = RecoverabilityState::notNeeded;
    row.audioDurationSeconds = recording.audio.capturedDurationSeconds();
    row.timings.failureStage = DictationFailureStage::noSpeech;
    return row;
}

// A decode every engine gave with fewer words than the speech holds: the best of them.
struct Doubted {
    std::string transcript;
    std::string modelID;
    RecoveryTranscriber::Attempt attempt;
};

// The row while its decode is doubted: the best text is there to read and copy, and the audio
// stays for a better one, so the row still waits for recovery.
DictationResult doubtedRow(const Recording& recording, const std::string& transcript, const Polished& polished,
                           const std::string& modelID,
                           const RecoveryTranscriber::Attempt& attempt) {
    DictationResult row = recoveredRow(recording, transcript, polished, modelID, attempt);
    row.recoverabilityState = RecoverabilityState::audioEncryptedForRetry;
    row.timings.validationOutcome = std::string(doubtedOutcome);
    return row;
}

// A recording's turn before any engine runs: its row and the rules read, its audio opened and
// rebuilt, and how much of it is voiced. No recording when it is gone since the pass listed it;
// `failure` is the notice when it cannot be read or rebuilt.
struct Prepared {
    std::optional<Recording> recording;
    std::optional<std::string_view> failure;
};

Prepared prepare(LocalStore& store, const RecoveryAudioItem& item,
                 std::shared_ptr<ContinuousClockSource> clock) {
    Prepared prepared;
    Recording recording;
    recording.item = item;
    std::optional<Bytes> opened;
    try {
        recording.saved = store.history().dictation(item.sessionID);
        opened = store.history().openRecoveryAudio(item.id);
        if (opened) {
            recording.dictionary = store.library().dictionaryRules();
            recording.snippets = store.library().snippets();
            for (auto& rule : store.library().personalizationRules(learnedRuleLimit)) {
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
        const QByteArray pcm(reinterpret_cast<const char*>(opened->data()),
                             static_cast<qsizetype>(opened->size()));
        recording.audio = CapturedAudioSession::restoreFromRecoveryAudio(item.sessionID, pcm, item.createdAt,
                                                                         std::string(recoveryRoute), *clock);
    } catch (const std::exception&) {
        prepared.failure = unrebuildableNotice;
        return prepared;
    }
    recording.spokenSeconds = speechPresenceOf(recording.audio).voicedMilliseconds() / 1000.0;
    prepared.recording = std::move(recording);
    return prepared;
}

} // namespace

std::chrono::minutes SavedDictationRecovery::pauseAfterTry(int tries) {
    const int step = std::clamp(tries, 1, maximumTries) - 1;
    return std::chrono::minutes(5 << (2 * step));
}

SavedDictationRecovery::SavedDictationRecovery(Services services, std::function<void(const std::string&)> onNotice,
                                               std::function<void()> onHistoryChanged)
    : services_(std::move(services)), notice_(std::move(onNotice)), historyChanged_(std::move(onHistoryChanged)) {
    if (!services_.clock)
        services_.clock = ContinuousClockSource::system();
    if (!services_.transcriber) {
        services_.transcriber = [clock =
                                     services_.clock](std::shared_ptr<SpeechProvider> provider,
                                                      CapturedAudioSession audio, DictationRequest request,
                                                      std::vector<std::string> hints, std::stop_token token) {
            return RecoveryTranscriber::transcribe(std::move(provider), std::move(audio), std::move(request),
                                                   std::move(hints), clock, std::move(token));
        };
    }
}

bool SavedDictationRecovery::liveDictation() const {
    return services_.liveDictationIsActive && services_.liveDictationIsActive();
}

void SavedDictationRecovery::notice(const std::string& text) const {
    if (notice_)
        notice_(text);
}

void SavedDictationRecovery::historyChanged() const {
    if (historyChanged_)
        historyChanged_();
}

std::vector<std::string>
SavedDictationRecovery::recoveryKeyterms(const std::vector<DictionaryRule>& dictionaryRules,
                                         const std::vector<LearnedCorrectionRule>& learnedRules) {
    auto candidates = PersonalizationEngine::rulesForApplication(learnedRules, std::nullopt);
    for (const auto& rule : dictionaryRules)
        candidates.push_back(rule.replacement);
    std::vector<std::string> kept;
    std::set<std::string> seen;
    for (auto& candidate : candidates) {
        if (seen.insert(text::diacriticFolded(text::caseFolded(candidate))).second)
            kept.push_back(std::move(candidate));
    }
    return kept;
}

std::vector<std::string>
SavedDictationRecovery::candidateModelIDs(const std::string& recordingModelID) const {
    const bool localOnly = services_.localOnly && services_.localOnly();
    std::vector<std::string> listed{recordingModelID};
    if (services_.fallbackModelIDs) {
        auto fallbacks = services_.fallbackModelIDs();
        listed.insert(listed.end(), fallbacks.begin(), fallbacks.end());
    }
    listed.emplace_back(onDeviceTranscriberID);

    std::set<std::string> considered;
    std::vector<std::string> candidates;
    for (const auto& id : listed) {
        if (!considered.insert(id).second)
            continue;
        const auto* model = catalog::speechModel(id);
        if (!model || model->isBenchmarkOnly)
            continue;
        if (localOnly && model->locality == Locality::cloud)
            continue;
        candidates.push_back(id);
    }
    return candidates;
}

QCoro::Task<SavedDictationRecovery::Outcome> SavedDictationRecovery::recover(RecoveryAudioItem item,
                                                                             std::stop_token token) {
    auto& store = *services_.store;
    const auto& clock = *services_.clock;

    // Nothing is opened, and no engine asked, for a recording whose tries are used up or not due.
    if (item.tries >= maximumTries)
        co_return Outcome::triesUsedUp;
    if (item.nextTryAt && *item.nextTryAt > store.now())
        co_return Outcome::notDue;

    // Read, opened, rebuilt and weighed for speech off the event loop: for a long recording that
    // is a good part of a second, which a key down meanwhile must never wait behind.
    QFuture<Prepared> preparing =
        QtConcurrent::run(storeWorkers(), [store = services_.store, item, clock = services_.clock] {
            return prepare(*store, item, clock);
        });
    Prepared prepared = co_await preparing;
    if (token.stop_requested() || liveDictation())
        co_return Outcome::cancelled;
    if (prepared.failure) {
        notice(std::string(*prepared.failure));
        co_return Outcome::unreadable;
    }
    if (!prepared.recording) // gone since the pass listed it
        co_return Outcome::gone;
    Recording recording = std::move(*prepared.recording);

    const auto candidates = candidateModelIDs(item.modelID);
    if (candidates.empty()) {
        notice(std::string(noModelNotice));
        co_return Outcome::waitingForModel;
    }

    if (recording.saved && recording.saved->cleanupLevel)
        recording.level = *recording.saved->cleanupLevel;
    recording.hints = recoveryKeyterms(recording.dictionary, recording.learned);
    if (recording.saved)
        recording.traces = recording.saved->providerTrace;
    recording.earlierTraceCount = recording.traces.size();

    // Whether an engine was run over the audio in this pass: only such a pass counts as a try.
    bool engineRan = false;
    std::optional<Doubted> doubted;
    std::vector<std::string> spent = item.spentModelIDs;
    for (const auto& modelID : candidates) {
        if (token.stop_requested() || liveDictation())
            co_return Outcome::cancelled;
        // A cloud engine that failed on this very audio in a way a retry would only repeat is
        // not paid again for it.
        if (std::find(spent.begin(), spent.end(), modelID) != spent.end())
            continue;

        std::shared_ptr<SpeechProvider> provider;
        std::exception_ptr buildFailure;
        try {
            provider = services_.providerBuilder ? services_.providerBuilder(modelID) : nullptr;
            if (!provider)
                throw WendralError::providerUnavailable(modelID);
        } catch (...) {
            buildFailure = std::current_exception();
        }
        if (buildFailure) {
            const auto* listed = catalog::speechModel(modelID);
            const Date at = store.now();
            recording.traces.push_back(makeTrace(listed ? listed->provider : "Unknown", modelID, at, at, item,
                                                 describe(buildFailure)));
            continue;
        }

        const SpeechModelDescriptor model = provider->model();
        const Date attemptStarted = store.now();
        const ContinuousInstant attemptInstant = clock.now();
        const DictationRequest request = makeRequest(recording, model);

        const ProviderAvailability availability = co_await provider->availability();
        if (availability.kind() != ProviderAvailability::Case::available) {
            std::string message = availability.kind() == ProviderAvailability::Case::requiresConfiguration
                                      ? std::string("Needs setup")
                                      : availability.reason();
            recording.traces.push_back(
                makeTrace(model.provider, model.id, attemptStarted, store.now(), item, std::move(message)));
            co_await provider->close();
            continue;
        }

        std::optional<RecoveryTranscriber::Attempt> attempt;
        std::exception_ptr failure;
        engineRan = true;
        try {
            attempt =
                co_await services_.transcriber(provider, recording.audio, request, recording.hints, token);
        } catch (...) {
            failure = std::current_exception();
        }
        if (token.stop_requested() || liveDictation() || (failure && isCancellation(failure))) {
            co_await provider->cancel();
            co_return Outcome::cancelled;
        }

        // A finish that returned is the engine's word that it heard the recording to its end:
        // one that stopped early (out of time, the end never acknowledged) fails as cut short
        // and never gets here. So the decode of the whole recording is the row's text, whatever
        // the saved row holds: that is the live partial, the same engine's guess before it had
        // heard the end, and PocketSphinx's own final decode often has fewer words than it.
        std::string transcript;
        if (!failure) {
            transcript = text::trimmed(attempt->text);
            if (transcript.empty())
                failure = std::make_exception_ptr(WendralError::emptyTranscript());
        }
        if (!failure && fewerWordsThanItsVoiceHolds(transcript, recording.spokenSeconds)) {
            // The engine may have lost this decode, the speech is still there: the next engine
            // gets its turn, and the best of the doubted decodes waits in the row meanwhile.
            recording.attemptsCost += attempt->measuredCostUSD
                                          ? *attempt->measuredCostUSD
                                          : estimatedAttemptCost(model, attemptInstant, clock, recording.audio);
            recording.traces.push_back(makeTrace(model.provider, model.id, attemptStarted, store.now(), item,
                                                 std::string(doubtedDecodeMessage)));
            if (!doubted || normalizedWords(transcript).size() > normalizedWords(doubted->transcript).size())
                doubted = Doubted{transcript, model.id, *attempt};
            co_await provider->close();
            continue;
        }
        if (failure) {
            // Failed before acceptance: what the engine billed is still spent.
            const auto reported = co_await provider->reportedCostUSD();
            recording.attemptsCost +=
                reported ? *reported : estimatedAttemptCost(model, attemptInstant, clock, recording.audio);
            const std::string description = describe(failure);
            const bool empty = isEmptyTranscript(failure);
            // Same way as last time, or no words at all: the same audio would answer the same.
            if (isCloudModel(model.id) &&
                (empty || earlierFailure(recording.traces, recording.earlierTraceCount, model.id) == description))
                spent.push_back(model.id);
            recording.traces.push_back(
                makeTrace(model.provider, model.id, attemptStarted, store.now(), item, description));
            co_await provider->cancel();
            // An engine that found no words where our own test hears no speech either was
            // right: the recording is ended rather than tried again.
            if (empty && !holdsSpeech(recording.audio)) {
                std::exception_ptr endFailure;
                try {
                    const DictationResult row = unspokenRow(recording);
                    const auto encoded = store.history().encodeDictation(row);
                    store.history().commitRecoveredDictation(item.id, row, store.now(), encoded);
                } catch (...) {
                    endFailure = std::current_exception();
                }
                if (!endFailure) {
                    historyChanged();
                    notice(std::string(noSpeechNotice));
                    co_return Outcome::noSpeech;
                }
                if (isNoLongerPending(endFailure)) {
                    try {
                        store.history().expireRecoveryAudio(store.now());
                    } catch (...) {
                    }
                    historyChanged();
                    co_return Outcome::gone;
                }
                // Not written: the recording stays, and the next try finds the same.
            }
            continue;
        }

        recording.attemptsCost += attempt->measuredCostUSD
                                      ? *attempt->measuredCostUSD
                                      : estimatedAttemptCost(model, attemptInstant, clock, recording.audio);
        recording.traces.push_back(
            makeTrace(model.provider, model.id, attemptStarted, store.now(), item, std::nullopt));

        co_await RecoveryTranscriber::letTheLoopTurn();
        const Polished polished = polish(transcript, recording, clock);
        std::exception_ptr afterAcceptance;
        if (polished.text.empty()) {
            afterAcceptance = std::make_exception_ptr(WendralError::emptyTranscript());
        } else {
            const DictationResult row = recoveredRow(recording, transcript, polished, model.id, *attempt);
            if (token.stop_requested() || liveDictation()) {
                co_await provider->cancel();
                co_return Outcome::cancelled;
            }
            try {
                const auto encoded = store.history().encodeDictation(row);
                store.history().commitRecoveredDictation(item.id, row, store.now(), encoded);
            } catch (...) {
                afterAcceptance = std::current_exception();
            }
        }
        if (afterAcceptance && isNoLongerPending(afterAcceptance)) {
            // Expired or purged while the engine ran: the sweep marks its row expired.
            try {
                store.history().expireRecoveryAudio(store.now());
            } catch (...) {
            }
            historyChanged();
            co_await provider->close();
            co_return Outcome::gone;
        }
        if (afterAcceptance) {
            recording.traces.push_back(makeTrace(model.provider, model.id, attemptStarted, store.now(), item,
                                                 describe(afterAcceptance)));
            co_await provider->cancel();
            continue;
        }

        if (!polished.appliedRuleIDs.empty()) {
            try {
                store.library().recordRuleApplications(polished.appliedRuleIDs, store.now());
            } catch (...) {
                // The recovered text is committed; a missed application count is only a statistic.
            }
        }
        historyChanged();
        notice("Recovered a saved dictation with " + model.displayName + std::string(recoveredSuffix));
        co_return Outcome::recovered;
    }

    // Every allowed engine was tried without success: keep the audio, record what it cost.
    const Decimal total =
        (recording.saved ? recording.saved->estimatedCostUSD : Decimal(0)) + recording.attemptsCost;
    // A pass that ran no engine (none available, none set up) is no try: it cost nothing.
    std::optional<RecoveryTry> tried;
    if (engineRan) {
        tried.emplace();
        tried->spentModelIDs = spent;
        if (item.tries + 1 < maximumTries)
            tried->nextTryAt = store.now() + std::chrono::duration_cast<Date::duration>(pauseAfterTry(item.tries + 1));
    }
    const bool lastTry = tried && !tried->nextTryAt;
    std::exception_ptr costFailure;
    bool textKept = false;
    try {
        const auto traces = toBytes(json::encodeToString(recording.traces, LocalStore::jsonOptions));
        std::optional<DictationResult> kept;
        // A better doubted text an earlier pass kept stays.
        const bool earlierIsBetter =
            doubted && recording.saved && recording.saved->timings.validationOutcome == doubtedOutcome &&
            normalizedWords(recording.saved->rawText).size() >= normalizedWords(doubted->transcript).size();
        if (doubted && !earlierIsBetter) {
            const Polished polished = polish(doubted->transcript, recording, clock);
            if (!polished.text.empty())
                kept = doubtedRow(recording, doubted->transcript, polished, doubted->modelID, doubted->attempt);
        }
        if (kept) {
            const auto encoded = store.history().encodeDictation(*kept);
            store.history().keepDoubtedRecovery(*kept, encoded, traces, total, item.id, store.now(), tried);
            textKept = true;
        } else {
            store.history().recordRecoveryAttemptCost(traces, total, item.sessionID, item.id, store.now(), tried);
            textKept = earlierIsBetter;
        }
    } catch (...) {
        costFailure = std::current_exception();
    }
    if (!costFailure) {
        historyChanged();
        notice(std::string(textKept ? doubtedTextKeptNotice : lastTry ? triesUsedUpNotice : stillEncryptedNotice));
        if (lastTry)
            co_return Outcome::triesUsedUp;
    } else if (isNoLongerPending(costFailure)) {
        try {
            store.history().expireRecoveryAudio(store.now());
        } catch (...) {
        }
        historyChanged();
        co_return Outcome::gone;
    } else {
        notice(std::string(costNotRecordedNotice));
        notice(std::string(stillEncryptedNotice));
    }
    co_return Outcome::keptForNextTrigger;
}

} // namespace tolvane
