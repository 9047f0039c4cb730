/*
 * Keeps the finishing takes in a deque, oldest first, and turns that order into waits. A take
 * joins at the back, and its place decides which earlier takes `before` copies out for it. The
 * static coroutines work on such copies and not on the deque, so a take may be dropped while
 * another still waits for it. Takes leave singly through `drop` or all together through
 * `releaseAll`.
 */
#include "dictation/TakeOrder.h"

#include <algorithm>
#include <utility>

#include "base/async/Cancellation.h"
#include "dictation/TakeReach.h"
#include "model/ModelCatalog.h"

namespace tolvane {

void TakeOrder::handOver(std::shared_ptr<Take> take) {
    take->handOver();
    takes_.push_back(std::move(take));
}

std::shared_ptr<Take> TakeOrder::find(const Uuid& sessionID) const {
    for (const auto& take : takes_)
        if (take->sessionID() == sessionID)
            return take;
    return nullptr;
}

TakeOrder::Takes TakeOrder::before(const Take& take) const {
    Takes earlier;
    for (const auto& other : takes_) {
        // With A, B and C here, B gets only A; a take not in the list gets all three.
        if (other->sessionID() == take.sessionID())
            break;
        earlier.push_back(other);
    }
    return earlier;
}

bool TakeOrder::earlierInsertionOwed(const Take& take) const {
    const Takes earlier = before(take);
    return std::any_of(earlier.begin(), earlier.end(),
                       [](const auto& other) { return other->insertionOwed(); });
}

void TakeOrder::drop(const Uuid& sessionID) {
    const bool dropped =
        std::erase_if(takes_, [&](const auto& take) { return take->sessionID() == sessionID; }) > 0;
    // An unknown id removes nothing, so dropping a take twice cannot call `onEmptied` twice.
    if (dropped && takes_.empty() && onEmptied)
        onEmptied();
}

std::deque<std::shared_ptr<Take>> TakeOrder::releaseAll() {
    return std::exchange(takes_, {});
}

void TakeOrder::stopAll() const {
    for (const auto& take : takes_)
        take->stopFinalization();
}

void TakeOrder::dropAll() {
    // The deque is already empty when the first take is told, so a `drop` made meanwhile finds
    // nothing and `onEmptied` is not called.
    for (const auto& take : releaseAll())
        take->ends().dropFinishing();
}

bool TakeOrder::servesOneTakeAtATime(const std::string& modelID) {
    const auto* model = catalog::speechModel(modelID);
    // A model the catalog does not know is treated as serving one take at a time.
    return !model || model->locality == Locality::onDevice;
}

QCoro::Task<void> TakeOrder::earlierFinalizationsEnded(Takes earlier, std::stop_token token) {
    for (const auto& take : earlier)
        co_await take->finalizationEnded(token);
}

QCoro::Task<void> TakeOrder::turnToWrite(Takes earlier, std::shared_ptr<Take> take) {
    // The empty token never asks to stop, so an end of `take` is noticed only after these waits.
    for (const auto& other : earlier)
        co_await other->insertionEnded({});
    if (!earlier.empty() && take->terminating())
        throw CancellationError();
}

QCoro::Task<std::size_t> TakeOrder::secureAll(
    std::deque<std::shared_ptr<Take>> takes,
    TakeReach<TakeHistoryPort, TakeRecoveryPort, TakeNoticePort, TakeInsertionPort, TakeToolsPort> host) {
    std::shared_ptr<SleepSource> sleeps;
    if (const auto told = host.lock())
        sleeps = told->tools().sleeps;
    // The machine sleeps or the program quits before their final transcripts came: each
    // recording is kept for recovery, as a live take's would be, in the order they were said.
    // None starts a write from here; one on its way is given its moment to land.
    for (const auto& take : takes)
        take->ends().stopForSecuring();
    for (const auto& take : takes)
        if (!co_await take->ends().secureFinishing(host, sleeps))
            break;
    co_return takes.size();
}

} // namespace tolvane
