#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "base/Uuid.h"
#include "dictation/Take.h"

namespace tolvane {

// The takes released and handed over, finishing beside the live one, in the order they were
// said: their texts land in that order, and an engine that serves one take at a time serves them
// in that order too. Main thread only.
class TakeOrder {
public:
    using Takes = std::vector<std::shared_ptr<Take>>;

    // The live take is handed over: it finishes after every take already here.
    void handOver(std::shared_ptr<Take> take);
    std::shared_ptr<Take> find(const Uuid& sessionID) const;
    // The takes said before `take`: the finishing ones ahead of it (all of them, for the live one).
    Takes before(const Take& take) const;
    // Whether a take said before `take` has yet to write its text.
    bool earlierInsertionOwed(const Take& take) const;
    // A take that has ended leaves the order; the last one to leave calls `onEmptied`.
    void drop(const Uuid& sessionID);
    std::function<void()> onEmptied;
    // Every finishing take leaves the order at once (sleep, quit, sign-out), in the order said.
    std::deque<std::shared_ptr<Take>> releaseAll();
    bool empty() const { return takes_.empty(); }
    // The controller goes: no finalization runs on.
    void stopAll() const;
    // Sign-out: every finishing take ends with nothing kept.
    void dropAll();

    // An engine on this computer (the recogniser, the local runtime) serves one take at a time;
    // one in the cloud serves each take on a connection of its own.
    static bool servesOneTakeAtATime(const std::string& modelID);
    // A take about to use an engine that serves one take at a time waits for every earlier
    // take's finish, in order: any of them may be on that engine, or fall back onto it.
    static QCoro::Task<void> earlierFinalizationsEnded(Takes earlier, std::stop_token token);
    // Ends once every take of `earlier` has written its text, or never will: a take's text goes
    // in only then, so texts land in the order they were said. `take` ended meanwhile (a quit,
    // a failure) writes nothing: that ends with CancellationError.
    static QCoro::Task<void> turnToWrite(Takes earlier, std::shared_ptr<Take> take);
    // Sleep, quit: every take of `takes` (let go of by the order) has its recording saved for
    // recovery, in order, once a text on its way has landed or not; how many there were.
    static QCoro::Task<std::size_t> secureAll(
        std::deque<std::shared_ptr<Take>> takes,
        TakeReach<TakeHistoryPort, TakeRecoveryPort, TakeNoticePort, TakeInsertionPort, TakeToolsPort> host);

private:
    std::deque<std::shared_ptr<Take>> takes_;
};

} // namespace tolvane
