/*
 * Keeps one running copy per user by means of a file lock, and lets later copies pass it a request
 * over a local socket. The claiming copy takes the lock, records its process id and then serves
 * the socket; each accepted connection becomes an InstancePeer that reads one line and hands it to
 * the owner, which queues it for the handler. On the sending side, a Conversation on a thread of
 * its own connects, checks whose process answers, sends the line and settles a first answer and,
 * after "held", a second one. The lock alone decides who runs: the recorded id serves only to name
 * the holder.
 */
#include "platform/linux/LocalSocketRunningInstances.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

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
#include "base/async/TaskHandle.h"

namespace tolvane {

namespace {

const Logger& log() {
    static const Logger logger("RunningInstances");
    return logger;
}

// An answer is one short word; anything longer is not one of ours.
constexpr std::size_t maxAnswerBytes = 64;

std::string systemReason(int error) {
    return std::strerror(error);
}

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
};

// The kernel supplies these values, not the peer's own words. On the connecting side they describe
// the process that called listen, on the accepting side the one that called connect.
std::optional<PeerCredentials> peerCredentials(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    return PeerCredentials{credentials.pid, credentials.uid};
}

// Whether some process holds the lock, asked without taking it for more than a moment.
bool lockIsHeld(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // Only a missing file proves that there is no holder. A lock that cannot be opened for another
    // reason counts as held.
    if (fd < 0)
        return errno != ENOENT;
    bool held = true;
    // A shared lock is enough to test for the exclusive one a holder keeps, and it lets several
    // askers test at once without taking each other for the holder.
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
        held = false;
    }
    ::close(fd);
    return held;
}

// The process the holder wrote into the lock, when it is a live process of this user.
std::optional<pid_t> recordedHolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    char buffer[32] = {};
    // Reads one byte less than the zeroed buffer holds, so strtol finds a terminator.
    const ssize_t size = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (size <= 0)
        return std::nullopt;
    char* end = nullptr;
    const long pid = std::strtol(buffer, &end, 10);
    // The number has to be followed by a newline or the end of the text: "4242\n" gives 4242,
    // while "42x" and an empty line are turned down.
    if (end == buffer || (*end != '\n' && *end != '\0') || pid <= 0 || pid > 4194304)
        return std::nullopt;
    struct stat info {};
    const std::string proc = "/proc/" + std::to_string(pid);
    // A process's folder under /proc exists only while the process does. The file keeps its number
    // after the holder has gone, so both users of this function test the lock first.
    if (::stat(proc.c_str(), &info) != 0 || info.st_uid != ::getuid())
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

std::string silentHolderReason(std::optional<pid_t> pid) {
    if (!pid)
        return "Another copy of Tolvane is running but does not answer. Quit it, or end it from a "
               "system monitor, then start Tolvane again.";
    const std::string number = std::to_string(*pid);
    return "Another copy of Tolvane (process " + number +
           ") is running but does not answer. Quit it, or end it with “kill " + number +
           "”, then start Tolvane again.";
}

// The sender's side of one conversation, on its own thread: every wait also watches `wake`,
// which a stop of the caller's token makes readable.
class Conversation {
public:
    struct Plan {
        std::string socketPath;
        std::string lockPath;
        std::string line;
        std::chrono::milliseconds answerTimeout;
        std::chrono::milliseconds holderStartup;
    };

    // Opens nothing yet: the descriptors are made in run, so the object can be moved into its
    // thread without two owners of one descriptor.
    Conversation(Plan plan, Resolution<InstanceExchange> first,
                 Resolution<std::optional<InstanceAnswer>> later)
        : plan_(std::move(plan)), first_(std::move(first)), later_(std::move(later)) {}

