/*
 * Carries clipboard bytes through pipes on the calling thread's Qt event loop. `readAll` is a
 * coroutine that waits on one `Resolution`, settled by the end of the data, an error, the size
 * limit or one of two timers. `writeAll` returns at once and leaves a notifier, a timer and a
 * shared transfer behind, which go together when the transfer ends. Both take over the descriptor
 * they are given, make it non-blocking and close it themselves.
 */
#include "platform/linux/wayland/WaylandPipes.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <memory>
#include <utility>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include "base/async/Resolution.h"

namespace tolvane::wayland_pipes {

namespace {

// A reader that closes its end early must not end our process: SIGPIPE is held back on this
// thread for the one write and any it raised is taken before the mask is restored.
ssize_t writeQuietly(int fd, const std::uint8_t* data, std::size_t size) {
    sigset_t pipeOnly;
    sigset_t before;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &before);
    const ssize_t written = ::write(fd, data, size);
    // Saved because the signal calls below may change errno, and the caller tells EINTR and EAGAIN
    // from a reader that is gone by it.
    const int error = errno;
    if (written < 0 && error == EPIPE) {
        // A zero timeout makes this a poll: it takes a pending SIGPIPE and returns at once when
        // there is none.
        const timespec none{0, 0};
        sigtimedwait(&pipeOnly, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return written;
}

// Both transfer loops go on until EAGAIN; on a blocking descriptor their last call would stall the
// event loop instead. The other status flags are kept.
void setNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

} // namespace

Pipe openPipe() {
    int fds[2];
    // Close-on-exec is set as the pipe is made: a child started in between would otherwise inherit
    // the write end, and the reader would see no end of data while that child lived.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return {};
    return {fds[0], fds[1]};
}

QCoro::Task<std::optional<std::vector<std::uint8_t>>>
readAll(int fd, std::size_t limit, std::chrono::milliseconds silence, std::chrono::milliseconds within) {
    using Bytes = std::optional<std::vector<std::uint8_t>>;
    setNonBlocking(fd);
    Resolution<Bytes> done;
    std::vector<std::uint8_t> bytes;
    QSocketNotifier readable(fd, QSocketNotifier::Read);
    // Precise: a coarse timer may end a read before its time, and a capture's budget is judged
    // by that time having passed.
    QTimer quiet;
    quiet.setSingleShot(true);
    quiet.setTimerType(Qt::PreciseTimer);
    quiet.setInterval(silence);
    QTimer overall;
    overall.setSingleShot(true);
    overall.setTimerType(Qt::PreciseTimer);
    overall.setInterval(within);
    // Captures by reference: the locals live in the coroutine's frame, which stays while it is
    // suspended at the `co_await`.
    const auto drain = [&] {
        std::uint8_t buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                bytes.insert(bytes.end(), buffer, buffer + n);
                // Exactly `limit` bytes still pass: with a limit of 10, the 10th byte is kept and
                // an 11th makes the whole read absent.
                if (bytes.size() > limit) {
                    readable.setEnabled(false);
                    done.resolve(std::nullopt);
                    return;
                }
                // Only the silence timer starts over with new bytes; `overall` runs on, so a slow
                // but steady writer is still cut off.
                quiet.start();
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // Empty for now, but the writer still holds its end: the notifier calls again when
            // more arrives.
            if (n < 0 && errno == EAGAIN)
                return;
            readable.setEnabled(false);
            quiet.stop();
            overall.stop();
            // Zero is the end of the data, so a writer that sent nothing gives an empty vector,
            // while a read error gives an absent one.
            done.resolve(n == 0 ? Bytes(std::move(bytes)) : Bytes());
            return;
        }
    };
    QObject::connect(&readable, &QSocketNotifier::activated, &readable, drain);
    const auto giveUp = [&] {
        readable.setEnabled(false);
        done.resolve(std::nullopt);
    };
    QObject::connect(&quiet, &QTimer::timeout, &quiet, giveUp);
    QObject::connect(&overall, &QTimer::timeout, &overall, giveUp);
    quiet.start();
    overall.start();
    // Every path that resolves this has disabled the notifier first, so it no longer watches the
    // descriptor when that is closed.
    auto result = co_await done.value();
    ::close(fd);
    co_return result;
}

void writeAll(int fd, std::vector<std::uint8_t> bytes, std::chrono::milliseconds silence) {
    setNonBlocking(fd);
    // Owned by its notifier: it goes when the transfer ends, however that happens.
    struct Transfer {
        int fd;
        std::vector<std::uint8_t> bytes;
        std::size_t offset = 0;
        bool finished = false;
    };
    auto* writable = new QSocketNotifier(fd, QSocketNotifier::Write);
    auto transfer = std::make_shared<Transfer>(Transfer{fd, std::move(bytes)});
    auto* quiet = new QTimer(writable);
    quiet->setSingleShot(true);
    quiet->setInterval(silence);
    const auto finish = [writable, transfer, quiet] {
        // Reached from the pump and from the timer: a second close could hit an unrelated
        // descriptor that has been given the same number.
        if (std::exchange(transfer->finished, true))
            return;
        quiet->stop();
        writable->setEnabled(false);
        ::close(transfer->fd);
        // Deleted later because this may be running inside the notifier's own signal; the timer
        // goes with it as its child.
        writable->deleteLater();
    };
    const auto pump = [transfer, quiet, finish] {
        while (transfer->offset < transfer->bytes.size()) {
            const ssize_t n = writeQuietly(transfer->fd, transfer->bytes.data() + transfer->offset,
                                           transfer->bytes.size() - transfer->offset);
            if (n > 0) {
                transfer->offset += static_cast<std::size_t>(n);
                quiet->start();
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return; // the rest when the reader has taken some
            break;      // the reader is gone
        }
        finish();
    };
    QObject::connect(writable, &QSocketNotifier::activated, writable, pump);
    QObject::connect(quiet, &QTimer::timeout, writable, finish);
    // Started before the first pump, so that a pump which finishes right away stops it. Bytes that
    // fit the pipe's buffer are written before this function returns, and empty `bytes` just close
    // the descriptor.
    quiet->start();
    pump();
}

} // namespace tolvane::wayland_pipes
