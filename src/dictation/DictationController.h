#pragma once

#include <chrono>
#include <deque>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "base/Clock.h"
#include "base/Observed.h"
#include "base/Uuid.h"
#include "base/async/AsyncStream.h"
#include "base/async/Resolution.h"
#include "base/async/Sleep.h"
#include "base/async/TaskHandle.h"
#include "context/AccessibilityContextReader.h"
#include "context/TextInsertionService.h"
#include "dictation/DictationPermissions.h"
#include "dictation/DetachedTasks.h"
#include "dictation/DictationPreferences.h"
#include "dictation/ControllerTakeHost.h"
#include "dictation/DictationSession.h"
#include "dictation/PillProjection.h"
#include "dictation/PolishKeeper.h"
#include "dictation/ProviderSources.h"
#include "dictation/RecoveryKeeper.h"
#include "dictation/TakeHost.h"
#include "dictation/TakeNotices.h"
#include "dictation/TakeInterruptions.h"
#include "dictation/TakeOrder.h"
#include "dictation/TakePresses.h"
#include "dictation/TakeStarter.h"
#include "dictation/UsageReporter.h"
#include "model/DictationState.h"
#include "model/DictationStateMachine.h"
#include "model/LatencyRecorder.h"
#include "model/SpeechPartial.h"
#include "platform/AudioInputPort.h"
#include "platform/SecureInputProbe.h"
#include "speech/AudioCaptureService.h"

