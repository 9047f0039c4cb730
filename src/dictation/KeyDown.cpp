#include "dictation/DictationController.h"

#include <algorithm>
#include <cmath>

#include "base/async/Cancellation.h"
#include "dictation/DictationOutcomeLog.h"
#include "model/ModelCatalog.h"
#include "model/WendralError.h"

namespace tolvane {

namespace {

constexpr const char* securingNotice =
    "Tolvane is still securing your previous dictation. New recording is paused so no audio can accumulate only "
    "in memory.";

QCoro::Task<void> frameArrived(std::shared_ptr<StreamingProviderSession> pipeline,
                               QPointer<DictationController> self, Uuid sessionID, ContinuousInstant shortcutInstant,
                               CapturedAudioFrame frame) {
    DictationController::handleCapturedFrameStep(pipeline, self, sessionID, shortcutInstant, std::move(frame));
    co_return;
}

QCoro::Task<void> captureFailed(QPointer<DictationController> self, Uuid sessionID, std::exception_ptr error) {
    if (self)
        self->handleCaptureFailureStep(sessionID, error);
    co_return;
}

// The capture's own refusal, or any other failure in its words.
std::exception_ptr asCaptureRefusal(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const WendralError&) {
        return failure;
    } catch (const std::exception& error) {
        return std::make_exception_ptr(WendralError::audioCaptureFailed(userMessageOf(error)));
    } catch (...) {
        return std::make_exception_ptr(WendralError::audioCaptureFailed("An unknown error"));
    }
}

} // namespace

void DictationController::beginDictation(DictationOperation operation,
                                         std::optional<CleanupLevel> levelOverride,
                                         std::optional<std::string> cleanupModelOverride,
                                         ContinuousInstant shortcutInstant, bool awaitingConfirmation) {
    const ContinuousInstant entry = services_.clock->now();
    // The last take is released and off the microphone, and only its finish is owed: that
    // finishes beside this take rather than hold it up, as do the takes before it.
    if (canHandOffTake()) {
        handOffTake();
    } else if (handOffAwaitsCaptureStop() || liveTakeEnding()) {
        // Released a moment ago, its recording is still coming off the microphone, or a cancel
        // or a failure is still letting it go: this press begins as soon as that is done,
        // rather than be turned away.
        pressAwaitingStop_ = PressAwaitingStop{operation, levelOverride, cleanupModelOverride, shortcutInstant,
                                               awaitingConfirmation, false};
        letKeyGo();
        keyHeld_ = Resolution<>();
        return;
    }
    const bool onDisplay = endingOnDisplay();
    if (!onDisplay &&
        (state_.kind() != DictationState::Case::idle || currentSessionID() || keyDownRunning())) {
        // Pressed while a take that cannot be handed over is still being finished: the user is
        // told, never left speaking into nothing. A take still recording hears the words itself.
        if (!takeStillRecording()) {
            if (awaitingConfirmation)
                busyPressPending_ = true;
            else
                refuseBusyPress();
        }
        return;
    }
    busyPressPending_ = false;
    assign(Field::awaitingPressConfirmation, awaitingPressConfirmation_, awaitingConfirmation);
    deferredRefusal_ = nullptr;
    acknowledgementDeferred_ = false;
    dismissUltraPolishOffer();
    // A recording still held waits to be sealed before another take begins; a finished
    // dictation whose row waits for the keyring holds nobody up.
    if (holdsUnsavedRecording())
        retryPendingRecoveryAudio();
    if (holdsUnsavedRecording()) {
        // The refusal waits for the confirmation like any other (a confirmed press finds the
        // recording still held and says so then).
        if (!awaitingConfirmation) {
            setLastNotice(securingNotice);
            refusePressVisibly(securingNotice);
        }
        startRecoveryRetryLoop();
        return;
    }
    ++pressGeneration_;
    // The ended take's display gives way: what it told (its notice, its outcome line) stays,
    // only the pill moves on to this take.
    if (onDisplay)
        tearDownNow(currentSessionID());
    if (services_.permissions->microphone() != PermissionState::granted) {
        acknowledgeShortcut();
        refuseOrDefer(std::make_exception_ptr(WendralError::permissionDenied("Microphone")));
        return;
    }
    if (services_.permissions->accessibility() != PermissionState::granted) {
        acknowledgeShortcut();
        refuseOrDefer(std::make_exception_ptr(WendralError::permissionDenied("Accessibility")));
        return;
    }
    // Until it goes up, a take still finishing keeps its paste's keys to itself.
    letKeyGo();
    keyHeld_ = Resolution<>();
    // The take's own object from here: whatever an earlier press left (a release, a chord's
    // end) belongs to that one and cannot end this one.
    auto take = std::make_shared<Take>();
    // Whatever the controller held up in the pill gives way to this take.
    tell(std::nullopt);
    setLiveTake(take);
    QPointer<DictationController> self(this);
    auto task = TaskHandle::start(
        [self, take, operation, levelOverride, cleanupModelOverride, shortcutInstant,
         entry](std::stop_token token) {
            return runKeyDown(self, take, operation, levelOverride, cleanupModelOverride, shortcutInstant,
                              entry, token);
        },
        "key down");
    if (!task.isFinished())
        keyDownTask_ = task;
}

