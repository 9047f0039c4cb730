#include "base/async/Resolution.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using testing::runTask;
using testing::waitUntil;

template <class T> QCoro::Task<T> awaitThenMark(Resolution<T> outcome, std::shared_ptr<bool> ended) {
    struct Mark {
        std::shared_ptr<bool> ended;
        ~Mark() { *ended = true; }
    } mark{std::move(ended)};
    co_return co_await outcome.value();
}

// A hung test must not take the next one down with it: once the guard has given up on a task,
// the task's late end runs inside a later loop and must find nothing of the first call there.
TEST(RunTask, ATaskAbandonedByTheGuardEndsHarmlesslyInALaterLoop) {
    auto intEnded = std::make_shared<bool>(false);
    Resolution<int> late;
    EXPECT_THROW(runTask(awaitThenMark(late, intEnded), 1ms), std::runtime_error);
    late.resolve(7);
    EXPECT_TRUE(waitUntil([&] { return *intEnded; }));

    auto voidEnded = std::make_shared<bool>(false);
    Resolution<> lateVoid;
    EXPECT_THROW(runTask(awaitThenMark(lateVoid, voidEnded), 1ms), std::runtime_error);
    lateVoid.resolve();
    EXPECT_TRUE(waitUntil([&] { return *voidEnded; }));
}

} // namespace
} // namespace tolvane
