#include "dictation/LiveTakeEnder.h"

#include <utility>

#include "base/async/Cancellation.h"
#include "context/TextInsertionService.h"
#include "dictation/DetachedTasks.h"
#include "dictation/DictationOutcomeLog.h"
#include "dictation/DictationPreferences.h"
#include "dictation/PolishKeeper.h"
#include "dictation/RecoveryKeeper.h"
#include "dictation/Take.h"
#include "dictation/TakeHost.h"
#include "dictation/TakeNotices.h"
#include "dictation/TakeOrder.h"
#include "dictation/TakeStarter.h"
#include "model/ModelCatalog.h"
#include "speech/AudioCaptureService.h"

namespace tolvane {

namespace {

// What a cancel and a silent discard both do before they tell anyone: the take lets go of its
// receipt, its capture and its engine. Before arming there is no take of its own yet, and only
// the capture to let go.
QCoro::Task<void> letTakeGo(std::weak_ptr<TakeHost> host, std::optional<Uuid> sessionID,
                            std::shared_ptr<Take> take) {
    if (take) {
        co_await take->ends().letGo(std::move(host));
        co_return;
    }
    std::shared_ptr<TakeMicrophone> capture;
    if (const std::shared_ptr<TakeHost> told = host.lock()) {
        if (sessionID)
            told->releaseInsertionReceipt(*sessionID);
        capture = told->tools().audioCapture;
    }
    if (capture)
        co_await capture->discardCapture();
}

QCoro::Task<void> showHeldBackNow(QPointer<LiveTakeEnder> self, CleanupLevel level) {
    if (self)
        co_await self->showPolishHeldBack(level);
}

} // namespace

LiveTakeEnder::LiveTakeEnder(Parts parts, TakeEnderOwner& owner, TakeStarter& starter, TakeNotices& notices,
                             RecoveryKeeper& recovery, PolishKeeper& polish, TakeOrder& finishingTakes,
                             DetachedTasks& detached)
    : parts_(std::move(parts)), owner_(owner), starter_(starter), notices_(notices), recovery_(recovery),
      polish_(polish), finishingTakes_(finishingTakes), detached_(detached) {}

void LiveTakeEnder::cancelSessionTasks() {
    // Key down's own wait (secure input, the privacy check) ends with the dictation too, so a
    // cancel in that moment cannot be followed by a capture nobody will stop.
    starter_.stop();
    if (const std::shared_ptr<Take> live = owner_.liveTake())
        live->stopTasks();
}

void LiveTakeEnder::resetSessionFields(bool cancelTasks) {
    const std::shared_ptr<Take> live = owner_.activeSession();
    const std::shared_ptr<Take> slot = owner_.liveTake();
    const std::optional<std::string> shownModel = slot ? slot->display().activeSpeechModelID : std::nullopt;
    logLiveOutcome(live.get(), owner_.currentSessionID(), owner_.pillState(), *parts_.clock,
                   shownModel.value_or(parts_.preferences->speechModelID()));
    // The last take ended before its recording came off the microphone: the press that waited
    // for it begins now.
    owner_.beginPressAwaitingStop();
    // Whatever it wrote has gone in: no later take waits for it any more.
    if (std::shared_ptr<Take> session = owner_.activeSession())
        session->ends().passInsertionTurn();
    clearLiveSessionFields(cancelTasks);
}

void LiveTakeEnder::clearLiveSessionFields(bool cancelTasks) {
    owner_.letKeyGo();
    if (const std::shared_ptr<Take> live = owner_.liveTake(); !cancelTasks && live)
        live->ends().stopDisplayTasks();
    owner_.setLiveTake(nullptr);
}

void LiveTakeEnder::releaseInsertionReceipt(Uuid sessionID) {
    if (parts_.insertion)
        parts_.insertion->releaseReceipt(sessionID);
}

void LiveTakeEnder::cancel() {
    const std::optional<Uuid> sessionID = owner_.currentSessionID();
    std::shared_ptr<Take> session = owner_.activeSession();
    cancelSessionTasks();
    if (const std::shared_ptr<Take> live = owner_.liveTake())
        live->ends().dropOnCancel();
    // Cancelled: nothing of it may come back at the next start, whatever happens meanwhile.
    if (sessionID)
        TakeOnDisk::decided(*sessionID);
    QPointer<LiveTakeEnder> self(this);
    const std::uint64_t press = owner_.pressGeneration();
    detached_.start("cancel", [self, sessionID, session, press](std::stop_token token) {
        return runCancel(self, sessionID, session, press, token);
    });
}

QCoro::Task<void> LiveTakeEnder::runCancel(QPointer<LiveTakeEnder> self, std::optional<Uuid> sessionID,
                                           std::shared_ptr<Take> session, std::uint64_t press,
                                           std::stop_token token) {
    if (!self)
        co_return;
    co_await letTakeGo(self->owner_.takeHost(), sessionID, session);
    if (!self || self->owner_.currentSessionID() != sessionID || self->owner_.pressGeneration() != press)
        co_return;
    if (self->owner_.isLive())
        self->owner_.tell(DictationState::canceled(), false);
    self->notices_.setLastNotice("Dictation canceled.");
    // A press made while the take was let go begins now: the display gives way to it at once.
    if (self->owner_.pressAwaitingStop()) {
        self->tearDownNow(sessionID);
        co_return;
    }
    std::shared_ptr<SleepSource> sleeps = self->parts_.sleeps;
    try {
        co_await sleeps->sleepFor(std::chrono::milliseconds(500), token);
    } catch (const std::exception&) {
        // The teardown follows an interrupted wait as well.
    }
    // A press during the display has ended it and begun a take of its own.
    if (self && self->owner_.pressGeneration() == press)
        self->tearDownNow(sessionID);
}

void LiveTakeEnder::discard() {
    const std::optional<Uuid> sessionID = owner_.currentSessionID();
    std::shared_ptr<Take> session = owner_.activeSession();
    if (const std::shared_ptr<Take> live = owner_.liveTake())
        live->ends().dropOnDiscard();
    cancelSessionTasks();
    // Nothing of the take may be kept, so the privacy state says so until it is gone.
    if (sessionID) {
        TakeOnDisk::decided(*sessionID);
        owner_.setCapturePrivacy(CapturePrivacyState::Disposition::discard);
    }
    QPointer<LiveTakeEnder> self(this);
    const std::uint64_t press = owner_.pressGeneration();
    detached_.start("discard", [self, sessionID, session, press](std::stop_token) {
        return runDiscard(self, sessionID, session, press);
    });
}

QCoro::Task<void> LiveTakeEnder::runDiscard(QPointer<LiveTakeEnder> self, std::optional<Uuid> sessionID,
                                            std::shared_ptr<Take> session, std::uint64_t press) {
    if (!self)
        co_return;
    co_await letTakeGo(self->owner_.takeHost(), sessionID, session);
    // Straight back to idle: no "canceled" display, no notice, no cue. A press that came
    // since is not this one's to end.
    if (self && self->owner_.currentSessionID() == sessionID && self->owner_.pressGeneration() == press)
        co_await self->tearDownSession(sessionID);
}

QCoro::Task<void> LiveTakeEnder::tearDownSession(std::optional<Uuid> sessionID) {
    tearDownNow(sessionID);
    co_return;
}

void LiveTakeEnder::tearDownNow(std::optional<Uuid> sessionID) {
    if (sessionID && owner_.currentSessionID() != sessionID)
        return;
    std::optional<Uuid> ended;
    if (std::shared_ptr<Take> session = owner_.activeSession())
        ended = session->sessionID();
    cancelSessionTasks();
    resetSessionFields(true);
    if (ended)
        releaseInsertionReceipt(*ended);
    owner_.tell(std::nullopt, false);
    // Idle already (a press refused before its take showed): a recovery it held back runs all
    // the same.
    recovery_.resumeAfterDictation();
}

void LiveTakeEnder::handOff() {
    std::shared_ptr<Take> session = owner_.activeSession();
    // Its finalization goes on as it is: only the controller's live take is let go, and its
    // outcome is logged when it ends.
    finishingTakes_.handOver(session);
    clearLiveSessionFields(false);
    owner_.resetPillForHandOver();
}

void LiveTakeEnder::refuseStart(const std::exception_ptr& error) {
    const std::string message = takeErrorText(error);
    const std::shared_ptr<Take> slot = owner_.liveTake();
    const std::optional<std::string> shownModel = slot ? slot->display().activeSpeechModelID : std::nullopt;
    logRefusedStart(error, owner_.currentSessionID(), shownModel.value_or(parts_.preferences->speechModelID()));
    notices_.setLastNotice(message);
    owner_.tell(DictationState::failed(message), true);
    QPointer<LiveTakeEnder> self(this);
    const std::uint64_t press = owner_.pressGeneration();
    detached_.start("refused start",
                    [self, press](std::stop_token token) { return delayedReset(self, press, token); });
}

QCoro::Task<void> LiveTakeEnder::delayedReset(QPointer<LiveTakeEnder> self, std::uint64_t press,
                                              std::stop_token token) {
    if (!self)
        co_return;
    std::shared_ptr<SleepSource> sleeps = self->parts_.sleeps;
    try {
        co_await sleeps->sleepFor(std::chrono::milliseconds(900), token);
    } catch (const std::exception&) {
        // The reset follows an interrupted wait as well.
    }
    // A press during the refusal's display has ended it and begun a take of its own.
    if (self && self->owner_.pressGeneration() == press)
        self->tearDownNow(std::nullopt);
}

void LiveTakeEnder::liveTakeLanded(const Uuid& sessionID) {
    if (owner_.currentSessionID() != sessionID)
        return;
    resetSessionFields(false);
    owner_.tell(std::nullopt, false);
    if (auto refusal = polish_.pendingRefusalNotice()) {
        polish_.setPendingRefusalNotice(std::nullopt);
        // Shown at once, so a refusal never waits for the next dictation to surface.
        startPolishHeldBack(refusal->level);
    }
}

QCoro::Task<void> LiveTakeEnder::failLive(std::exception_ptr error, Uuid sessionID) {
    if (owner_.currentSessionID() != sessionID)
        co_return;
    if (owner_.activeSession() && owner_.activeSession()->terminating())
        co_return;
    // A take past failing (its text landed, or its recording kept for recovery) ends as it is.
    if (const std::shared_ptr<Take> live = owner_.liveTake(); live && !live->fail())
        co_return;
    QPointer<LiveTakeEnder> self(this);
    std::shared_ptr<AudioCaptureService> capture = parts_.audioCapture;
    std::optional<CapturedAudioSession> audio = co_await capture->stopCapture();
    if (!self)
        co_return;
    // Released while its engine was still on its way: the release took the recording already.
    if ((!audio || audio->frames.empty()) && owner_.activeSession())
        if (std::optional<CapturedAudioSession> taken = owner_.activeSession()->ends().takeRecordingBack())
            audio = std::move(taken);
    const std::string text = takeErrorText(error);
    const bool hasFrames = audio && !audio->frames.empty();

    if (!hasFrames || TakeStarter::isPrivacyRefusal(error)) {
        // Nothing worth keeping, or a recording the user did not mean to make of a private field.
        TakeOnDisk::decided(sessionID);
        co_await capture->discardCapture();
        if (!self)
            co_return;
        notices_.setLastNotice(text);
        if (std::shared_ptr<Take> session = owner_.activeSession(); session && !hasFrames)
            co_await session->ends().cancelEngine();
    } else if (std::shared_ptr<Take> session = owner_.activeSession()) {
        // The failure path secures the recording first and then lets the engine go.
        co_await session->ends().failLive(owner_.takeHost(), error, std::move(audio));
        co_return;
    } else {
        const auto* selected = catalog::speechModel(parts_.preferences->speechModelID());
        const std::string modelID = selected ? selected->id : catalog::productionSpeechModels().front().id;
        const bool saved = recovery_.saveRecoveryAudio(*audio, modelID);
        notices_.setLastNotice(text + (saved ? " Encrypted recovery audio was saved on this computer and expires in 24 hours."
                                             : " The audio is still held in memory and encrypted saving will retry "
                                               "automatically."));
        co_await capture->discardCapture();
        if (std::shared_ptr<Take> session = self ? self->owner_.activeSession() : nullptr)
            co_await session->ends().cancelEngine();
    }
    if (self)
        co_await self->showFailureThenTearDown(text, sessionID);
}

QCoro::Task<void> LiveTakeEnder::showFailureThenTearDown(std::string message, Uuid sessionID) {
    if (owner_.currentSessionID() != sessionID)
        co_return;
    owner_.tell(DictationState::failed(message), false);
    // A press made while the take was let go begins now: the display gives way to it at once.
    if (owner_.pressAwaitingStop()) {
        tearDownNow(sessionID);
        co_return;
    }
    QPointer<LiveTakeEnder> self(this);
    std::shared_ptr<SleepSource> sleeps = parts_.sleeps;
    try {
        co_await sleeps->sleepFor(std::chrono::milliseconds(900), std::stop_token());
    } catch (const std::exception&) {
        // A cut-short display still ends in the teardown.
    }
    if (self)
        co_await self->tearDownSession(sessionID);
}

void LiveTakeEnder::startPolishHeldBack(CleanupLevel level) {
    QPointer<LiveTakeEnder> self(this);
    detached_.start("polish held back", [self, level](std::stop_token) { return showHeldBackNow(self, level); });
}

QCoro::Task<void> LiveTakeEnder::showPolishHeldBack(CleanupLevel level) {
    if (owner_.pillState().kind() != DictationState::Case::idle)
        co_return;
    owner_.tell(DictationState::polishHeldBack(std::string(displayName(level))), false);
    if (owner_.pillState().kind() != DictationState::Case::polishHeldBack)
        co_return;
    QPointer<LiveTakeEnder> self(this);
    const std::uint64_t press = owner_.pressGeneration();
    std::shared_ptr<SleepSource> sleeps = parts_.sleeps;
    try {
        co_await sleeps->sleepFor(std::chrono::milliseconds(2200), std::stop_token());
    } catch (const std::exception&) {
        // An interrupted wait ends the display just the same.
    }
    // A press during the display has ended it; a later display is its own.
    if (!self || self->owner_.pillState().kind() != DictationState::Case::polishHeldBack ||
        self->owner_.pressGeneration() != press)
        co_return;
    self->owner_.tell(std::nullopt, false);
}

} // namespace tolvane