bool DictationController::liveTakeEnding() const {
    return takeEnding() && (isLive() || currentSessionID()) && !endingOnDisplay();
}

bool DictationController::endingOnDisplay() const {
    switch (state_.kind()) {
    case DictationState::Case::canceled:
    case DictationState::Case::failed:
    case DictationState::Case::polishHeldBack:
        return true;
    default:
        return false;
    }
}

bool DictationController::takeStillRecording() const {
    const auto kind = state_.kind();
    const bool recording = kind == DictationState::Case::arming || kind == DictationState::Case::listening ||
                           kind == DictationState::Case::fallback ||
                           (kind == DictationState::Case::idle && keyDownRunning());
    return recording && !(liveTake_ && liveTake_->released());
}

void DictationController::refusePressVisibly(const char* notice) {
    DictationOutcomeNote note;
    note.outcome = "refused";
    note.reason = notice;
    note.speechModelID = services_.preferences->speechModelID();
    logDictationOutcome(note);
    emit pressRefused(QString::fromUtf8(notice));
}

void DictationController::acknowledgeShortcut() {
    if (awaitingPressConfirmation_) {
        acknowledgementDeferred_ = true;
        return;
    }
    if (onShortcutAcknowledged_)
        onShortcutAcknowledged_();
}

void DictationController::refuseOrDefer(const std::exception_ptr& error) {
    if (awaitingPressConfirmation_) {
        deferredRefusal_ = error;
        return;
    }
    refuseDictationStart(error);
}

void DictationController::confirmPress() {
    if (pressAwaitingStop_) {
        // It begins confirmed: the pill and its cue come then.
        pressAwaitingStop_->awaitingConfirmation = false;
        return;
    }
    // Said even when the last take has finished meanwhile: this press started nothing.
    if (std::exchange(busyPressPending_, false)) {
        refuseBusyPress();
        return;
    }
    if (!awaitingPressConfirmation_)
        return;
    assign(Field::awaitingPressConfirmation, awaitingPressConfirmation_, false);
    const bool acknowledged = std::exchange(acknowledgementDeferred_, false);
    const std::exception_ptr refusal = std::exchange(deferredRefusal_, nullptr);
    const bool started = isLive() || currentSessionID() || keyDownRunning();
    if (!started && state_.kind() == DictationState::Case::idle) {
        if (refusal) {
            if (acknowledged && onShortcutAcknowledged_)
                onShortcutAcknowledged_();
            refuseDictationStart(refusal);
        } else if (holdsUnsavedRecording()) {
            setLastNotice(securingNotice);
            refusePressVisibly(securingNotice);
        }
        return;
    }
    // The pill appears now, on whatever the take has reached meanwhile.
    if (acknowledged && started && onShortcutAcknowledged_)
        onShortcutAcknowledged_();
}

