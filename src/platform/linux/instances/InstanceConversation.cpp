/*
 * Carries one request from a newly started copy to the copy that holds the instance lock, and
 * reads the lock file on behalf of both sides. startConversation moves a Conversation onto a
 * detached thread, where run sets up the stop signal, calls talk and closes the descriptors
 * afterwards. talk connects, checks whose process serves the socket, sends the line and settles
 * first_ with the first answer; after a held answer it reads on for the word that settles later_.
 * The free functions ask the kernel about the peer and the lock, which lets connectToHolder tell a
 * slow holder from an absent one.
 */
#include "platform/linux/instances/InstanceConversation.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/Log.h"
#include "base/async/Cancellation.h"

namespace tolvane::instance {

namespace {

const Logger& log() {
    static const Logger logger("RunningInstances");
    return logger;
}

// Without a process number the text leaves out the kill command, since there is nothing to put in
// it.
std::string silentHolderReason(std::optional<pid_t> pid) {
    if (!pid)
        return "Another copy of Tolvane is running but does not answer. Quit it, or end it from a "
               "system monitor, then start Tolvane again.";
    const std::string number = std::to_string(*pid);
    return "Another copy of Tolvane (process " + number +
           ") is running but does not answer. Quit it, or end it with “kill " + number +
           "”, then start Tolvane again.";
}

// An answer is one short word; anything longer is not one of ours.
constexpr std::size_t maxAnswerBytes = 64;

// The sender's side of one conversation, on its own thread: every wait also watches `wake`,
// which a stop of the caller's token makes readable.
class Conversation {
public:
    using Plan = ConversationPlan;

    Conversation(Plan plan, Resolution<InstanceExchange> first,
                 Resolution<std::optional<InstanceAnswer>> later)
        : plan_(std::move(plan)), first_(std::move(first)), later_(std::move(later)) {}

    // Runs once, on the conversation's thread. The wake descriptor must exist before talk, because
    // each poll includes it.
    void run(std::stop_token stop) {
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0) {
            fail("Tolvane could not reach its running copy: " + systemReason(errno) + ".");
            return;
        }
        {
            // Scoped tighter than wake_: the callback's destructor waits for a callback that is
            // still running, so the descriptor is closed only after the last possible write. A
            // token stopped before this point runs the callback right here, and the first wait
            // then ends at once.
            std::stop_callback onStop(stop, [wake = wake_] {
                const std::uint64_t one = 1;
                [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
            });
            talk();
        }
        if (fd_ >= 0)
            ::close(fd_);
        ::close(wake_);
        // Whatever ended the conversation, nobody waits forever on an unsettled word.
        first_.reject(std::make_exception_ptr(CancellationError()));
        later_.resolve(std::nullopt);
    }

private:
    enum class Ready { ready, timedOut, stopped };

    using Clock = std::chrono::steady_clock;

    // Waits until fd is readable, the limit passes or the caller stops. A negative limit waits
    // without end, and a negative fd leaves only the wake descriptor, which turns the call into a
    // pause that a stop can cut short. Nothing reads the eventfd back, so after one stop each
    // later wait reports stopped too.
    Ready waitFor(int fd, std::chrono::milliseconds limit) {
        pollfd fds[2] = {{wake_, POLLIN, 0}, {fd, POLLIN, 0}};
        const int count = fd >= 0 ? 2 : 1;
        const int timeout = limit.count() < 0 ? -1 : static_cast<int>(limit.count());
        for (;;) {
            const int ready = ::poll(fds, count, timeout);
            if (ready < 0 && errno == EINTR)
                continue;
            // A failed poll is treated like a stop: talk leaves without an outcome, and run then
            // rejects first_ with CancellationError. The wake descriptor is looked at before fd,
            // so a stop wins when both are readable.
            if (ready < 0 || (fds[0].revents & POLLIN))
                return Ready::stopped;
            return ready == 0 ? Ready::timedOut : Ready::ready;
        }
    }

    // holder_ is filled in only after the peer's credentials have passed, so an earlier failure
    // carries no holder.
    void fail(std::string reason, InstanceExchange::Outcome outcome = InstanceExchange::Outcome::failed) {
        InstanceExchange exchange;
        exchange.outcome = outcome;
        exchange.holder = holder_;
        exchange.reason = std::move(reason);
        first_.resolve(std::move(exchange));
    }

