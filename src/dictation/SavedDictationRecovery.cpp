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
#include "dictation/SavedRecording.h"
#include "model/ModelCatalog.h"
#include "model/WendralError.h"
#include "model/WordErrorRate.h"
#include "polish/PersonalizationEngine.h"
#include "storage/LocalStore.h"
#include "storage/RecoveryCommitError.h"
#include "storage/StoreWorkers.h"

namespace tolvane {

namespace {

constexpr std::string_view onDeviceTranscriberID = "apple.speech-transcriber";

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

// A decode every engine gave with fewer words than the speech holds: the best of them.
struct Doubted {
    std::string transcript;
    std::string modelID;
    RecoveryTranscriber::Attempt attempt;
};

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
    QFuture<SavedRecording::Read> preparing =
        QtConcurrent::run(storeWorkers(), [store = services_.store, item, clock = services_.clock] {
            return SavedRecording::read(*store, item, clock);
        });
    SavedRecording::Read prepared = co_await preparing;
    if (token.stop_requested() || liveDictation())
        co_return Outcome::cancelled;
    if (prepared.failure) {
        notice(std::string(*prepared.failure));
        co_return Outcome::unreadable;
    }
    if (!prepared.recording) // gone since the pass listed it
        co_return Outcome::gone;
    SavedRecording recording = std::move(*prepared.recording);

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
            recording.traces.push_back(recording.trace(listed ? listed->provider : "Unknown", modelID, at, at,
                                                 describe(buildFailure)));
            continue;
        }

        const SpeechModelDescriptor model = provider->model();
        const Date attemptStarted = store.now();
        const ContinuousInstant attemptInstant = clock.now();
        const DictationRequest request = recording.request(model);

        const ProviderAvailability availability = co_await provider->availability();
        if (availability.kind() != ProviderAvailability::Case::available) {
            std::string message = availability.kind() == ProviderAvailability::Case::requiresConfiguration
                                      ? std::string("Needs setup")
                                      : availability.reason();
            recording.traces.push_back(
                recording.trace(model.provider, model.id, attemptStarted, store.now(), std::move(message)));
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
            recording.traces.push_back(recording.trace(model.provider, model.id, attemptStarted, store.now(),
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
                recording.trace(model.provider, model.id, attemptStarted, store.now(), description));
            co_await provider->cancel();
            // An engine that found no words where our own test hears no speech either was
            // right: the recording is ended rather than tried again.
            if (empty && !holdsSpeech(recording.audio)) {
                std::exception_ptr endFailure;
                try {
                    const DictationResult row = recording.unspokenRow();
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
            recording.trace(model.provider, model.id, attemptStarted, store.now(), std::nullopt));

        co_await RecoveryTranscriber::letTheLoopTurn();
        const SavedRecording::Polished polished = recording.polish(transcript, clock);
        std::exception_ptr afterAcceptance;
        if (polished.text.empty()) {
            afterAcceptance = std::make_exception_ptr(WendralError::emptyTranscript());
        } else {
            const DictationResult row = recording.recoveredRow(transcript, polished, model.id, *attempt);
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
            recording.traces.push_back(recording.trace(model.provider, model.id, attemptStarted, store.now(),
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
            doubted && recording.saved &&
            recording.saved->timings.validationOutcome == SavedRecording::doubtedOutcome &&
            normalizedWords(recording.saved->rawText).size() >= normalizedWords(doubted->transcript).size();
        if (doubted && !earlierIsBetter) {
            const SavedRecording::Polished polished = recording.polish(doubted->transcript, clock);
            if (!polished.text.empty())
                kept = recording.doubtedRow(doubted->transcript, polished, doubted->modelID, doubted->attempt);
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
