#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "base/Clock.h"
#include "dictation/RecoveryTranscriber.h"
#include "model/CapturedAudio.h"
#include "model/DictationRequest.h"
#include "model/DictionaryRule.h"
#include "model/LearnedCorrectionRule.h"
#include "model/SpeechProvider.h"
#include "storage/RecoveryAudioItem.h"

namespace tolvane {

class LocalStore;

// One saved recording's turn in a recovery pass: its sealed audio opened and rebuilt off the
// event loop, the allowed engines tried one after another, and the first usable transcript
// committed, polished by rules only, in place of the failed History row. A recording no engine
// could recover keeps its audio, encrypted, for a later try, at most `maximumTries` times; a
// decode with far fewer words than the recording's speech is kept in the row only as a doubt.
// `PersistedRecoveryCoordinator` decides when passes run and hands each recording here.
//
// Main thread only; never throws.
class SavedDictationRecovery {
public:
    using ProviderBuilder = std::function<std::shared_ptr<SpeechProvider>(const std::string& modelID)>;
    using Transcriber = std::function<QCoro::Task<RecoveryTranscriber::Attempt>(
        std::shared_ptr<SpeechProvider> provider, CapturedAudioSession audio, DictationRequest request,
        std::vector<std::string> hints, std::stop_token token)>;

    struct Services {
        std::shared_ptr<LocalStore> store;
        // Makes a fresh engine for a model identifier; may throw.
        ProviderBuilder providerBuilder;
        // Runs one engine over a recording; RecoveryTranscriber::transcribe on `clock` when left empty.
        Transcriber transcriber;
        // The user's current speech model followed by the fallback order, read afresh each time.
        std::function<std::vector<std::string>()> fallbackModelIDs;
        std::function<bool()> localOnly;
        std::function<bool()> liveDictationIsActive;
        // Durations and session-billed costs; the system's continuous clock when absent.
        std::shared_ptr<ContinuousClockSource> clock;
    };

    // What one recording's turn came to.
    enum class Outcome {
        recovered,          // its text is in History, not inserted; the audio is gone
        keptForNextTrigger, // every allowed engine failed; the audio stays encrypted
        notDue,             // its next try is later; untouched
        triesUsedUp,        // every try failed; the audio stays encrypted until it expires
        noSpeech,           // it holds no speech: its row says so and the audio is gone
        waitingForModel,    // no allowed engine; the audio stays encrypted
        unreadable,         // its data could not be opened or rebuilt; the audio stays encrypted
        gone,               // expired or removed meanwhile
        cancelled,          // a dictation or a stop came first; the audio stays encrypted
    };

    // A recording is tried by at most this many passes that run an engine over it, each after a
    // longer wait than the last (`pauseAfterTry`); then it stays encrypted until it expires.
    static constexpr int maximumTries = 5;
    // The wait before the next try once `tries` have failed: 5 minutes after the first, then
    // 20, 80 and 320 (four times longer each time), so the fifth try comes about 7 hours after
    // the first, well inside the recording's 24 hours.
    static std::chrono::minutes pauseAfterTry(int tries);

    // `onNotice` takes the texts the user is told; `onHistoryChanged` is called whenever a row changed.
    SavedDictationRecovery(Services services, std::function<void(const std::string&)> onNotice,
                           std::function<void()> onHistoryChanged);

    const Services& services() const { return services_; }

    // The recording's turn. Its caller keeps this object alive until the task ends.
    QCoro::Task<Outcome> recover(RecoveryAudioItem item, std::stop_token token);

    // The recording's own model, then the user's current model and fallback order, then the
    // on-device transcriber: each once, known to the catalogue, not measurement-only, and
    // on-device while Local-only mode is on.
    std::vector<std::string> candidateModelIDs(const std::string& recordingModelID) const;
    // Learned-rule hints, then dictionary replacements; first spelling of each folded form.
    static std::vector<std::string> recoveryKeyterms(const std::vector<DictionaryRule>& dictionaryRules,
                                                     const std::vector<LearnedCorrectionRule>& learnedRules);

private:
    bool liveDictation() const;
    void notice(const std::string& text) const;
    void historyChanged() const;

    Services services_;
    std::function<void(const std::string&)> notice_;
    std::function<void()> historyChanged_;
};

} // namespace tolvane