    // Tries until it connects, the lock turns out to be free, the startup time runs out or the
    // caller stops. When it returns false the outcome is already in first_, except after a stop,
    // which run settles.
    bool connectToHolder() {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The terminating zero has to fit as well. On Linux sun_path has 108 bytes, so a path of
        // 107 is the longest accepted, and the copy below then moves exactly 108.
        if (plan_.socketPath.size() >= sizeof address.sun_path) {
            fail("Tolvane could not reach its running copy: the path " + plan_.socketPath + " is too long.");
            return false;
        }
        std::memcpy(address.sun_path, plan_.socketPath.c_str(), plan_.socketPath.size() + 1);
        const auto deadline = Clock::now() + plan_.holderStartup;
        for (;;) {
            // Each attempt gets a fresh socket, and fd_ goes back to -1 after a failed one so that
            // run does not close the same number twice.
            fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd_ < 0) {
                fail("Tolvane could not reach its running copy: " + systemReason(errno) + ".");
                return false;
            }
            if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
                return true;
            // Saved first, because close may overwrite errno.
            const int error = errno;
            ::close(fd_);
            fd_ = -1;
            // These errors can pass while a holder starts, such as a socket file not yet made or
            // one nobody listens on yet. Other errors would not change by waiting, so they end the
            // attempt.
            if (error != ENOENT && error != ECONNREFUSED && error != EAGAIN) {
                fail("Tolvane could not reach its running copy: " + systemReason(error) + ".");
                return false;
            }
            // No socket while the lock is held: the holder is starting up, or stuck before it serves.
            if (!lockIsHeld(plan_.lockPath)) {
                fail("No other copy of Tolvane runs.", InstanceExchange::Outcome::noHolder);
                return false;
            }
            // Checked after the lock, so a holder that quits during the wait is reported as
            // noHolder rather than as silent.
            if (Clock::now() >= deadline) {
                fail(silentHolderReason(recordedHolder(plan_.lockPath)), InstanceExchange::Outcome::noAnswer);
                return false;
            }
            if (waitFor(-1, std::chrono::milliseconds(20)) == Ready::stopped)
                return false;
        }
    }

    // The next line from the holder; none when the connection ended, timed out or was stopped
    // (`ended` tells which).
    std::optional<std::string> nextLine(std::chrono::milliseconds limit, Ready& ended) {
        // One deadline covers the whole line, so a holder that sends single bytes cannot stretch
        // the limit. With a negative limit the deadline is not used.
        const auto deadline = Clock::now() + limit;
        for (;;) {
            // Looks in the buffer before reading, since one recv may bring more than one line.
            // With "ab\ncd" buffered it returns "ab" and keeps "cd" for the next call.
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            // Reached only without a line feed: 64 buffered bytes still wait for more, 65 give up.
            // Setting ended to ready makes talk report this as no answer and not as a stop.
            if (buffer_.size() > maxAnswerBytes) {
                ended = Ready::ready;
                return std::nullopt;
            }
            auto left = std::chrono::milliseconds(-1);
            if (limit.count() >= 0)
                left =
                    std::max(std::chrono::milliseconds(0),
                             std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
            ended = waitFor(fd_, left);
            if (ended != Ready::ready)
                return std::nullopt;
            char chunk[128];
            const ssize_t size = ::recv(fd_, chunk, sizeof chunk, 0);
            if (size < 0 && errno == EINTR)
                continue;
            // Zero means the holder closed the connection. ended is still ready here, so the
            // caller can tell this from a stop.
            if (size <= 0)
                return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(size));
        }
    }