    void run(std::stop_token stop) {
        // The counter is never read back, so after a stop it stays readable and every later wait
        // ends at once too.
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0) {
            fail("Tolvane could not reach its running copy: " + systemReason(errno) + ".");
            return;
        }
        {
            // The inner block ends the callback's life before wake_ is closed. Its destructor
            // waits for a call already running on another thread, so the write cannot land on a
            // closed or reused descriptor.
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
        // talk may have settled both words by now, so run relies on the first settlement being the
        // one that counts. What is left over here is chiefly a stop: the first word then fails
        // with CancellationError and the second one is empty.
        later_.resolve(std::nullopt);
    }

private:
    enum class Ready { ready, timedOut, stopped };

    using Clock = std::chrono::steady_clock;

    Ready waitFor(int fd, std::chrono::milliseconds limit) {
        pollfd fds[2] = {{wake_, POLLIN, 0}, {fd, POLLIN, 0}};
        // A negative fd leaves only wake_ in the set, which makes this a sleep that a stop can cut
        // short. A negative limit waits without end.
        const int count = fd >= 0 ? 2 : 1;
        const int timeout = limit.count() < 0 ? -1 : static_cast<int>(limit.count());
        for (;;) {
            const int ready = ::poll(fds, count, timeout);
            if (ready < 0 && errno == EINTR)
                continue;
            // A stop wins over data that arrived at the same time, and a failed poll ends the
            // conversation in the same way. On fd any event counts as ready, a hang-up included;
            // the recv that follows tells them apart.
            if (ready < 0 || (fds[0].revents & POLLIN))
                return Ready::stopped;
            return ready == 0 ? Ready::timedOut : Ready::ready;
        }
    }

    void fail(std::string reason, InstanceExchange::Outcome outcome = InstanceExchange::Outcome::failed) {
        InstanceExchange exchange;
        exchange.outcome = outcome;
        // Empty until talk has checked the peer's user, so earlier failures name no holder.
        exchange.holder = holder_;
        exchange.reason = std::move(reason);
        first_.resolve(std::move(exchange));
    }