namespace tolvane {

class BrokerClient;
class KeychainError;
class DatabaseError;
struct EncodedDictation;
struct CleanupLedger;
class LocalStore;
class ObservedCorrectionStore;
class PersistedRecoveryCoordinator;
class RecoveryAudioQueue;

// Everything the controller works with, handed in by the application model (or a test).
struct DictationControllerServices {
    std::shared_ptr<DictationPreferences> preferences;
    std::shared_ptr<DictationPermissions> permissions;
    std::shared_ptr<SecureInputProbe> secureInput;
    std::shared_ptr<AudioCaptureService> audioCapture;
    // The default input's name becomes the recording's route name.
    std::shared_ptr<AudioInputPort> audioInput;
    std::shared_ptr<AccessibilityContextReader> contextReader;
    std::shared_ptr<TextInsertionService> insertion;
    std::shared_ptr<LocalStore> store;
    std::shared_ptr<SpeechProviderSource> speechFactory;
    std::shared_ptr<CleanupProviderSource> cleanupFactory;
    std::shared_ptr<BrokerClient> broker;
    std::shared_ptr<ContinuousClockSource> clock = ContinuousClockSource::system();
    std::shared_ptr<SleepSource> sleeps = SleepSource::system();
    std::shared_ptr<WallClockSource> wallClock = WallClockSource::system();
    LatencyRecorder* latency = &LatencyRecorder::shared();
};

// Runs dictations: one live at a time, from the key press to the history row, with the
// released takes still finishing beside it in the order said (TakeOrder), and the work that
// follows one (background polish, correction observation, recovery of saved audio). Each take
// is one Take from its key down: its fields, tasks and timings are its own. The controller
// keeps the live take and the pill made of it; its parts do the rest: the key's presses
// (TakePresses), a take's start (TakeStarter), its end (LiveTakeEnder), and what outlives it.
// Main thread only. Every stage is a coroutine; after each wait it re-checks that its
// dictation is still the current one and that its owner still exists (tasks hold it
// through a QPointer), and stops quietly otherwise. The destructor cancels every task.
//
// Observed fields notify through `changed(field)`; assigning a value equal to the stored one
// notifies nobody, except for the fields whose type has no equality (the callbacks, the
// session record, the privacy state, the voice-edit receipt and the rule cache).
class DictationController final : public QObject,
                                  private TakeHostOwner,
                                  private InterruptedTakeOwner,
                                  private TakeStarterOwner,
                                  private TakePressOwner,
                                  private TakeEnderOwner {
    Q_OBJECT
public:
    enum class Field {
        // A: shown to the interface
        state,
        partialText,
        elapsedSeconds,
        audioLevel,
        activeCleanupLevel,
        activeSpeechModelID,
        lastNotice,
        lastResult,
        pendingUltraPolishOffer,
        canUndoVoiceEdit,
        lastPolishRefusal,
        pendingRefusalNotice,
        awaitingPressConfirmation,
        historyPaused,
        takesNotSafe,
        // B: callbacks
        onHistoryChanged,
        onPersonalizationChanged,
        onShortcutAcknowledged,
        // D: the live take (its own bookkeeping and tasks are the take's, not observed here)
        activeSession,
        currentSessionID,
        // E: tasks
        ultraOfferExpiryTask,
        postprocessingTasks,
        correctionObservationTasks,
        // F: recovery bookkeeping
        recoveryRetryTask,
        recoveryRetryGeneration,
        recoverySessionIDsAwaitingReset,
        // G, H, I
        capturePrivacy,
        lastVoiceEditReceipt,
        ruleCache,
        ruleCacheGeneration,
    };
    Q_ENUM(Field)

    using Callback = std::function<void()>;

    explicit DictationController(DictationControllerServices services, QObject* parent = nullptr);
    ~DictationController() override;

    // ---- Entry points (main thread) ----
    // Key down of a lane. Never throws; refusals show as `lastNotice` and `state`. The checks
    // that need no wait run before this returns; the rest continues in a task.
    // With `awaitingConfirmation` the recording starts at once, but nothing the user would see
    // or hear of the press (the pill and its cue, a refusal) happens before `confirmPress`:
    // until then the press may still turn out to be the first key of a shortcut.
    void beginDictation(DictationOperation operation, std::optional<CleanupLevel> levelOverride,
                        std::optional<std::string> cleanupModelOverride, ContinuousInstant shortcutInstant,
                        bool awaitingConfirmation = false) {
        presses_.beginDictation(operation, levelOverride, std::move(cleanupModelOverride), shortcutInstant,
                                awaitingConfirmation);
    }
    // The key has been held alone long enough to be a dictation: shows what was held back.
    void confirmPress() { presses_.confirmPress(); }
    // Key release, or the 20-minute limit. A release that arrives while key down or arming
    // still waits is kept and ends the take as soon as it has started.
    void finishCapture() override { presses_.finishCapture(); }
    void cancelDictation() { presses_.cancelDictation(); }
    // A press that was not a dictation after all (the lane ended, by any means, before its
    // confirmation): the take goes without a trace: no notice, no row, no audio, no cue.
    // A take already released is left to finish.
    void discardDictation() { presses_.discardDictation(); }
    // The lane ended by another key, a click or an extra modifier after the press was
    // confirmed: the user's hands went elsewhere, so nothing is inserted, yet what was said is
    // not lost. A take that holds speech is finished and kept in History (its recording held
    // until the row is stored); one without speech ends without a trace. An unconfirmed press
    // is discarded; a take already released is left to finish.
    void endTakeWithoutInserting() { presses_.endTakeWithoutInserting(); }
    // The lane that drove the take is gone: a take still recording is ended (a confirmed one
    // finishes, an unconfirmed one is discarded), and a capture no dictation owns is stopped.
    // The owner calls this when a lane ends and periodically while a take lives.
    void endTakeWithoutLane() { presses_.endTakeWithoutLane(); }
    // Whether the microphone is recording a take right now.
    bool isCapturing() const { return presses_.isCapturing(); }
    void clearNotice();
    // The parts whose work callers reach directly: what outlives a take's polish (the Ultra
    // offer, the undo of a voice edit, the rule cache); sleep, sign-out and quit; what dictations
    // left that the store could not take yet, and the recovery of saved audio.
    PolishKeeper& polish() { return polish_; }
    const PolishKeeper& polish() const { return polish_; }
    TakeInterruptions& interruptions() { return interruptions_; }
    const TakeInterruptions& interruptions() const { return interruptions_; }
    RecoveryKeeper& recovery() { return recovery_; }
    const RecoveryKeeper& recovery() const { return recovery_; }
    QCoro::Task<void> showPolishHeldBack(CleanupLevel level) { return ender_.showPolishHeldBack(level); }

    // ---- Observed state ----
    const DictationState& state() const { return state_; }
    // Whether the state's failure is a press refused before anything was attempted (a secure
    // field, a missing permission, an excluded program, a microphone that did not open).
    bool startRefused() const { return told_ && toldRefusal_ && state_ == *told_; }
    // Moves the pill the projection refused since the controller was made (PillProjection.h):
    // each is logged; the tests count them.
    int pillRefusals() const { return pillRefusals_; }
    // What the live take shows; nothing while no take is live.
    const std::string& partialText() const;
    double elapsedSeconds() const { return liveTake_ ? liveTake_->display().elapsedSeconds : 0; }
    double audioLevel() const { return liveTake_ ? liveTake_->display().audioLevel : 0; }
    const std::optional<CleanupLevel>& activeCleanupLevel() const;
    const std::optional<std::string>& activeSpeechModelID() const;
    const std::optional<std::string>& lastNotice() const { return notices_.lastNotice(); }
    const std::optional<DictationResult>& lastResult() const { return lastResult_; }
    bool awaitingPressConfirmation() const { return presses_.awaitingConfirmation(); }
    // True while dictations the database refused (busy, full or damaged) wait in memory,
    // sealed, for it to take them again: History is paused, not the dictation.
    bool historyPaused() const { return historyPaused_; }
    // While takes cannot be put on disk (the take folder refuses to be written): the sentence
    // that says so, from the first take it refused until one is on disk again.
    const std::optional<std::string>& takesNotSafe() const { return notices_.takesNotSafe(); }
    // A take's journal was made (takes are safe on disk again), or the user closed the notice
    // (the next take the folder refuses says it again).
    void clearTakesNotSafe() { notices_.clearTakesNotSafe(); }
    // The live take once arming has built its record.
    std::shared_ptr<Take> activeSession() const override;
    // The live take's id once the privacy check has let it record.
    std::optional<Uuid> currentSessionID() const override;
    // The live take's: none while no take is live.
    const CapturePrivacyState& capturePrivacy() const override;
    // Whether a take is live and at work, from its arming to its insertion, as the pill makes it
    // from the live take.
    bool isLive() const override;

    void setOnHistoryChanged(Callback callback);
    void setOnPersonalizationChanged(Callback callback);
    void setOnShortcutAcknowledged(Callback callback);

    // ---- Shared by the stages ----
    bool isCurrentSession(const Take& session) const override;
    // The text a user reads for any error; a cancellation gives "".
    static std::string errorText(const std::exception_ptr& error) { return takeErrorText(error); }
    QCoro::Task<void> tearDownSession(std::optional<Uuid> sessionID) { return ender_.tearDownSession(sessionID); }
    void releaseInsertionReceipt(Uuid sessionID) override { ender_.releaseInsertionReceipt(sessionID); }
    // The live take's polish tokens stand in when `cleanupUsage` is none.
    void reportUsage(const DictationResult& record, UsageReporter::CleanupUsage cleanupUsage) override;
    // `take` reports what it is doing now: the pill is made anew from the live take. False when
    // the pill no longer shows the take at work, so its finish is not begun again.
    bool followTake(const Take& take);
    // The pill made anew from what it shows (PillProjection.h): the one writer of `state`. Each
    // move it makes is one the state machine's table accepts; a move the table refuses is logged
    // and counted, and leaves the pill as it was while the take goes on.
    void showPill() override;
    // The live take's activity, unless it is handed over or its press not yet let through, and
    // what the controller holds up of its own.
    PillFacts pillFacts() const;
    // What the controller holds up in the pill of its own (how the live take ended, a press it
    // refused, a polish held back), then the pill made anew; none gives the pill back to the take.
    void tell(std::optional<DictationState> told, bool refusal = false) override;
    // The pill's one reset: a press while the live take finishes hands that take over, and the
    // pill, idle at once, is the next take's.
    void resetPillForHandOver() override;
    // Screens and tray tests show a state with no take behind it; the program never calls it.
    void showStateForTests(DictationState value);

signals:
    void changed(DictationController::Field field);
    // A press was refused without moving `state` (the last take is still finishing), so the
    // pill, which follows `state`, must be told to show `message`.
    void pressRefused(const QString& message);
    // The text reached the field by a paste nobody could see land: said where the user looks.
    void insertionNoted(const QString& message);
    // A confirmed take ended without its text in the field (the insertion failed or was
    // refused, the text waits on the clipboard, or a chord kept it in History): `message`,
    // the notice's own sentence, is said where the user looks too.
    void takeNotInserted(const QString& message);
    // Where takes wait, when the user is to know it: said in the pill once per run for each kind.
    void takesNotSafeNoted(const QString& message);

private:
    // ---- What the parts ask of the controller itself ----
    void acknowledgeShortcut() override { presses_.acknowledgeShortcut(); }
    void refuseOrDefer(const std::exception_ptr& error) override { presses_.refuseOrDefer(error); }
    void refusePrivacyCheck(const std::exception_ptr& refusal) override { presses_.refusePrivacyCheck(refusal); }
    void refuseCapture(const std::exception_ptr& refusal) override { presses_.refuseCapture(refusal); }
    const DictationState& pillState() const override { return state_; }
    void liveTakeIdentified() override { emit changed(Field::currentSessionID); }
    void liveTakeArmed() override { emit changed(Field::activeSession); }
    void pressConfirmationChanged() override { emit changed(Field::awaitingPressConfirmation); }
    void shortcutAcknowledged() override {
        if (onShortcutAcknowledged_)
            onShortcutAcknowledged_();
    }
    void sayPressRefused(const QString& message) override { emit pressRefused(message); }
    std::uint64_t pressGeneration() const override { return presses_.pressGeneration(); }
    bool pressAwaitingStop() const override { return presses_.pressAwaitingStop(); }
    void letKeyGo() override { presses_.letKeyGo(); }
    // The live take, or one handed over that is still finishing.
    bool ownsTake(const Take& session) const override;
    void setLiveTake(std::shared_ptr<Take> take) override;
    void setCapturePrivacy(CapturePrivacyState::Disposition disposition) override;
    bool takeActivityChanged(const Take& take) override { return followTake(take); }
    void tearDownLiveTake(const Uuid& sessionID) override { ender_.tearDownNow(sessionID); }
    QCoro::Task<void> failLiveTake(std::exception_ptr error, Uuid sessionID) override {
        return ender_.failLive(std::move(error), sessionID);
    }
    void showSpeechModel(const std::string& modelID) override { setActiveSpeechModelID(modelID); }
    void showLastResult(const DictationResult& row) override { setLastResult(row); }
    void beginPressAwaitingStop() override {
        if (presses_.pressAwaitingStop())
            presses_.startPressAwaitingStop();
    }
    QCoro::Task<void> showFailureThenTearDown(std::string message, Uuid sessionID) override {
        return ender_.showFailureThenTearDown(std::move(message), sessionID);
    }
    void liveTakeLanded(const Uuid& sessionID) override { ender_.liveTakeLanded(sessionID); }
    void cancelSessionTasks() override { ender_.cancelSessionTasks(); }
    // Starts a task that outlives no controller: kept until it ends, cancelled by the destructor.
    void startDetached(std::string name, TaskHandle::Body body) { detachedTasks_.start(std::move(name), std::move(body)); }

    // ---- Observed setters ----
    template <Notify when = Notify::whenChanged, class T, class U> void assign(Field field, T& slot, U&& value) {
        assignObserved<when>(slot, std::forward<U>(value), [&] { emit changed(field); });
    }

public:
    void setPartialText(std::string value) override;
    void setLastNotice(std::optional<std::string> value) { notices_.setLastNotice(std::move(value)); }
    void setHistoryPaused(bool value) { assign(Field::historyPaused, historyPaused_, value); }
    // A text left on the clipboard that its target pasted after all.
    void noteLatePaste(Uuid sessionID, InsertionOutcome outcome);
    void setLastResult(std::optional<DictationResult> value) { assign(Field::lastResult, lastResult_, std::move(value)); }
    void setActiveSpeechModelID(std::optional<std::string> value) override;
    void setActiveCleanupLevel(std::optional<CleanupLevel> value) override;
    void setElapsedSeconds(double value) override;
    void setAudioLevel(double value) override;
    void notifyHistoryChanged() const override {
        if (onHistoryChanged_)
            onHistoryChanged_();
    }
    void notifyPersonalizationChanged() const {
        if (onPersonalizationChanged_)
            onPersonalizationChanged_();
    }
    const DictationControllerServices& services() const { return services_; }

private:
    DictationControllerServices services_;

    // A: shown to the interface
    DictationState state_;
    std::optional<DictationResult> lastResult_;
    bool historyPaused_ = false;
    // What the controller holds up in the pill of its own, and whether it is a refused press's.
    std::optional<DictationState> told_;
    bool toldRefusal_ = false;
    int pillRefusals_ = 0;

    // B: callbacks
    Callback onHistoryChanged_;
    Callback onPersonalizationChanged_;
    Callback onShortcutAcknowledged_;

    DictationStateMachine stateMachine_;

    // D: the takes
    // The live take, from key down (before its record is armed) until it ends or is handed
    // over; its own fields hold everything of it, the screens read them through the accessors.
    std::shared_ptr<Take> liveTake_;
    // What a take's own steps reach of the program; lent to them weakly, let go first when the
    // controller goes.
    std::shared_ptr<TakeHost> takeHost_;

    // E: tasks
    // The takes released and handed over, finishing beside the live one, in the order said.
    TakeOrder finishingTakes_;
    // Short tasks nobody else keeps (cancel, delayed reset, failure display), so the
    // destructor can stop them.
    DetachedTasks detachedTasks_;
    UsageReporter usage_;

    // ---- polish road ----
    // A take's own polish is its TakePolish (TakeCleanup.cpp, TakeBackgroundPolish.cpp,
    // TakeVoiceEdit.cpp; the polish before its text goes in, TakeLanding.cpp). What outlives
    // one take is kept in the PolishKeeper and reached through the host's TakePolishPort.
    PolishKeeper polish_;
    PolishKeeper::Ties polishTies();
    // What the user is told of takes (TakeNotices.h).
    TakeNotices notices_;
    TakeNotices::Ties noticeTies();
    // The take's start, from the press let through to its speech connection (TakeStarter.h).
    TakeStarter starter_;
    // How the live take ends (LiveTakeEnder.h), and the dictation key's presses (TakePresses.h).
    LiveTakeEnder ender_;
    TakePresses presses_;

public:
    // Makes the Ultra offer for a session as a finished background polish does. Public for
    // the offer's unit tests: no road reaches the offer with the levels the model hands out.
    void offerUltraPolish(Take& session, std::string text) {
        session.offerUltraPolish(*takeHost_, std::move(text));
    }

private:
    // ---- end polish road ----

public:
    // Ends a dictation that failed after the release, by the take's own failure road
    // (TakeEnding::failLive). Kept for the tests, which fail a take from outside.
    QCoro::Task<void> handleSessionFailure(std::shared_ptr<Take> session, std::exception_ptr error);

private:
    TakeInterruptions interruptions_;
    // The rest of what sleep, sign-out and quit ask of the controller itself.
    std::shared_ptr<Take> liveTake() const override { return liveTake_; }
    void forgetPressAwaitingStop() override { presses_.forgetPressAwaitingStop(); }
    void tearDownLive(std::optional<Uuid> sessionID) override { ender_.tearDownNow(sessionID); }
    void showLiveFailure(const std::string& message) override { tell(DictationState::failed(message)); }
    std::shared_ptr<TakeHost> takeHost() const override { return takeHost_; }
    // Last, so that it goes first: a recovery pass holds its coordinator while it runs, and
    // stops when the controller goes.
    RecoveryKeeper recovery_;
    RecoveryKeeper::Ties recoveryTies();

    // ---- end interruption and recovery ----
};

} // namespace tolvane
