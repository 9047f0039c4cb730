#pragma once

#include <memory>

#include <qcoro/qcorotask.h>

#include "base/async/Resolution.h"

namespace tolvane {

// Lets coroutines on one thread take turns in the order they asked, each holding its turn
// across its awaits: a serial executor for a service whose operations wait in the middle.
class SerialGate {
public:
    class Turn {
    public:
        explicit Turn(Resolution<void> done) : done_(std::move(done)) {}
        ~Turn() { done_.resolve(); }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        Resolution<void> done_;
    };

    // Completes once every earlier turn has ended.
    QCoro::Task<std::unique_ptr<Turn>> enter() {
        Resolution<void> previous = last_;
        Resolution<void> mine;
        last_ = mine;
        return waitFor(std::move(previous), std::move(mine));
    }

private:
    static QCoro::Task<std::unique_ptr<Turn>> waitFor(Resolution<void> previous, Resolution<void> mine) {
        // Owned from the start, so a failed wait still lets the next turn go.
        auto turn = std::make_unique<Turn>(std::move(mine));
        co_await previous.value();
        co_return turn;
    }

    Resolution<void> last_ = [] {
        Resolution<void> open;
        open.resolve();
        return open;
    }();
};

} // namespace tolvane
