#include "ui/shell/QuitSignals.h"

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

void onSignal(int) {
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a pending quit; nothing is lost by dropping this one.
    [[maybe_unused]] const auto written = ::write(quitPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(std::function<void()> onQuit, QObject* parent)
    : QObject(parent), onQuit_(std::move(onQuit)) {
    if (::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("Tolvane could not prepare for quit signals.");
    notifier_ = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::drain);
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
    delete notifier_;
    ::close(quitPipe[0]);
    ::close(quitPipe[1]);
    quitPipe[0] = quitPipe[1] = -1;
}

void QuitSignals::drain() {
    char bytes[64];
    while (::read(quitPipe[0], bytes, sizeof bytes) > 0) {
    }
    static const Logger log("quit");
    log.info("A termination signal (SIGTERM or SIGINT) asks Tolvane to quit");
    if (onQuit_)
        onQuit_();
}

} // namespace tolvane::ui
