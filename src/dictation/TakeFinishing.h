#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include <qcoro/qcorotask.h>

#include "base/async/Sleep.h"
#include "dictation/TakeLanding.h"
#include "dictation/TakeReach.h"

namespace tolvane {

class Take;

// A take's finish from its release: its recording comes off the microphone, its early text may go
// in, and its engine (or a fallback engine) writes the final transcript, which its landing takes
// on; a failure on the way ends in the take's failure, its recording kept for recovery. A small
// value: the ports it uses (all but the polish's, which only the landing hands on) and the landing
// it hands the transcript to. Each wait holds its own copy and the take, never the program.
// Main thread only.
class TakeFinishing {
public:
    using Reach = TakeReach<TakeHistoryPort, TakeRecoveryPort, TakeNoticePort, TakeInsertionPort,
                            TakeLivePort, TakeToolsPort>;

    // The program that runs the take: implicit, as the controller hands its host.
    template <class Host> TakeFinishing(const std::shared_ptr<Host>& host) : reach_(host), landing_(host) {}

    // `take` is released with its recording ready: its finalization starts, unless it has or the
    // take is no longer the live one.
    void start(const std::shared_ptr<Take>& take) const;

private:
    // Its finalization, ending in its failure's road when it fails.
    static QCoro::Task<void> run(TakeFinishing self, std::shared_ptr<Take> take, std::stop_token token);
    static QCoro::Task<void> finalize(TakeFinishing self, std::shared_ptr<Take> take, std::stop_token token);
    static QCoro::Task<std::string>
    finalizeTranscript(TakeReach<TakeNoticePort, TakeInsertionPort, TakeLivePort, TakeToolsPort> host,
                       std::shared_ptr<Take> take, std::stop_token token);
    // Its engine's finish, within the engine's own deadline (extended while it still works).
    static QCoro::Task<std::string>
    raceFinish(std::shared_ptr<Take> take, std::shared_ptr<SleepSource> sleeps, std::string fallbackLabel);
    static void ensureFinalizing(TakeReach<TakeLivePort> host, Take& take, std::stop_token token);

    Reach reach_;
    TakeLanding landing_;
};

} // namespace tolvane