    void talk() {
        if (!connectToHolder())
            return;
        // The check comes before the first send, because the request may hold an address that
        // another user should not see.
        const auto credentials = peerCredentials(fd_);
        if (!credentials || credentials->uid != ::getuid()) {
            log().error("The instance socket is served by another user's process; nothing was sent to it");
            fail("Tolvane found a copy of another user behind its socket " + plan_.socketPath +
                 " and handed it nothing. Remove that socket, then start Tolvane again.");
            return;
        }
        holder_ = RunningCopy{credentials->pid, executableLocation(credentials->pid)};
        // send may take only part of the line, so the loop goes on from where it left off.
        // MSG_NOSIGNAL turns a closed connection into an error here; without it SIGPIPE would by
        // default end the whole process.
        for (std::size_t sent = 0; sent < plan_.line.size();) {
            const ssize_t size =
                ::send(fd_, plan_.line.data() + sent, plan_.line.size() - sent, MSG_NOSIGNAL);
            if (size < 0 && errno == EINTR)
                continue;
            if (size <= 0) {
                fail(silentHolderReason(credentials->pid), InstanceExchange::Outcome::noAnswer);
                return;
            }
            sent += static_cast<std::size_t>(size);
        }
        Ready ended = Ready::ready;
        const auto line = nextLine(plan_.answerTimeout, ended);
        if (!line) {
            // After a stop nothing is settled here, so that the caller gets CancellationError from
            // run instead of a message about a silent holder.
            if (ended != Ready::stopped)
                fail(silentHolderReason(credentials->pid), InstanceExchange::Outcome::noAnswer);
            return;
        }
        const auto answer = parseInstanceAnswer(*line);
        if (!answer) {
            fail("The running copy of Tolvane answered in a way this copy does not understand. Quit "
                 "it, then start Tolvane again.");
            return;
        }
        InstanceExchange exchange;
        exchange.outcome = InstanceExchange::Outcome::answered;
        exchange.answer = answer;
        exchange.holder = holder_;
        if (*answer == InstanceAnswer::held)
            exchange.laterAnswer = later_;
        // Settled before the wait for the final word, so the caller learns of held at once and can
        // follow laterAnswer by itself.
        first_.resolve(std::move(exchange));
        if (*answer != InstanceAnswer::held)
            return;
        // No time limit here: the wait ends with a line, the holder closing the connection, or a
        // stop. A line that is no known answer settles later_ the same way as none at all.
        const auto word = nextLine(std::chrono::milliseconds(-1), ended);
        later_.resolve(word ? parseInstanceAnswer(*word) : std::nullopt);
    }

    Plan plan_;
    Resolution<InstanceExchange> first_;
    Resolution<std::optional<InstanceAnswer>> later_;
    std::optional<RunningCopy> holder_;
    std::string buffer_;
    int fd_ = -1;
    int wake_ = -1;
};

} // namespace

std::string systemReason(int error) {
    return std::strerror(error);
}

std::optional<PeerCredentials> peerCredentials(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    return PeerCredentials{credentials.pid, credentials.uid};
}

// A shared request fails while another open file holds the exclusive lock, and two askers do not
// get in each other's way. A missing file means no holder, but a file that cannot be opened for
// another reason counts as held, so doubt never reads as absence.
bool lockIsHeld(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno != ENOENT;
    bool held = true;
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
        held = false;
    }
    ::close(fd);
    return held;
}

// Reads the number that claim writes. "4242\n" gives 4242, while "42x", an empty file or a number
// outside 1 to 4194304 gives none.
std::optional<pid_t> recordedHolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    char buffer[32] = {};
    const ssize_t size = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (size <= 0)
        return std::nullopt;
    char* end = nullptr;
    const long pid = std::strtol(buffer, &end, 10);
    if (end == buffer || (*end != '\n' && *end != '\0') || pid <= 0 || pid > 4194304)
        return std::nullopt;
    // The /proc entry exists only while the process does, and its owner shows whether it belongs
    // to this user.
    struct stat info {};
    const std::string proc = "/proc/" + std::to_string(pid);
    if (::stat(proc.c_str(), &info) != 0 || info.st_uid != ::getuid())
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

// The thread is detached, so it owns all it needs: the Conversation and the token are moved in,
// and the caller may go away before the talk ends.
void startConversation(ConversationPlan plan, Resolution<InstanceExchange> first,
                       Resolution<std::optional<InstanceAnswer>> later, std::stop_token stop) {
    std::thread([](Conversation conversation, std::stop_token token) { conversation.run(std::move(token)); },
                Conversation(std::move(plan), std::move(first), std::move(later)), std::move(stop))
        .detach();
}

} // namespace tolvane::instance
