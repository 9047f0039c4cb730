#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/enum.hpp>
#include <qcoro/qcorotask.h>

#include "base/Clock.h"
#include "base/Decimal.h"
#include "base/Uuid.h"
#include "base/async/TaskHandle.h"
#include "model/CapturedAudio.h"
#include "model/DictationRequest.h"
#include "model/DictationResult.h"
#include "model/DictionaryRule.h"
#include "model/LearnedCorrectionRule.h"
#include "model/SpeechProvider.h"
#include "storage/RecoveryAudioItem.h"

namespace tolvane {

class LocalStore;

// Turns saved recovery audio into finished history rows when something happened that might
// let a retry succeed (launch, wake, the network coming back, new engine availability, the
// hourly maintenance). One pass at a time; a live dictation always wins: triggers sent while
// one is live are held and a running pass is cancelled, leaving its recording untouched, and
// once no take is live or finishing the pass runs again, so what a take cut short is
// recovered in the same run, not at the next start. A pass never holds the event loop for long:
// a recording is read, opened and weighed for speech on a store worker, and sent to its engine
// a few milliseconds at a time, so a key down and its privacy precheck are heard at once.
//
// Main thread only. Made once by the dictation controller and shared, so a pass task and an
// awaited trigger keep it alive while they run.
class PersistedRecoveryCoordinator : public std::enable_shared_from_this<PersistedRecoveryCoordinator> {
public:
    // Why a pass is wanted. The kind never changes what a pass does; each kind is queued once.
    enum class Trigger { startup, wake, networkRestored, providerAvailabilityChanged, maintenance };
    BOOST_DESCRIBE_NESTED_ENUM(Trigger, startup, wake, networkRestored, providerAvailabilityChanged,
                               maintenance)

    // One successful run of one engine over a saved recording.
    struct TranscriptionAttempt {
        std::string text; // the engine's final transcript, untrimmed
        double connectMilliseconds = 0;
        double frameSendMilliseconds = 0;
        double finalizeMilliseconds = 0;
        std::optional<Decimal> measuredCostUSD; // what the engine reported, if anything
    };

    using ProviderBuilder = std::function<std::shared_ptr<SpeechProvider>(const std::string& modelID)>;
    using Transcriber = std::function<QCoro::Task<TranscriptionAttempt>(
        std::shared_ptr<SpeechProvider> provider, CapturedAudioSession audio, DictationRequest request,
        std::vector<std::string> hints, std::stop_token token)>;

    struct Services {
        std::shared_ptr<LocalStore> store;
        // Makes a fresh engine for a model identifier; may throw.
        ProviderBuilder providerBuilder;
        // Runs one engine over a recording; transcribe() on `clock` when left empty.
        Transcriber transcriber;
        // The user's current speech model followed by the fallback order, read afresh each time.
        std::function<std::vector<std::string>()> fallbackModelIDs;
        std::function<bool()> localOnly;
        std::function<bool()> liveDictationIsActive;
        // Durations and session-billed costs; the system's continuous clock when absent.
        std::shared_ptr<ContinuousClockSource> clock;
    };

    static std::shared_ptr<PersistedRecoveryCoordinator> make(Services services);
    ~PersistedRecoveryCoordinator();
    PersistedRecoveryCoordinator(const PersistedRecoveryCoordinator&) = delete;
    PersistedRecoveryCoordinator& operator=(const PersistedRecoveryCoordinator&) = delete;

    // Set by the controller after construction.
    std::function<void()> onHistoryChanged;
    std::function<void(const std::string& notice)> onNotice;

    // Asks for a pass; returns once the pass that serves it has ended, or at once while a
    // dictation is live. Never throws.
    QCoro::Task<void> trigger(Trigger trigger);
    // Drops pending triggers, cancels the running pass and returns once it has ended. What a
    // dictation held back stays held: a take's arming stops the pass this way too.
    QCoro::Task<void> stop();
    // A dictation begins: drops pending triggers and cancels the running pass without waiting;
    // what it cut short or kept from starting runs once the dictation is over.
    void yieldToDictation();
    // No take is live or finishing any more: a pass a dictation cut short or kept from starting
    // begins, on a later turn of the event loop. Nothing happens when none was.
    void dictationEnded();

