#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "base/async/Sleep.h"
#include "dictation/TakePorts.h"
#include "dictation/TakeReach.h"
#include "model/CapturedAudio.h"

namespace tolvane {

class LocalStore;
class Take;

// How a take ends: let go of when cancelled, discarded or ended with nothing said; landed once its
// text and row are done; failed, or kept for recovery at a sleep or a quit, its recording kept; and
// once handed over, ended beside the next take. A view of one take, made by `Take::ends` for the
// step or the controller that ends it: each of its waits takes the take itself at once and reaches
// the program only through the ports it is handed, held weakly and never across a wait, so a step
// that resumes after the program has gone tells nobody and stops. Main thread only.
class TakeEnding {
public:
    explicit TakeEnding(Take& take) : take_(take) {}

    // ---- Its ends while it is the live take ----
    // Cancelled, discarded or ended with nothing said: its insertion receipt, its capture and its
    // engine are let go, before anyone is told.
    QCoro::Task<void> letGo(TakeReach<TakeInsertionPort, TakeToolsPort> host) const;
    // Its text and row are done: it lets go of its capture and engine and leaves, the live take
    // handing the controller back for the next press, one finishing beside it leaving the order.
    QCoro::Task<void>
    finish(TakeReach<TakeNoticePort, TakeInsertionPort, TakeLivePort, TakeToolsPort> host) const;
    // Failed after its release while live: its recording is saved for recovery beside a row of
    // the text known so far, the error shown, its engine and capture let go, then it is torn down.
    // `recording`: what the microphone gave up at the failure, held in place of any it had.
    QCoro::Task<void> failLive(TakeReach<TakeHistoryPort, TakeRecoveryPort, TakeNoticePort, TakeInsertionPort,
                                         TakeLivePort, TakeToolsPort>
                                   host,
                               std::exception_ptr error,
                               std::optional<CapturedAudioSession> recording = std::nullopt) const;
    // Cancelled while live (its life moved already): its turn to write passes, and neither a
    // release that came early nor its recording is kept.
    void dropOnCancel() const;
    // Discarded while live, a press that was no dictation: cancelled, its recording not kept.
    void dropOnDiscard() const;
    // Let go at the controller's end of a live take: its display's tasks end; the normal end runs
    // inside its finalization, which ends by returning.
    void stopDisplayTasks() const;
    // Whatever it wrote has gone in: no later take waits for it any more.
    void passInsertionTurn() const;
    // Cancels its engine, if it has one; held by the caller for the wait.
    QCoro::Task<void> cancelEngine() const;
    // The recording its release took off the microphone, handed back; none when it holds none.
    std::optional<CapturedAudioSession> takeRecordingBack() const;

    // ---- Its endings once handed over, and at a sleep or a quit ----
    // Finishing beside the next one, its text and row are done: its turn passes, the fallback
    // engine is named if it has not been, its engine closes and it leaves the order.
    QCoro::Task<void> endFinishing(TakeReach<TakeNoticePort, TakeInsertionPort, TakeToolsPort> host) const;
    // Finishing beside the next one, it failed (`description` says how): its recording is kept for
    // recovery, the failure told, its engine cancelled and it leaves the order.
    QCoro::Task<void> failFinishing(
        TakeReach<TakeHistoryPort, TakeRecoveryPort, TakeNoticePort, TakeInsertionPort, TakeToolsPort> host,
        std::string description) const;
    // It cannot end normally: its recording is sealed for recovery into History beside a row of
    // what it has, or held until it can be.
    void keepRecordingForRecovery(TakeRowPorts ports) const;
    // Sleep, quit, while finishing beside the next one: its finalization stops and it is being
    // kept for recovery; its recording is secured by `secureFinishing`.
    void stopForSecuring() const;
    // Its recording saved for recovery once a text on its way has landed or not; false when the
    // host has gone meanwhile.
    QCoro::Task<bool>
    secureFinishing(TakeReach<TakeHistoryPort, TakeRecoveryPort, TakeNoticePort, TakeInsertionPort> host,
                    std::shared_ptr<SleepSource> sleeps) const;
    // The fallback sentence, to be said once beside `said` (unless `said` is that sentence) const;
    // empty when there is none to say.
    std::string fallbackToTell(const std::string& said) const;
    // Sleep or quit: `recording` is kept for recovery into History beside a row of what it has;
    // whether it was sealed (else it is held in memory until it can be).
    bool keepInterruptedRecording(TakeRowPorts ports, CapturedAudioSession recording) const;
    // A quit out of time leaves it unsealed: its journal, if it keeps one, stays for the next
    // start. What is left of it, by seconds and never a word of it, as `which` ("the unfinished
    // take").
    std::string leaveToJournal(const std::string& which) const;
    // Sign-out, or its row stored with its text: the recording it holds goes.
    void dropRecording() const;
    // Sign-out while finishing beside the next one: it ends with nothing kept.
    void dropFinishing() const;
    // The user discards what is unsaved: its journal and the recording it holds go.
    void discardRecording(LocalStore& store) const;

private:
    Take& take_;
};

} // namespace tolvane
