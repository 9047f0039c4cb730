/*
 * Takes a press from the controller to an open microphone and then hands the take to arming. start
 * launches runKeyDown, which waits for the secure-input probe, the privacy check and the capture,
 * in that order, and after each wait goes on only if the starter exists and its take still holds
 * the live slot. Frames and errors from the capture come back through callbacks that carry a
 * QPointer and the session id, so a late one cannot change what a newer take shows. A timer
 * coroutine keeps the elapsed seconds current until the session changes.
 */
#include "dictation/TakeStarter.h"

#include <algorithm>
#include <cmath>

#include "base/async/Cancellation.h"
#include "dictation/DetachedTasks.h"
#include "dictation/RecoveryKeeper.h"
#include "dictation/TakeHost.h"
#include "dictation/TakeNotices.h"
#include "model/ModelCatalog.h"
#include "model/WendralError.h"

namespace tolvane {

namespace {

// The step itself is synchronous; the coroutine only supplies the task that the capture's callback
// returns. Arguments are taken by value so that they live in the coroutine frame.
QCoro::Task<void> frameArrived(std::shared_ptr<StreamingProviderSession> pipeline, QPointer<TakeStarter> self,
                               Uuid sessionID, ContinuousInstant shortcutInstant, CapturedAudioFrame frame) {
    TakeStarter::handleCapturedFrameStep(pipeline, self, sessionID, shortcutInstant, std::move(frame));
    co_return;
}

// With the starter gone the error is dropped, since no owner can be reached through it.
QCoro::Task<void> captureFailed(QPointer<TakeStarter> self, Uuid sessionID, std::exception_ptr error) {
    if (self)
        self->handleCaptureFailureStep(sessionID, error);
    co_return;
}

// The capture's own refusal, or any other failure in its words.
std::exception_ptr asCaptureRefusal(const std::exception_ptr& failure) {
    // Rethrowing is how the type behind the pointer is found, so failure must not be null. A
    // WendralError keeps its own case, because the same pointer is returned.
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

// Holds references to five collaborators, which must outlive this object and any of its tasks that
// still find it through their QPointer.
TakeStarter::TakeStarter(Parts parts, TakeStarterOwner& owner, PolishKeeper& polish, TakeNotices& notices,
                         RecoveryKeeper& recovery, DetachedTasks& detached)
    : parts_(std::move(parts)), owner_(owner), polish_(polish), notices_(notices), recovery_(recovery),
      detached_(detached) {}

// The lambda is not a coroutine: it passes its captures by value to the static runKeyDown, whose
// frame then owns them, so the work does not depend on the lambda or on this object staying alive.
void TakeStarter::start(std::shared_ptr<Take> take, DictationOperation operation,
                        std::optional<CleanupLevel> levelOverride,
                        std::optional<std::string> cleanupModelOverride, ContinuousInstant shortcutInstant,
                        ContinuousInstant entryInstant) {
    QPointer<TakeStarter> self(this);
    auto task = TaskHandle::start(
        [self, take, operation, levelOverride, cleanupModelOverride, shortcutInstant,
         entryInstant](std::stop_token token) {
            return runKeyDown(self, take, operation, levelOverride, cleanupModelOverride, shortcutInstant,
                              entryInstant, token);
        },
        "key down");
    // If no wait has to suspend, the work can be over before start returns; a finished handle
    // would give stop nothing to cancel.
    if (!task.isFinished())
        keyDownTask_ = task;
}

// Anything but the three named cases gives false, including errors that are not a WendralError.
// The pointer must not be null. armSession uses the answer to choose whether the recording is
// discarded.
bool TakeStarter::isPrivacyRefusal(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const WendralError& e) {
        return e.kind() == WendralError::Case::dictationExcluded ||
               e.kind() == WendralError::Case::secureInput || e.kind() == WendralError::Case::secureField;
    } catch (...) {
        return false;
    }
}

QCoro::Task<void> TakeStarter::runKeyDown(QPointer<TakeStarter> self, std::shared_ptr<Take> take,
                                          DictationOperation operation,
                                          std::optional<CleanupLevel> levelOverride,
                                          std::optional<std::string> cleanupModelOverride,
                                          ContinuousInstant shortcutInstant, ContinuousInstant entryInstant,
                                          std::stop_token token) {
    // Without a probe the answer is false and nothing is awaited.
    const bool secure =
        self->parts_.secureInput ? co_await self->parts_.secureInput->isSecureInputActive() : false;
    // A press that is still waiting has an idle pill and no session id, because the id becomes
    // current only after the approval below. A different take in the live slot means this press
    // was superseded.
    if (!self || token.stop_requested() || self->owner_.pillState().kind() != DictationState::Case::idle ||
        self->owner_.currentSessionID() || self->owner_.liveTake() != take)
        co_return;
    // Refers to *self, so after every later wait it may be used only once self has been checked
    // again.
    auto& c = *self;
    if (secure) {
        // The press is acknowledged before it is refused, so the user sees that it arrived.
        c.owner_.acknowledgeShortcut();
        c.owner_.refuseOrDefer(std::make_exception_ptr(WendralError::secureInput()));
        co_return;
    }
    // Reached only when secure input did not refuse the press, so a refused one leaves recovery
    // running. Arming later waits for it to stop.
    c.recovery_.interruptForDictation();
    const Uuid sessionID = take->sessionID();
    const Date startedAt = c.parts_.wallClock->now();
    const auto* selected = catalog::speechModel(c.parts_.preferences->speechModelID());
    // A preferred id that the catalog does not know falls back to the first production model, so
    // that list must not be empty.
    const std::string speechModelID = selected ? selected->id : catalog::productionSpeechModels().front().id;
    CleanupLevel level = levelOverride.value_or(c.parts_.preferences->cleanupLevel());
    // Medium is raised to high whether it came from the override or the preferences; the other
    // levels pass unchanged.
    if (level == CleanupLevel::medium)
        level = CleanupLevel::high;
    const std::string cleanupModelID = cleanupModelOverride.value_or(c.parts_.preferences->cleanupModelID());
    auto clock = c.parts_.clock;

    StageTimings timings = StageTimings::forThisProcess();
    timings.shortcutEventToControllerMilliseconds = millisecondsBetween(shortcutInstant, entryInstant);
    c.owner_.setActiveCleanupLevel(level);
    c.owner_.setActiveSpeechModelID(speechModelID);
    // Reported before the next wait, because the check after that wait requires the pill to be
    // arming.
    take->report(*c.owner_.takeHost(), TakeActivity::arming);
    c.owner_.acknowledgeShortcut();
    // Counted from the shortcut, not from entry: with the shortcut at 100 ms, entry at 104 and
    // this point at 110, the two figures are 4 and 10.
    timings.shortcutEventToPillMilliseconds = millisecondsBetween(shortcutInstant, clock->now());

    const ContinuousInstant privacyStart = clock->now();
    std::optional<CaptureApplication> application;
    std::exception_ptr refusal;
    // A refusal is only kept here and acted on after the live check, so one that belongs to an
    // abandoned take is never shown. Errors other than WendralError are reported as
    // noFocusedElement.
    try {
        // The local pointer keeps the reader alive through the wait even if the starter is
        // destroyed meanwhile.
        std::shared_ptr<AccessibilityContextReader> reader = c.parts_.contextReader;
        application = co_await reader->checkCapturePrivacy(c.parts_.preferences->exclusions());
    } catch (const WendralError&) {
        refusal = std::current_exception();
    } catch (const std::exception&) {
        refusal = std::make_exception_ptr(WendralError::noFocusedElement());
    }
    if (!self || token.stop_requested() || self->owner_.pillState() != DictationState::arming() ||
        self->owner_.currentSessionID() || self->owner_.liveTake() != take)
        co_return;
    if (refusal) {
        c.owner_.refusePrivacyCheck(refusal);
        co_return;
    }
    timings.privacyBoundaryMilliseconds = millisecondsBetween(privacyStart, clock->now());
    // Until now the checks wanted no current session id; from here on they want this one. The
    // frame callbacks, the timer and the check after the capture opens all compare against it.
    take->recording().approve(timings);
    c.owner_.liveTakeIdentified();
    c.owner_.setCapturePrivacy(CapturePrivacyState::Disposition::approved);

    // Made before the capture opens, so that a frame arriving during the opening already has
    // somewhere to go.
    auto pipeline = StreamingProviderSession::make(clock);
    const ContinuousInstant audioStart = clock->now();
    // Runs from entry, so it includes both the secure-input and the privacy wait.
    timings.controllerToAudioStartMilliseconds = millisecondsBetween(entryInstant, audioStart);
    std::optional<std::string> route;
    if (c.parts_.audioInput)
        route = c.parts_.audioInput->defaultInputName();
    // A missing input port, no name and an empty name all end as the same default text.
    timings.audioRouteName = route && !route->empty() ? *route : std::string("Default microphone");
    take->recording().noteKeyDownTimings(timings);
    // The stream opens on the input's thread: the loop runs on (the pill, the window, a
    // release) however long the sound server takes, and the capture bounds the wait.
    std::shared_ptr<AudioCaptureService> capture = c.parts_.audioCapture;
    // On disk from its first frame; a voice edit's words belong to its selection, not History.
    std::shared_ptr<TakeOnDisk> onDisk;
    // begin may give no journal; the take then records without one, and the notice about takes not
    // being safe stays up.
    if (operation == DictationOperation::dictation && c.parts_.store) {
        onDisk = TakeOnDisk::begin(*c.parts_.store, c.owner_.takeHost(), sessionID, startedAt, speechModelID,
                                   timings.audioRouteName.value_or(std::string()));
        if (onDisk)
            c.notices_.clearTakesNotSafe();
    }
    std::exception_ptr captureFailure;
    try {
        const std::int64_t cadence = speechModelID == "apple.speech-transcriber" ? 10 : 50;
        // Started apart from the co_await: GCC 12 mishandles temporaries in co_await expressions.
        auto opening = capture->beginCapture(
            sessionID, cadence,
            [pipeline, self, sessionID, shortcutInstant, onDisk](CapturedAudioFrame frame) {
                // The journal takes the frame before it is moved into the next call. It is written
                // without asking whether the session is still current.
                if (onDisk)
                    onDisk->addFrame(frame);
                return frameArrived(pipeline, self, sessionID, shortcutInstant, std::move(frame));
            },
            [self, sessionID](std::exception_ptr error) { return captureFailed(self, sessionID, error); });
        co_await std::move(opening);
    } catch (...) {
        captureFailure = std::current_exception();
    }
    // The id must now equal this take's, the reverse of the earlier checks. A cancelled opening
    // counts as an ended take and not as a microphone failure, so no refusal is shown. The discard
    // runs in its own task, which holds the capture, so this coroutine can end at once.
    if (!self || token.stop_requested() || self->owner_.currentSessionID() != sessionID ||
        (captureFailure && isCancellation(captureFailure))) {
        // Ended while the stream opened, by whoever ends the take; nothing of it may stay open.
        if (!captureFailure && capture->isCapturingSession())
            TaskHandle::start([capture](std::stop_token) { return capture->discardCapture(); },
                              "abandoned key down");
        co_return;
    }
    if (captureFailure) {
        c.owner_.refuseCapture(asCaptureRefusal(captureFailure));
        co_return;
    }
    const ContinuousInstant returned = clock->now();
    // Measured from audioStart, so it also covers the route lookup and the start of the journal.
    timings.audioEngineStartMilliseconds = millisecondsBetween(audioStart, returned);
    // Frames may have been noted on the recording while the stream was opening, so the copy it
    // returns replaces the local one before arming gets it.
    timings = take->recording().noteAudioStarted(returned, timings);

    // Starts after the microphone has opened but counts from the shortcut, so the first value
    // shown already includes the opening time.
    auto elapsed = TaskHandle::start(
        [self, sessionID, shortcutInstant](std::stop_token t) {
            return runElapsedTimer(self, sessionID, shortcutInstant, t);
        },
        "elapsed timer");
    take->recording().attachElapsedTimer(elapsed);

    ArmingInput input;
    input.take = take;
    input.sessionID = sessionID;
    input.pipeline = pipeline;
    // Holds a value here: the privacy check either returned one or left a refusal, and a refusal
    // has already ended this coroutine.
    input.application = *application;
    input.operation = operation;
    input.startedAt = startedAt;
    input.speechModelID = speechModelID;
    input.cleanupModelID = cleanupModelID;
    input.keyDownTimings = timings;
    input.level = level;
    input.keyDownInstant = shortcutInstant;
    // The frame callback keeps its own pointer to the journal, so moving this one does not stop
    // the writing.
    input.onDisk = std::move(onDisk);
    auto arming =
        TaskHandle::start([self, input](std::stop_token t) { return armSession(self, input, t); }, "arming");
    // Arming may already have finished (and cleared its own field) when every wait was ready.
    if (!arming.isFinished())
        take->recording().attachArming(arming);
}

// The pipeline is captured by the callback and gets the frame even when the starter is gone or the
// session has changed; only the first-audio note and the level depend on those.
void TakeStarter::handleCapturedFrameStep(std::shared_ptr<StreamingProviderSession> pipeline,
                                          QPointer<TakeStarter> self, Uuid sessionID,
                                          ContinuousInstant shortcutInstant, CapturedAudioFrame frame) {
    // The engine gets the frame before anything else is done with it.
    pipeline->addFrame(frame);
    const double level = measureAudioLevel(frame);
    if (!self || self->owner_.currentSessionID() != sessionID)
        return;
    self->recordFirstAudio(frame.capturedAt, sessionID, shortcutInstant);
    self->owner_.setAudioLevel(level);
}

// Takes the root mean square of the sampled amplitudes, multiplies it by 5 and caps it at 1: a
// steady amplitude of 0.1 gives 0.5, and 0.2 or more gives 1.
double TakeStarter::measureAudioLevel(const CapturedAudioFrame& frame) {
    const auto bytes = frame.pcm16LittleEndian.size();
    // Less than one whole sample would leave count at zero and divide by it below.
    if (bytes < 2)
        return 0;
    // An odd last byte is ignored: 5 bytes make 2 samples.
    const qsizetype samples = bytes / 2;
    // Caps the work on long frames: 800 samples give a stride of 3 and 267 reads, while 511
    // samples still give a stride of 1, the largest number of reads.
    const qsizetype stride = std::max<qsizetype>(samples / 256, 1);
    const auto* data = reinterpret_cast<const unsigned char*>(frame.pcm16LittleEndian.constData());
    double sum = 0;
    qsizetype count = 0;
    for (qsizetype i = 0; i < samples; i += stride) {
        // Put together byte by byte, so the result does not depend on the host's byte order: 0x34
        // then 0x12 gives 0x1234.
        const auto raw = static_cast<std::int16_t>(static_cast<std::uint16_t>(data[2 * i]) |
                                                   static_cast<std::uint16_t>(data[2 * i + 1] << 8));
        const double value = raw / 32767.0;
        sum += value * value;
        ++count;
    }
    return std::min(std::sqrt(sum / static_cast<double>(count)) * 5.0, 1.0);
}

// Called for each frame of the current session; no flag is kept here, so telling the first frame
// from later ones is left to the recording.
void TakeStarter::recordFirstAudio(ContinuousInstant capturedAt, const Uuid& sessionID,
                                   ContinuousInstant shortcutInstant) {
    if (owner_.currentSessionID() != sessionID)
        return;
    owner_.liveTake()->recording().noteFirstAudio(capturedAt, shortcutInstant);
}

// Checks the starter, the token and the session before every update, so it ends by itself within
// about one sleep of the take ending.
QCoro::Task<void> TakeStarter::runElapsedTimer(QPointer<TakeStarter> self, Uuid sessionID,
                                               ContinuousInstant shortcutInstant, std::stop_token token) {
    while (self && !token.stop_requested() && self->owner_.currentSessionID() == sessionID) {
        // Computed afresh from the clock each time, so late wake-ups do not add up: 1250 ms after
        // the shortcut reads 1.25.
        const double seconds = millisecondsBetween(shortcutInstant, self->parts_.clock->now()) / 1000.0;
        self->owner_.setElapsedSeconds(seconds);
        std::shared_ptr<SleepSource> sleeps = self->parts_.sleeps;
        try {
            co_await sleeps->sleepFor(std::chrono::milliseconds(100), token);
        } catch (const std::exception&) {
            // The loop's own check ends it.
        }
    }
}

// Reaching the length limit is a normal end that finishes the capture and keeps the words; any
// other error fails the take. Errors from a session that is no longer current are ignored.
void TakeStarter::handleCaptureFailureStep(const Uuid& sessionID, const std::exception_ptr& error) {
    if (!owner_.isLive() || owner_.currentSessionID() != sessionID)
        return;
    try {
        std::rethrow_exception(error);
    } catch (const WendralError& e) {
        if (e.kind() == WendralError::Case::sessionTooLong) {
            notices_.setLastNotice("The 20-minute limit was reached. Finishing this dictation now.");
            owner_.finishCapture();
            return;
        }
    } catch (...) {
    }
    QPointer<TakeStarter> self(this);
    // Copied because sessionID is a reference and the detached task may outlive what it refers to.
    const Uuid id = sessionID;
    detached_.start("capture failure", [self, error, id](std::stop_token) -> QCoro::Task<void> {
        return failLiveSessionOf(self, error, id);
    });
}

// Looks at self when the task runs, since the starter may have been destroyed after the task was
// queued.
QCoro::Task<void> TakeStarter::failLiveSessionOf(QPointer<TakeStarter> self, std::exception_ptr error,
                                                 Uuid sessionID) {
    if (self)
        co_await self->owner_.failLiveTake(error, sessionID);
}

} // namespace tolvane