    bool isPassRunning() const { return activePass_.has_value(); }
    const std::vector<Trigger>& pendingTriggers() const { return pendingTriggers_; }

    // A recording is tried by at most this many passes that run an engine over it, each after a
    // longer wait than the last (`pauseAfterTry`); then it stays encrypted until it expires.
    static constexpr int maximumTries = 5;
    // The wait before the next try once `tries` have failed: 5 minutes after the first, then
    // 20, 80 and 320 (four times longer each time), so the fifth try comes about 7 hours after
    // the first, well inside the recording's 24 hours.
    static std::chrono::minutes pauseAfterTry(int tries);
    // A recording whose text was never accepted is announced once when a pass finds it this
    // close to its expiry; the hourly maintenance pass makes sure one does.
    static constexpr std::chrono::hours expiryWarning{3};
    static constexpr std::string_view expiryNotice =
        "A saved dictation whose text was never accepted expires within 3 hours; its audio is then deleted.";

    // What one recording's turn in a pass came to.
    enum class ItemOutcome {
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

    // The per-recording work of a pass; never throws. Public for the tests of one recording.
    QCoro::Task<ItemOutcome> recoverItem(RecoveryAudioItem item, std::stop_token token);

    // Runs one engine over a saved recording, frames back to back. Stopping `token` cancels the
    // engine at once, so a blocked engine call ends with it.
    static QCoro::Task<TranscriptionAttempt> transcribe(std::shared_ptr<SpeechProvider> provider,
                                                        CapturedAudioSession audio, DictationRequest request,
                                                        std::vector<std::string> hints,
                                                        std::shared_ptr<ContinuousClockSource> clock,
                                                        std::stop_token token);

    // The recording's own model, then the user's current model and fallback order, then the
    // on-device transcriber: each once, known to the catalogue, not measurement-only, and
    // on-device while Local-only mode is on.
    std::vector<std::string> candidateModelIDs(const std::string& recordingModelID) const;
    // Learned-rule hints, then dictionary replacements; first spelling of each folded form.
    static std::vector<std::string> recoveryKeyterms(const std::vector<DictionaryRule>& dictionaryRules,
                                                     const std::vector<LearnedCorrectionRule>& learnedRules);

private:
    explicit PersistedRecoveryCoordinator(Services services);

    struct ActivePass {
        // A constructor rather than braces: GCC 12 has miscompiled aggregate initialisers in
        // coroutine bodies.
        ActivePass(Uuid passID, TaskHandle passTask) : id(passID), task(std::move(passTask)) {}
        Uuid id;
        TaskHandle task;
    };

    // Lets the event loop turn once before going on: a pass works in slices between which a key
    // down, and the privacy precheck's answers, are never kept waiting.
    static QCoro::Task<void> letTheLoopTurn();
    QCoro::Task<void> drainPendingTriggers();
    static QCoro::Task<void> resume(std::weak_ptr<PersistedRecoveryCoordinator> weak, Trigger trigger);
    static QCoro::Task<void> runPassTask(std::weak_ptr<PersistedRecoveryCoordinator> weak,
                                         std::stop_token token);
    // `triggers`: what asked for this pass, named in its log line (a start asks more than once).
    QCoro::Task<void> runPass(std::vector<Trigger> triggers, std::stop_token token);
    bool liveDictation() const;
    void notice(const std::string& text) const;
    void historyChanged() const;
    void warnBeforeExpiry(const RecoveryAudioItem& item, ItemOutcome outcome);

    Services services_;
    std::optional<ActivePass> activePass_;
    std::vector<Trigger> pendingTriggers_;
    // The trigger a dictation cut short or held back, to be served once it is over.
    std::optional<Trigger> resumeAfterDictation_;
    Trigger lastTrigger_ = Trigger::startup;
    std::set<Uuid> warnedBeforeExpiry_;

};

} // namespace tolvane
