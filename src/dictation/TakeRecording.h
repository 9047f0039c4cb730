#pragma once

#include <exception>
#include <set>
#include <stop_token>
#include <string>

#include <qcoro/qcorotask.h>

#include "base/Clock.h"
#include "base/async/TaskHandle.h"
#include "dictation/TakeReach.h"
#include "dictation/TakeRecord.h"
#include "model/StageTimings.h"

namespace tolvane {

class Take;

// A take from key down until it is released: what key down and arming learn of it (the privacy
// check's word, the microphone's and the first frame's latencies, arming's record) and its speech
// engine's connection, with a fallback engine when the chosen one cannot serve. A view of one
// take, made by `Take::recording` for the controller's key down and arming and for the take's
// finish; its connection takes the take itself at once and reaches the program only through the
// ports it is handed, held weakly and never across a wait. Main thread only.
class TakeRecording {
public:
    explicit TakeRecording(Take& take) : take_(take) {}

    // ---- Its key down and arming (TakeArming.cpp) ----
    // The privacy check let it record: it is identified, and nothing a frame noted for an earlier
    // attempt stands; key down's `timings` wait for arming.
    void approve(const StageTimings& timings) const;
    // Its target's privacy allows keeping its recording, or says to discard it.
    void notePrivacy(CapturePrivacyState::Disposition disposition) const;
    // Key down's timings so far, for arming to take over.
    void noteKeyDownTimings(const StageTimings& timings) const;
    // The microphone's start returned at `returned`: key down's `timings` with the latencies of a
    // first frame that came during the call, kept for arming and answered.
    StageTimings noteAudioStarted(ContinuousInstant returned, StageTimings timings) const;
    // Its first frame, captured at `capturedAt`: the latencies from the key (at `shortcutInstant`)
    // and from the microphone's start, unless an earlier frame wrote them.
    void noteFirstAudio(ContinuousInstant capturedAt, ContinuousInstant shortcutInstant) const;
    // Key down's tasks: the elapsed time shown, and arming while it still runs.
    void attachElapsedTimer(TaskHandle task) const;
    void attachArming(TaskHandle task) const;
    // Builds its record from `record` and moves it to armed: from here it is the live take the
    // screens show and its engine may be connected.
    void arm(TakeArmedRecord record) const;
    // Armed: its partial transcripts are read into the pill.
    void attachPartials(TaskHandle task) const;
    // Its key went up at `at` before its record was armed: arming ends it with that release.
    void noteReleaseBeforeArming(ContinuousInstant at) const;

    // ---- Its speech engine's connection (TakeConnection.cpp) ----
    // Armed: its chosen engine is attached to its recording, else a fallback engine; neither
    // serving, the take fails.
    QCoro::Task<void>
    connectSpeech(TakeReach<TakeNoticePort, TakeInsertionPort, TakeLivePort, TakeToolsPort> host,
                  std::stop_token token) const;
    // Its engine failed (`error`; `cause` says why as a clause that begins with its name): the
    // fallback engines not `excluded` are tried in order. The last one's failure is thrown.
    QCoro::Task<void>
    connectFallback(TakeReach<TakeNoticePort, TakeInsertionPort, TakeLivePort, TakeToolsPort> host,
                    std::exception_ptr error, std::string cause, std::set<std::string> excluded,
                    std::stop_token token) const;
    // The engine's partial `partial` came: the first one's latency is noted, and it is the one a
    // release finds.
    void notePartial(const SpeechPartial& partial) const;

    // Another key or a click ended it while it recorded: its text is kept in History only.
    void withholdInsertion() const;

private:
    Take& take_;
};

} // namespace tolvane
