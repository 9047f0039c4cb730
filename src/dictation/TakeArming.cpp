// A take from key down until its record is armed: what key down and arming learn of it is
// noted here, so that the first frame, a release that comes early or a quit that comes
// meanwhile finds it where it stands, whichever of them comes first.
#include "dictation/Take.h"

#include <algorithm>

#include "base/async/Cancellation.h"

namespace tolvane {

Take::Take() {
    request.sessionID = Uuid::random();
}

void Take::approve(const StageTimings& timings) {
    advance(TakeEvent::approve);
    // A release that came during key down's waits stays pending: arming ends the take with it.
    pendingKeyDownToFirstAudioMilliseconds.reset();
    pendingAudioStartReturnInstant.reset();
    pendingArmingTimings = timings;
}

void Take::notePrivacy(CapturePrivacyState::Disposition disposition) {
    privacy_.sessionID = sessionID();
    privacy_.disposition = disposition;
}

void Take::noteKeyDownTimings(const StageTimings& timings) {
    pendingArmingTimings = timings;
}

StageTimings Take::noteAudioStarted(ContinuousInstant returned, StageTimings timings) {
    pendingAudioStartReturnInstant = returned;
    // The first frame may have arrived during the call and written its latencies already.
    if (pendingArmingTimings) {
        timings.keyDownToFirstAudioMilliseconds = pendingArmingTimings->keyDownToFirstAudioMilliseconds;
        timings.audioStartReturnToFirstCallbackMilliseconds =
            pendingArmingTimings->audioStartReturnToFirstCallbackMilliseconds;
    }
    pendingArmingTimings = timings;
    return timings;
}

void Take::noteFirstAudio(ContinuousInstant capturedAt, ContinuousInstant shortcutInstant) {
    const double firstAudio = millisecondsBetween(shortcutInstant, capturedAt);
    std::optional<double> firstCallback;
    if (pendingAudioStartReturnInstant)
        firstCallback = std::max(millisecondsBetween(*pendingAudioStartReturnInstant, capturedAt), 0.0);
    if (armed()) {
        if (!timings.keyDownToFirstAudioMilliseconds) {
            timings.keyDownToFirstAudioMilliseconds = firstAudio;
            timings.audioStartReturnToFirstCallbackMilliseconds = firstCallback;
        }
        return;
    }
    if (pendingKeyDownToFirstAudioMilliseconds)
        return;
    pendingKeyDownToFirstAudioMilliseconds = firstAudio;
    if (pendingArmingTimings) {
        pendingArmingTimings->keyDownToFirstAudioMilliseconds = firstAudio;
        pendingArmingTimings->audioStartReturnToFirstCallbackMilliseconds = firstCallback;
    }
}

void Take::attachElapsedTimer(TaskHandle task) {
    elapsedTask = std::move(task);
}

void Take::attachArming(TaskHandle task) {
    armingTask = std::move(task);
}

QCoro::Task<void> Take::armingEnded(std::stop_token token) const {
    if (!armingTask)
        co_return;
    // A copy: arming lets go of its own handle as it ends.
    TaskHandle running = *armingTask;
    co_await running.wait(std::move(token));
}

void Take::arm(ArmedRecord record) {
    request = std::move(record.request);
    target = std::move(record.target);
    pipeline = std::move(record.pipeline);
    keyDownInstant = record.keyDownInstant;
    onDisk = std::move(record.onDisk);
    if (record.voiceEditSelection)
        voiceEditSelection = std::move(record.voiceEditSelection);
    timings = pendingArmingTimings.value_or(record.keyDownTimings);
    timings.targetResolutionMilliseconds = record.targetMilliseconds;
    timings.minimalTargetCaptureMilliseconds = record.targetMilliseconds;
    timings.richContextCaptureMilliseconds = record.contextMilliseconds;
    timings.contextCaptureMilliseconds = record.contextMilliseconds +
                                         timings.privacyBoundaryMilliseconds.value_or(0) +
                                         record.targetMilliseconds;
    timings.keyDownToFirstAudioMilliseconds = pendingKeyDownToFirstAudioMilliseconds;
    actualSpeechModelID = request.speechModelID;
    actualCleanupModelID = request.cleanupModelID;
    if (record.hasRules) {
        speculationRules = std::move(record.dictionaryRules);
        speculationSnippets = std::move(record.snippets);
        speculationLearnedRules = std::move(record.learnedRules);
    }
    advance(TakeEvent::arm);
}

void Take::attachPartials(TaskHandle task) {
    partialTask = std::move(task);
}

void Take::armingDone(TaskHandle connection, TakeFinishReach host) {
    connectionTask = std::move(connection);
    captureReady = true;
    armingTask.reset();
    std::optional<ContinuousInstant> release = releaseInstant;
    if (!release)
        release = pendingReleaseInstant;
    if (release) {
        pendingReleaseInstant.reset();
        releaseInstant = release;
        startFinalization(std::move(host));
    }
}

void Take::noteReleaseBeforeArming(ContinuousInstant at) {
    pendingReleaseInstant = at;
}

} // namespace tolvane