    bool connectToHolder() {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path has to hold the terminating zero as well, so a path exactly as long as the
        // array is already too long.
        if (plan_.socketPath.size() >= sizeof address.sun_path) {
            fail("Tolvane could not reach its running copy: the path " + plan_.socketPath + " is too long.");
            return false;
        }
        std::memcpy(address.sun_path, plan_.socketPath.c_str(), plan_.socketPath.size() + 1);
        const auto deadline = Clock::now() + plan_.holderStartup;
        for (;;) {
            // Each try gets a new socket, as the one whose connect failed is closed below.
            fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd_ < 0) {
                fail("Tolvane could not reach its running copy: " + systemReason(errno) + ".");
                return false;
            }
            if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
                return true;
            // Saved at once, because close may change errno.
            const int error = errno;
            ::close(fd_);
            fd_ = -1;
            // These three can pass while a holder starts: no socket file yet, a file nobody
            // listens on, or a full queue. Anything else fails right away.
            if (error != ENOENT && error != ECONNREFUSED && error != EAGAIN) {
                fail("Tolvane could not reach its running copy: " + systemReason(error) + ".");
                return false;
            }
            // No socket while the lock is held: the holder is starting up, or stuck before it serves.
            if (!lockIsHeld(plan_.lockPath)) {
                fail("No other copy of Tolvane runs.", InstanceExchange::Outcome::noHolder);
                return false;
            }
            if (Clock::now() >= deadline) {
                fail(silentHolderReason(recordedHolder(plan_.lockPath)), InstanceExchange::Outcome::noAnswer);
                return false;
            }
            // Pauses between tries. On a stop nothing is settled here; run rejects the first word
            // afterwards.
            if (waitFor(-1, std::chrono::milliseconds(20)) == Ready::stopped)
                return false;
        }
    }

    // The next line from the holder; none when the connection ended, timed out or was stopped
    // (`ended` tells which).
    std::optional<std::string> nextLine(std::chrono::milliseconds limit, Ready& ended) {
        // The deadline covers the whole line, so a holder that sends it in small pieces does not
        // get a new limit with each one.
        const auto deadline = Clock::now() + limit;
        for (;;) {
            // The buffer is searched before any wait: one recv may bring two lines, and the second
            // must be found without waiting for more bytes.
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            // Marked as ready and not as timed out, since bytes did come. To talk both mean the
            // same, because only a stop keeps it from reporting noAnswer.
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
            // The connection closed or failed. The value in ended is still ready here, so this is
            // not mistaken for a stop.
            if (size <= 0)
                return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(size));
        }
    }

    void talk() {
        if (!connectToHolder())
            return;
        const auto credentials = peerCredentials(fd_);
        // Checked before the request leaves this process, because the line may carry a URL.
        if (!credentials || credentials->uid != ::getuid()) {
            log().error("The instance socket is served by another user's process; nothing was sent to it");
            fail("Tolvane found a copy of another user behind its socket " + plan_.socketPath +
                 " and handed it nothing. Remove that socket, then start Tolvane again.");
            return;
        }
        holder_ = RunningCopy{credentials->pid, executableLocation(credentials->pid)};
        // send may take only part of the line, so the loop goes on from what was accepted.
        // MSG_NOSIGNAL turns a closed connection into an error here where the process would
        // otherwise get SIGPIPE.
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
            // After a stop the first word is left for run to reject, so the caller sees a
            // cancellation and not a silent holder.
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
        // "held" means that the final word is still to come. It has to be attached before first_
        // resolves, since the caller may look at the exchange at once.
        if (*answer == InstanceAnswer::held)
            exchange.laterAnswer = later_;
        first_.resolve(std::move(exchange));
        if (*answer != InstanceAnswer::held)
            return;
        // No time limit: the holder may take as long as it needs. A stop, a closed connection or
        // an unreadable line all give an empty second word.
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

// One connection to the holder: one request line, then the holder's answers.
class InstancePeer : public QObject {
public:
    InstancePeer(LocalSocketRunningInstances& owner, QLocalSocket* socket, std::int32_t pid, QObject* parent)
        : QObject(parent), owner_(owner), socket_(socket), pid_(pid) {
        // Counts against maxConnections from the start. The count is given back once, in close or,
        // when the peer is deleted without it, in the destructor.
        ++owner_.peers_;
        socket_->setParent(this);
        connect(socket_, &QLocalSocket::readyRead, this, [this] { readAvailable(); });
        connect(socket_, &QLocalSocket::disconnected, this, [this] { close(); });
        const auto sleeps = owner_.options_.sleeps;
        const auto limit = owner_.options_.peerSilence;
        // The watchdog may wake after the peer is gone, so it holds a QPointer and gets copies of
        // the two options it needs.
        QPointer<InstancePeer> watched(this);
        watchdog_ = TaskHandle::start(
            [watched, sleeps, limit](std::stop_token stop) {
                return watchSilence(watched, sleeps, limit, std::move(stop));
            },
            "instance peer watchdog");
    }
    ~InstancePeer() override {
        watchdog_->cancel();
        // Reached unclosed when the server, the parent of its peers, is destroyed. That happens in
        // release, while the owner's count still exists.
        if (!closed_)
            --owner_.peers_;
    }

    std::int32_t pid() const { return pid_; }

    void answer(InstanceAnswer answer) {
        if (answered_ || !socket_)
            return;
        const std::string line = encodeInstanceAnswer(answer);
        socket_->write(line.data(), static_cast<qint64>(line.size()));
        socket_->flush();
        // After "held" the connection stays open for one more answer. Any other answer is final:
        // disconnectFromServer lets the pending bytes out before it closes, and later calls do
        // nothing.
        if (answer != InstanceAnswer::held) {
            answered_ = true;
            socket_->disconnectFromServer();
        }
    }

    // Counted out at once, so a new connection may take this one's place before the deferred
    // delete has run.
    void close() {
        // Can be called twice for one connection: abort in watchSilence may already have come here
        // through the disconnected signal. The flag keeps the count from dropping twice.
        if (closed_)
            return;
        closed_ = true;
        answered_ = true;
        watchdog_->cancel();
        --owner_.peers_;
        deleteLater();
    }

private:
    static QCoro::Task<void> watchSilence(QPointer<InstancePeer> peer, std::shared_ptr<SleepSource> sleeps,
                                          std::chrono::milliseconds limit, std::stop_token stop) {
        co_await sleeps->sleepFor(limit, stop);
        // The limit applies to the request line only. Once that is in, a slow handler is not cut
        // off.
        if (!peer || peer->requested_)
            co_return;
        log().info("Dropped process " + std::to_string(peer->pid_) + ": it sent no whole request in time");
        if (peer->socket_)
            peer->socket_->abort();
        peer->close();
    }

    void readAvailable() {
        // Read even when the request is already in, so that surplus bytes do not pile up in the
        // socket.
        const QByteArray bytes = socket_->readAll();
        if (requested_)
            return; // one request per connection; anything after it is ignored
        buffer_.append(bytes);
        const qsizetype end = buffer_.indexOf('\n');
        if (end < 0) {
            if (static_cast<std::size_t>(buffer_.size()) >= maxInstanceLineBytes) {
                requested_ = true;
                watchdog_->cancel();
                log().info("Refused process " + std::to_string(pid_) + ": its request is longer than " +
                           std::to_string(maxInstanceLineBytes) + " bytes");
                answer(InstanceAnswer::refused);
            }
            return;
        }
        requested_ = true;
        watchdog_->cancel();
        // Takes the line without its newline; whatever followed it in the buffer is thrown away.
        const QByteArray line = buffer_.left(end);
        buffer_.clear();
        owner_.handleLine(this, line);
    }

    LocalSocketRunningInstances& owner_;
    QPointer<QLocalSocket> socket_;
    std::int32_t pid_;
    QByteArray buffer_;
    bool requested_ = false;
    bool answered_ = false;
    bool closed_ = false;
    std::optional<TaskHandle> watchdog_;
};

LocalSocketRunningInstances::LocalSocketRunningInstances() : LocalSocketRunningInstances(Options{}) {}

LocalSocketRunningInstances::LocalSocketRunningInstances(Options options) : options_(std::move(options)) {
    if (options_.runtimeDirectory.isEmpty())
        options_.runtimeDirectory = qEnvironmentVariable("XDG_RUNTIME_DIR");
}

LocalSocketRunningInstances::~LocalSocketRunningInstances() {
    // Has to run while the members still exist, as the peers destroyed with the server count
    // themselves out of peers_.
    release();
}

QString LocalSocketRunningInstances::folderPath() const {
    return options_.runtimeDirectory + QStringLiteral("/tolvane");
}
QString LocalSocketRunningInstances::lockPath() const {
    return folderPath() + QStringLiteral("/instance.lock");
}
QString LocalSocketRunningInstances::socketPath() const {
    return folderPath() + QStringLiteral("/instance.socket");
}

Capability LocalSocketRunningInstances::probe() {
    auto capability = folderCapability();
    if (!capability.available)
        log().error(capability.reason);
    return capability;
}

Capability LocalSocketRunningInstances::folderCapability() const {
    const QString runtime = options_.runtimeDirectory;
    if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime))
        return Capability::no("XDG_RUNTIME_DIR names no folder, so Tolvane cannot keep to one copy. Log in "
                              "through your desktop's login screen, or set XDG_RUNTIME_DIR to a folder "
                              "only you may open.");
    struct stat info {};
    const QByteArray runtimePath = QFile::encodeName(runtime);
    if (::stat(runtimePath.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return Capability::no("XDG_RUNTIME_DIR (" + runtime.toStdString() +
                              ") is not a folder of yours, so Tolvane cannot keep to one copy. Set it to "
                              "a folder only you may open.");
    const QByteArray folder = QFile::encodeName(folderPath());
    // An existing folder is fine here, because the checks that follow apply to it just as to a new
    // one.
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return Capability::no("Tolvane could not make the folder " + folderPath().toStdString() + " (" +
                              systemReason(errno) + "), so it cannot keep to one copy.");
    // lstat does not follow links, so a symbolic link in the folder's place is turned down. The
    // mask keeps the bits of group and others: 0700 gives 0 and passes, 0750 gives 050 and is
    // refused.
    if (::lstat(folder.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 077) != 0)
        return Capability::no("The folder " + folderPath().toStdString() +
                              " belongs to another user or others may open it. Remove it, then start "
                              "Tolvane again.");
    return Capability::yes();
}

RunningInstances::Claim LocalSocketRunningInstances::claim() {
    // Claiming again while holding is harmless and leaves the running server as it is.
    if (lockFd_ >= 0)
        return Claim::held;
    if (!probe().available)
        return Claim::unavailable;
    const QByteArray lock = QFile::encodeName(lockPath());
    // O_CLOEXEC matters beyond tidiness: a flock belongs to the open file, so a started program
    // that inherited the descriptor would keep the lock after this process ends.
    const int fd = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        log().error("The instance lock could not be opened: " + systemReason(errno));
        return Claim::unavailable;
    }
    struct stat info {};
    // Asks about the opened descriptor and not the path, so the answer is about the very file that
    // gets locked.
    if (::fstat(fd, &info) != 0 || info.st_uid != ::getuid() || !S_ISREG(info.st_mode)) {
        ::close(fd);
        log().error("The instance lock belongs to another user or is no plain file");
        return Claim::unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        // The only failure that means another copy runs. The rest say nothing about one and give
        // unavailable.
        if (error == EWOULDBLOCK)
            return Claim::heldByAnother;
        log().error("The instance lock could not be taken: " + systemReason(error));
        return Claim::unavailable;
    }
    // From here on the lock is held until release closes the descriptor. The steps below only log
    // their failures, so claim still returns held when the id cannot be written or the socket
    // cannot be served.
    lockFd_ = fd;
    // For the messages of copies that find us silent; the lock itself is what counts.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
        log().error("The instance lock could not record this process: " + systemReason(errno));

    // Under the lock nobody else serves, so a socket left here is a dead copy's.
    QLocalServer::removeServer(socketPath());
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->setMaxPendingConnections(options_.maxConnections);
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(),
                     [this] { acceptConnections(); });
    if (!server_->listen(socketPath()))
        log().error("Holding the instance lock, but other copies cannot reach this one: " +
                    server_->errorString().toStdString());
    else
        log().info("This copy runs; other copies reach it at " + socketPath().toStdString());
    return Claim::held;
}

