#include "base/async/Sleep.h"

#include "base/Error.h"
#include "base/async/Cancellation.h"

#include <QMetaObject>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include <sys/timerfd.h>
#include <unistd.h>

namespace tolvane {

namespace {

// One sleep: a timerfd on CLOCK_BOOTTIME watched by the suspending thread's event loop, plus
// a stop callback. Both can fire; the first wake resumes the coroutine and the other is
// dropped with the notifier (deleting a QObject discards the calls posted to it).
class TimerWait {
public:
    TimerWait(std::chrono::nanoseconds duration, std::stop_token token)
        : duration_(duration), token_(std::move(token)) {}
    TimerWait(const TimerWait&) = delete;
    TimerWait& operator=(const TimerWait&) = delete;

    ~TimerWait() {
        // The stop callback goes first: its destructor waits for a callback running on another
        // thread, which may still be posting to the notifier. The fd outlives its notifier.
        stopCallback_.reset();
        notifier_.reset();
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> handle) {
        handle_ = handle;
        fd_ = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (fd_ < 0)
            throw Error("The timer could not be started: " + std::string(std::strerror(errno)));
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration_);
        itimerspec spec{};
        spec.it_value.tv_sec = static_cast<time_t>(seconds.count());
        spec.it_value.tv_nsec = static_cast<long>((duration_ - seconds).count());
        if (::timerfd_settime(fd_, 0, &spec, nullptr) != 0)
            throw Error("The timer could not be started: " + std::string(std::strerror(errno)));

        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
            std::uint64_t expirations = 0;
            [[maybe_unused]] const auto ignored = ::read(fd_, &expirations, sizeof expirations);
            wake(false);
        });
        // May run at once (token already stopped) or later on any thread.
        stopCallback_.emplace(token_, OnStop{this});
    }

    void await_resume() const {
        if (cancelled_)
            throw CancellationError();
    }

private:
    struct OnStop {
        TimerWait* wait;
        void operator()() const {
            QMetaObject::invokeMethod(
                wait->notifier_.get(), [wait = wait] { wait->wake(true); }, Qt::QueuedConnection);
        }
    };

    // On the suspending thread only. Nothing of `this` may be touched after resume():
    // the coroutine destroys this awaiter as it continues.
    void wake(bool cancelled) {
        if (woken_)
            return;
        woken_ = true;
        cancelled_ = cancelled;
        notifier_->setEnabled(false);
        handle_.resume();
    }

    std::chrono::nanoseconds duration_;
    std::stop_token token_;
    std::coroutine_handle<> handle_;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::optional<std::stop_callback<OnStop>> stopCallback_;
    bool woken_ = false;
    bool cancelled_ = false;
};

class SystemSleepSource final : public SleepSource {
public:
    QCoro::Task<void> sleepFor(std::chrono::nanoseconds duration, std::stop_token token) override {
        return tolvane::sleepFor(duration, std::move(token));
    }
};

} // namespace

QCoro::Task<void> sleepFor(std::chrono::nanoseconds duration, std::stop_token token) {
    throwIfCancelled(token);
    if (duration <= std::chrono::nanoseconds::zero())
        co_return;
    TimerWait wait(duration, token);
    co_await detail::AwaitInPlace(wait);
}

std::shared_ptr<SleepSource> SleepSource::system() {
    static const auto source = std::make_shared<SystemSleepSource>();
    return source;
}

QCoro::Task<void> ManualSleepSource::sleepFor(std::chrono::nanoseconds duration, std::stop_token token) {
    throwIfCancelled(token);
    if (duration <= std::chrono::nanoseconds::zero())
        co_return;
    Sleeper sleeper;
    // The frame waits on the outcome without holding the Resolution, so a source destroyed
    // with this sleep pending ends it with BrokenPromiseError rather than never.
    auto woken = sleeper.woken.value(std::move(token));
    const std::uint64_t id = [&] {
        std::lock_guard lock(mutex_);
        sleeper.id = nextId_++;
        sleeper.deadline = now_ + duration;
        sleepers_.push_back(std::move(sleeper));
        return sleepers_.back().id;
    }();
    try {
        co_await std::move(woken);
    } catch (const CancellationError&) {
        forget(id);
        throw;
    }
}

void ManualSleepSource::advance(std::chrono::nanoseconds by) {
    std::vector<Sleeper> due;
    {
        std::lock_guard lock(mutex_);
        now_ += by;
        const auto firstLater = std::stable_partition(
            sleepers_.begin(), sleepers_.end(), [this](const Sleeper& s) { return s.deadline <= now_; });
        due.assign(sleepers_.begin(), firstLater);
        sleepers_.erase(sleepers_.begin(), firstLater);
    }
    std::stable_sort(due.begin(), due.end(),
                     [](const Sleeper& a, const Sleeper& b) { return a.deadline < b.deadline; });
    for (auto& sleeper : due)
        sleeper.woken.resolve();
}

ContinuousInstant ManualSleepSource::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::size_t ManualSleepSource::pendingSleeps() const {
    std::lock_guard lock(mutex_);
    return sleepers_.size();
}

std::optional<ContinuousInstant> ManualSleepSource::nextDeadline() const {
    std::lock_guard lock(mutex_);
    if (sleepers_.empty())
        return std::nullopt;
    return std::min_element(sleepers_.begin(), sleepers_.end(),
                            [](const Sleeper& a, const Sleeper& b) { return a.deadline < b.deadline; })
        ->deadline;
}

void ManualSleepSource::forget(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(sleepers_, [id](const Sleeper& s) { return s.id == id; });
}

} // namespace tolvane
