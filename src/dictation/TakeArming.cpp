// A take from key down until its record is armed: what key down and arming learn of it is
// noted here, so that the first frame, a release that comes early or a quit that comes
// meanwhile finds it where it stands, whichever of them comes first.
#include "dictation/TakeRecording.h"

#include "dictation/Take.h"

#include <algorithm>

#include "base/async/Cancellation.h"

namespace tolvane {

// Clears the first-audio latency and the audio start's return, so noteFirstAudio takes the next
// frame it hears of as the first.
void TakeRecording::approve(const StageTimings& timings) const {
    TakeRecord& noted = take_.record({});
    noted.advance(TakeEvent::approve);
    // A release that came during key down's waits stays pending: arming ends the take with it.
    noted.pendingKeyDownToFirstAudioMilliseconds.reset();
    noted.pendingAudioStartReturnInstant.reset();
    noted.pendingArmingTimings = timings;
}

void TakeRecording::notePrivacy(CapturePrivacyState::Disposition disposition) const {
    TakeRecord& noted = take_.record({});
    noted.privacy_.sessionID = take_.sessionID();
    noted.privacy_.disposition = disposition;
}

void TakeRecording::noteKeyDownTimings(const StageTimings& timings) const {
    TakeRecord& noted = take_.record({});
    noted.pendingArmingTimings = timings;
}

// Returns the merged timings so the caller carries on with the same values the record now holds.
StageTimings TakeRecording::noteAudioStarted(ContinuousInstant returned, StageTimings timings) const {
    TakeRecord& noted = take_.record({});
    noted.pendingAudioStartReturnInstant = returned;
    // The first frame may have arrived during the call and written its latencies already.
    if (noted.pendingArmingTimings) {
        timings.keyDownToFirstAudioMilliseconds = noted.pendingArmingTimings->keyDownToFirstAudioMilliseconds;
        timings.audioStartReturnToFirstCallbackMilliseconds =
            noted.pendingArmingTimings->audioStartReturnToFirstCallbackMilliseconds;
    }
    noted.pendingArmingTimings = timings;
    return timings;
}

// Only the first frame counts; later ones find a latency set and change nothing. With the key down
// at 0 ms, the audio start returning at 40 and the frame captured at 55, it notes 55 and 15. A
// frame captured at 30 gives 30 and 0, as the second figure is clamped.
void TakeRecording::noteFirstAudio(ContinuousInstant capturedAt, ContinuousInstant shortcutInstant) const {
    TakeRecord& noted = take_.record({});
    const double firstAudio = millisecondsBetween(shortcutInstant, capturedAt);
    std::optional<double> firstCallback;
    if (noted.pendingAudioStartReturnInstant)
        firstCallback = std::max(millisecondsBetween(*noted.pendingAudioStartReturnInstant, capturedAt), 0.0);
    // Once armed, the record's own timings are the ones to fill, because arm has already copied
    // the pending ones.
    if (take_.armed()) {
        if (!noted.timings.keyDownToFirstAudioMilliseconds) {
            noted.timings.keyDownToFirstAudioMilliseconds = firstAudio;
            noted.timings.audioStartReturnToFirstCallbackMilliseconds = firstCallback;
        }
        return;
    }
    if (noted.pendingKeyDownToFirstAudioMilliseconds)
        return;
    // Kept apart from the pending timings, which may not exist yet; arm reads it from here.
    noted.pendingKeyDownToFirstAudioMilliseconds = firstAudio;
    if (noted.pendingArmingTimings) {
        noted.pendingArmingTimings->keyDownToFirstAudioMilliseconds = firstAudio;
        noted.pendingArmingTimings->audioStartReturnToFirstCallbackMilliseconds = firstCallback;
    }
}

void TakeRecording::attachElapsedTimer(TaskHandle task) const {
    TakeRecord& noted = take_.record({});
    noted.elapsedTask = std::move(task);
}

// armingEnded waits on this handle, and armingUnderWay counts arming as running until armingDone
// drops it.
void TakeRecording::attachArming(TaskHandle task) const {
    TakeRecord& noted = take_.record({});
    noted.armingTask = std::move(task);
}

// Moves what arming gathered into the record and merges in what was noted while it ran.
void TakeRecording::arm(TakeArmedRecord record) const {
    TakeRecord& noted = take_.record({});
    noted.request = std::move(record.request);
    noted.target = std::move(record.target);
    noted.pipeline = std::move(record.pipeline);
    noted.keyDownInstant = record.keyDownInstant;
    noted.onDisk = std::move(record.onDisk);
    // An empty selection leaves one noted earlier in place; with one set, finishesNormally is
    // false.
    if (record.voiceEditSelection)
        noted.voiceEditSelection = std::move(record.voiceEditSelection);
    // The pending timings win over the key-down ones, as they may already hold the audio start's
    // latencies.
    noted.timings = noted.pendingArmingTimings.value_or(record.keyDownTimings);
    noted.timings.targetResolutionMilliseconds = record.targetMilliseconds;
    noted.timings.minimalTargetCaptureMilliseconds = record.targetMilliseconds;
    noted.timings.richContextCaptureMilliseconds = record.contextMilliseconds;
    // The sum of three waits: 30 ms of context, 10 of privacy check and 5 of target give 45. An
    // unmeasured privacy check counts as 0.
    noted.timings.contextCaptureMilliseconds = record.contextMilliseconds +
                                               noted.timings.privacyBoundaryMilliseconds.value_or(0) +
                                               record.targetMilliseconds;
    // Stays empty when no frame has come yet, which lets noteFirstAudio fill it after arming.
    noted.timings.keyDownToFirstAudioMilliseconds = noted.pendingKeyDownToFirstAudioMilliseconds;
    noted.actualSpeechModelID = noted.request.speechModelID;
    noted.actualCleanupModelID = noted.request.cleanupModelID;
    if (record.hasRules) {
        noted.speculationRules = std::move(record.dictionaryRules);
        noted.speculationSnippets = std::move(record.snippets);
        noted.speculationLearnedRules = std::move(record.learnedRules);
    }
    // Comes last, so armed() turns true only when the record is filled.
    noted.advance(TakeEvent::arm);
}

void TakeRecording::attachPartials(TaskHandle task) const {
    TakeRecord& noted = take_.record({});
    noted.partialTask = std::move(task);
}

// Makes finishesNormally false, so a press can't hand this take over.
void TakeRecording::withholdInsertion() const {
    take_.record({}).withholdsInsertion = true;
}

// Leaves releaseInstant unset; armingDone later adopts this instant and starts the finish, while
// keyReleased is true at once.
void TakeRecording::noteReleaseBeforeArming(ContinuousInstant at) const {
    TakeRecord& noted = take_.record({});
    noted.pendingReleaseInstant = at;
}

} // namespace tolvane