void LocalSocketRunningInstances::setRequestHandler(RequestHandler handler) {
    handler_ = std::move(handler);
}

std::optional<RunningCopy> LocalSocketRunningInstances::holder() {
    const std::string lock = QFile::encodeName(lockPath()).toStdString();
    if (lockFd_ >= 0)
        return RunningCopy{::getpid(), executableLocation(::getpid())};
    // Tested before the recorded id is read, because the file outlives its holder. An empty result
    // therefore means either that the lock is free or that the holder's id could not be read.
    if (!lockIsHeld(lock))
        return std::nullopt;
    const auto pid = recordedHolder(lock);
    if (!pid)
        return std::nullopt;
    return RunningCopy{*pid, executableLocation(*pid)};
}

QCoro::Task<InstanceExchange> LocalSocketRunningInstances::send(InstanceRequest request,
                                                                std::stop_token stop) {
    throwIfCancelled(stop);
    auto line = encodeInstanceRequest(request);
    if (!line) {
        InstanceExchange refused;
        refused.reason = request.verb == InstanceVerb::openURL && !request.url.empty()
                             ? "The address is too long to hand to the running copy of Tolvane."
                             : "Tolvane could not word that request for its running copy.";
        co_return refused;
    }
    // The plan holds copies of all that the thread needs. It is detached and never touches this
    // object, which may be gone before the conversation ends.
    Conversation::Plan plan{QFile::encodeName(socketPath()).toStdString(),
                            QFile::encodeName(lockPath()).toStdString(), std::move(*line),
                            options_.answerTimeout, options_.holderStartup};
    Resolution<InstanceExchange> first;
    Resolution<std::optional<InstanceAnswer>> later;
    std::thread([](Conversation conversation, std::stop_token token) { conversation.run(std::move(token)); },
                Conversation(std::move(plan), first, later), stop)
        .detach();
    // From here on the caller gets at the second word through laterAnswer alone, which is set only
    // when the first answer is "held".
    later = {};
    co_return co_await first.value(stop);
}