QCoro::Task<void> DictationController::runKeyDown(
    QPointer<DictationController> self, std::shared_ptr<Take> take, DictationOperation operation,
    std::optional<CleanupLevel> levelOverride, std::optional<std::string> cleanupModelOverride,
    ContinuousInstant shortcutInstant, ContinuousInstant entryInstant, std::stop_token token) {
    const bool secure = self->services_.secureInput ? co_await self->services_.secureInput->isSecureInputActive()
                                                    : false;
    if (!self || token.stop_requested() || self->state_.kind() != DictationState::Case::idle ||
        self->currentSessionID() || self->liveTake_ != take)
        co_return;
    auto& c = *self;
    if (secure) {
        c.acknowledgeShortcut();
        c.refuseOrDefer(std::make_exception_ptr(WendralError::secureInput()));
        co_return;
    }
    c.interruptRecoveryForDictation();
    const Uuid sessionID = take->sessionID();
    const Date startedAt = c.services_.wallClock->now();
    const auto* selected = catalog::speechModel(c.services_.preferences->speechModelID());
    const std::string speechModelID = selected ? selected->id : catalog::productionSpeechModels().front().id;
    CleanupLevel level = levelOverride.value_or(c.services_.preferences->cleanupLevel());
    if (level == CleanupLevel::medium)
        level = CleanupLevel::high;
    const std::string cleanupModelID = cleanupModelOverride.value_or(c.services_.preferences->cleanupModelID());
    auto clock = c.services_.clock;

    StageTimings timings = StageTimings::forThisProcess();
    timings.shortcutEventToControllerMilliseconds = millisecondsBetween(shortcutInstant, entryInstant);
    c.setActiveCleanupLevel(level);
    c.setActiveSpeechModelID(speechModelID);
    take->report(*c.takeHost_, TakeActivity::arming);
    c.acknowledgeShortcut();
    timings.shortcutEventToPillMilliseconds = millisecondsBetween(shortcutInstant, clock->now());

    const ContinuousInstant privacyStart = clock->now();
    std::optional<CaptureApplication> application;
    std::exception_ptr refusal;
    try {
        std::shared_ptr<AccessibilityContextReader> reader = c.services_.contextReader;
        application = co_await reader->checkCapturePrivacy(c.services_.preferences->exclusions());
    } catch (const WendralError&) {
        refusal = std::current_exception();
    } catch (const std::exception&) {
        refusal = std::make_exception_ptr(WendralError::noFocusedElement());
    }
    if (!self || token.stop_requested() || self->state_ != DictationState::arming() ||
        self->currentSessionID() || self->liveTake_ != take)
        co_return;
    if (refusal) {
        if (c.awaitingPressConfirmation_) {
            // Nothing was shown yet: back to idle, the refusal waits for the confirmation.
            c.deferredRefusal_ = refusal;
            c.setLiveTake(nullptr);
            c.showPill();
            co_return;
        }
        c.refuseDictationStart(refusal);
        co_return;
    }
    timings.privacyBoundaryMilliseconds = millisecondsBetween(privacyStart, clock->now());
    take->recording().approve(timings);
    emit c.changed(Field::currentSessionID);
    c.setCapturePrivacy(CapturePrivacyState::Disposition::approved);

    auto pipeline = StreamingProviderSession::make(clock);
    const ContinuousInstant audioStart = clock->now();
    timings.controllerToAudioStartMilliseconds = millisecondsBetween(entryInstant, audioStart);
    std::optional<std::string> route;
    if (c.services_.audioInput)
        route = c.services_.audioInput->defaultInputName();
    timings.audioRouteName = route && !route->empty() ? *route : std::string("Default microphone");
    take->recording().noteKeyDownTimings(timings);
    // The stream opens on the input's thread: the loop runs on (the pill, the window, a
    // release) however long the sound server takes, and the capture bounds the wait.
    std::shared_ptr<AudioCaptureService> capture = c.services_.audioCapture;
    // On disk from its first frame; a voice edit's words belong to its selection, not History.
    std::shared_ptr<TakeOnDisk> onDisk;
    if (operation == DictationOperation::dictation && c.services_.store) {
        onDisk = TakeOnDisk::begin(*c.services_.store, c.takeHost_, sessionID, startedAt, speechModelID,
                                   timings.audioRouteName.value_or(std::string()));
        if (onDisk)
            c.clearTakesNotSafe();
    }
    std::exception_ptr captureFailure;
    try {
        const std::int64_t cadence = speechModelID == "apple.speech-transcriber" ? 10 : 50;
        // Started apart from the co_await: GCC 12 mishandles temporaries in co_await expressions.
        auto opening = capture->beginCapture(
            sessionID, cadence,
            [pipeline, self, sessionID, shortcutInstant, onDisk](CapturedAudioFrame frame) {
                if (onDisk)
                    onDisk->addFrame(frame);
                return frameArrived(pipeline, self, sessionID, shortcutInstant, std::move(frame));
            },
            [self, sessionID](std::exception_ptr error) { return captureFailed(self, sessionID, error); });
        co_await std::move(opening);
    } catch (...) {
        captureFailure = std::current_exception();
    }
    if (!self || token.stop_requested() || self->currentSessionID() != sessionID ||
        (captureFailure && isCancellation(captureFailure))) {
        // Ended while the stream opened, by whoever ends the take; nothing of it may stay open.
        if (!captureFailure && capture->isCapturingSession())
            TaskHandle::start([capture](std::stop_token) { return capture->discardCapture(); },
                              "abandoned key down");
        co_return;
    }
    if (captureFailure) {
        c.setLiveTake(nullptr);
        c.assign(Field::awaitingPressConfirmation, c.awaitingPressConfirmation_, false);
        c.refuseDictationStart(asCaptureRefusal(captureFailure));
        co_return;
    }
    const ContinuousInstant returned = clock->now();
    timings.audioEngineStartMilliseconds = millisecondsBetween(audioStart, returned);
    timings = take->recording().noteAudioStarted(returned, timings);

    auto elapsed = TaskHandle::start(
        [self, sessionID, shortcutInstant](std::stop_token t) { return runElapsedTimer(self, sessionID, shortcutInstant, t); },
        "elapsed timer");
    take->recording().attachElapsedTimer(elapsed);

    ArmingInput input;
    input.take = take;
    input.sessionID = sessionID;
    input.pipeline = pipeline;
    input.application = *application;
    input.operation = operation;
    input.startedAt = startedAt;
    input.speechModelID = speechModelID;
    input.cleanupModelID = cleanupModelID;
    input.keyDownTimings = timings;
    input.level = level;
    input.keyDownInstant = shortcutInstant;
    input.onDisk = std::move(onDisk);
    auto arming = TaskHandle::start([self, input](std::stop_token t) { return armSession(self, input, t); }, "arming");
    // Arming may already have finished (and cleared its own field) when every wait was ready.
    if (!arming.isFinished())
        take->recording().attachArming(arming);
}

