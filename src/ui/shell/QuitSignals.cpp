#include "ui/shell/QuitSignals.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <QSocketNotifier>

#include "base/Log.h"

#include <fcntl.h>
#include <unistd.h>

namespace tolvane::ui {

namespace {

int quitPipe[2] = {-1, -1};
// Read by the watcher thread; a byte of 0 asks it to end.
int watchPipe[2] = {-1, -1};
// Lock-free, so the handler may count.
std::atomic<int> signalsRaised{0};
static_assert(std::atomic<int>::is_always_lock_free);

void onSignal(int) {
    const int saved = errno;
    signalsRaised.fetch_add(1);
    const char byte = 1;
    // A full pipe already holds a pending quit; nothing is lost by dropping this one.
    [[maybe_unused]] const auto written = ::write(quitPipe[1], &byte, 1);
    [[maybe_unused]] const auto watched = ::write(watchPipe[1], &byte, 1);
    errno = saved;
}

const Logger& quitLog() {
    static const Logger log("quit");
    return log;
}

} // namespace

QuitSignals::QuitSignals(std::function<void()> onQuit, std::function<void()> onUnanswered, QObject* parent)
    : QObject(parent), onQuit_(std::move(onQuit)), onUnanswered_(std::move(onUnanswered)) {
    if (::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("Tolvane could not prepare for quit signals.");
    if (::pipe2(watchPipe, O_CLOEXEC) != 0) {
        ::close(quitPipe[0]);
        ::close(quitPipe[1]);
        throw std::runtime_error("Tolvane could not prepare for quit signals.");
    }
    // The handler must never block on a watcher that fell behind.
    ::fcntl(watchPipe[1], F_SETFL, O_NONBLOCK);
    signalsRaised = 0;
    notifier_ = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::drain);
    watcher_ = std::thread([this] { watch(); });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

QuitSignals::~QuitSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    const char end = 0;
    // The pipe is empty but for unread signals; a blocking write of one byte cannot fill it.
    ::fcntl(watchPipe[1], F_SETFL, 0);
    [[maybe_unused]] const auto written = ::write(watchPipe[1], &end, 1);
    watcher_.join();
    delete notifier_;
    for (int* pipe : {quitPipe, watchPipe}) {
        ::close(pipe[0]);
        ::close(pipe[1]);
        pipe[0] = pipe[1] = -1;
    }
}

void QuitSignals::watch() {
    char byte = 0;
    for (;;) {
        const auto got = ::read(watchPipe[0], &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || byte == 0)
            return;
        const int asked = signalsRaised.load();
        std::unique_lock guard(lock_);
        if (answered_.wait_for(guard, answerLimit, [&] { return signalsAnswered_ >= asked; }))
            continue;
        guard.unlock();
        quitLog().error("A termination signal was not taken up within 1 second: the event loop is held");
        if (onUnanswered_)
            onUnanswered_();
    }
}

void QuitSignals::drain() {
    const int raised = signalsRaised.load();
    char bytes[64];
    while (::read(quitPipe[0], bytes, sizeof bytes) > 0) {
    }
    int before = 0;
    {
        std::lock_guard guard(lock_);
        before = std::exchange(signalsAnswered_, raised);
    }
    answered_.notify_all();
    // Two signals read at once are still two: the second one means "now".
    const int asks = std::clamp(raised - before, 1, 2);
    for (int ask = 0; ask < asks; ++ask) {
        quitLog().info("A termination signal (SIGTERM or SIGINT) asks Tolvane to quit");
        if (onQuit_)
            onQuit_();
    }
}

} // namespace tolvane::ui