void LocalSocketRunningInstances::release() {
    // The server goes first, while the lock still keeps others from serving. The other way round,
    // a new holder could already have its socket at the same path when this server closes and
    // clears it.
    if (server_) {
        server_->close();
        server_.reset();
    }
    if (lockFd_ >= 0) {
        ::close(lockFd_);
        lockFd_ = -1;
    }
}

void LocalSocketRunningInstances::acceptConnections() {
    while (server_ && server_->hasPendingConnections()) {
        QLocalSocket* socket = server_->nextPendingConnection();
        const auto credentials = peerCredentials(static_cast<int>(socket->socketDescriptor()));
        // Checked before a peer exists, so a foreign process takes no place in the count and none
        // of its bytes are read here.
        if (!credentials || credentials->uid != ::getuid()) {
            log().error("Refused a connection from another user's process");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Tells the sender that it was refused, so it need not wait out its answer timeout.
        if (peers_ >= options_.maxConnections) {
            log().info("Refused process " + std::to_string(credentials->pid) +
                       ": too many connections at once");
            const std::string line = encodeInstanceAnswer(InstanceAnswer::refused);
            socket->write(line.data(), static_cast<qint64>(line.size()));
            socket->disconnectFromServer();
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            continue;
        }
        // Owned by the server as its parent; the peer otherwise deletes itself through close.
        new InstancePeer(*this, socket, credentials->pid, server_.get());
    }
}

void LocalSocketRunningInstances::handleLine(InstancePeer* peer, const QByteArray& line) {
    const auto request =
        parseInstanceRequest(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
    const std::string who = "process " + std::to_string(peer->pid());
    if (!request) {
        log().info("Refused " + who + ": its request is not one this copy understands");
        peer->answer(InstanceAnswer::refused);
        return;
    }
    std::string what = rawString(request->verb);
    if (request->verb == InstanceVerb::openURL)
        what += " " + loggableURL(request->url);
    // claim starts serving before a handler need be set, so requests in between are refused.
    if (!handler_) {
        log().info("Refused " + who + " (" + what + "): this copy is not ready for requests yet");
        peer->answer(InstanceAnswer::refused);
        return;
    }
    log().info("Request from " + who + ": " + what);
    // Queued, so a handler that releases the lock (and with it this connection) does so
    // outside the connection's own reading.
    QPointer<InstancePeer> target(peer);
    QMetaObject::invokeMethod(
        server_.get(),
        [this, target, request = *request] {
            // Both can have changed while the call was queued: the sender may have hung up, or the
            // handler may have been cleared.
            if (!target || !handler_)
                return;
            // The reply may be kept and used later, even twice: first "held", then the final word.
            // It holds only a QPointer, so an answer to a connection that has closed is dropped.
            handler_(request, InstanceReply([target](InstanceAnswer answer) {
                         if (target)
                             target->answer(answer);
                     }));
        },
        Qt::QueuedConnection);
}

} // namespace tolvane