void DictationController::refuseDictationStart(const std::exception_ptr& error) {
    const std::string message = errorText(error);
    logRefusedStart(error, currentSessionID(), activeSpeechModelID().value_or(services_.preferences->speechModelID()));
    setLastNotice(message);
    tell(DictationState::failed(message), true);
    QPointer<DictationController> self(this);
    const std::uint64_t press = pressGeneration_;
    startDetached("refused start",
                  [self, press](std::stop_token token) { return delayedReset(self, press, token); });
}

void DictationController::handleCapturedFrameStep(std::shared_ptr<StreamingProviderSession> pipeline,
                                                  QPointer<DictationController> self, Uuid sessionID,
                                                  ContinuousInstant shortcutInstant, CapturedAudioFrame frame) {
    // The engine gets the frame before anything else is done with it.
    pipeline->addFrame(frame);
    const double level = measureAudioLevel(frame);
    if (!self || self->currentSessionID() != sessionID)
        return;
    self->recordFirstAudio(frame.capturedAt, sessionID, shortcutInstant);
    self->setAudioLevel(level);
}

double DictationController::measureAudioLevel(const CapturedAudioFrame& frame) {
    const auto bytes = frame.pcm16LittleEndian.size();
    if (bytes < 2)
        return 0;
    const qsizetype samples = bytes / 2;
    const qsizetype stride = std::max<qsizetype>(samples / 256, 1);
    const auto* data = reinterpret_cast<const unsigned char*>(frame.pcm16LittleEndian.constData());
    double sum = 0;
    qsizetype count = 0;
    for (qsizetype i = 0; i < samples; i += stride) {
        const auto raw = static_cast<std::int16_t>(static_cast<std::uint16_t>(data[2 * i]) |
                                                   static_cast<std::uint16_t>(data[2 * i + 1] << 8));
        const double value = raw / 32767.0;
        sum += value * value;
        ++count;
    }
    return std::min(std::sqrt(sum / static_cast<double>(count)) * 5.0, 1.0);
}

void DictationController::recordFirstAudio(ContinuousInstant capturedAt, const Uuid& sessionID,
                                           ContinuousInstant shortcutInstant) {
    if (currentSessionID() != sessionID)
        return;
    liveTake_->recording().noteFirstAudio(capturedAt, shortcutInstant);
}

QCoro::Task<void> DictationController::runElapsedTimer(QPointer<DictationController> self, Uuid sessionID,
                                                       ContinuousInstant shortcutInstant, std::stop_token token) {
    while (self && !token.stop_requested() && self->currentSessionID() == sessionID) {
        const double seconds = millisecondsBetween(shortcutInstant, self->services_.clock->now()) / 1000.0;
        self->setElapsedSeconds(seconds);
        std::shared_ptr<SleepSource> sleeps = self->services_.sleeps;
        try {
            co_await sleeps->sleepFor(std::chrono::milliseconds(100), token);
        } catch (const std::exception&) {
            // The loop's own check ends it.
        }
    }
}

void DictationController::handleCaptureFailureStep(const Uuid& sessionID, const std::exception_ptr& error) {
    if (!isLive() || currentSessionID() != sessionID)
        return;
    try {
        std::rethrow_exception(error);
    } catch (const WendralError& e) {
        if (e.kind() == WendralError::Case::sessionTooLong) {
            setLastNotice("The 20-minute limit was reached. Finishing this dictation now.");
            finishCapture();
            return;
        }
    } catch (...) {
    }
    QPointer<DictationController> self(this);
    const Uuid id = sessionID;
    startDetached("capture failure", [self, error, id](std::stop_token) -> QCoro::Task<void> {
        return failLiveSessionOf(self, error, id);
    });
}

QCoro::Task<void> DictationController::failLiveSessionOf(QPointer<DictationController> self, std::exception_ptr error,
                                                         Uuid sessionID) {
    if (self)
        co_await self->failLiveSession(error, sessionID);
}

} // namespace tolvane
