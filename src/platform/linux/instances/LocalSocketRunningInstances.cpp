/*
 * Keeps one copy of the program per user by a file lock, and lets the copy that holds it take
 * requests from the others over a local socket. claim checks the folder, takes the lock, and only
 * then replaces the socket and listens. acceptConnections wraps each accepted connection in an
 * InstancePeer, which collects one line and gives it to handleLine; that parses it and queues the
 * handler, whose reply travels back through the peer. send is the other side and leaves the
 * talking to startConversation. The peers are children of the server and count themselves in
 * peers_, so release must destroy the server while this object is still whole.
 */
#include "platform/linux/instances/LocalSocketRunningInstances.h"

#include <cerrno>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Log.h"
#include "base/async/Cancellation.h"
#include "base/async/TaskHandle.h"
#include "platform/linux/instances/InstanceConversation.h"

namespace tolvane {

namespace {

const Logger& log() {
    static const Logger logger("RunningInstances");
    return logger;
}

using instance::peerCredentials;
using instance::systemReason;

} // namespace

// One connection to the holder: one request line, then the holder's answers.
class InstancePeer : public QObject {
public:
    // Takes over the socket, counts itself in, and starts the timer that limits how long the
    // request line may take.
    InstancePeer(LocalSocketRunningInstances& owner, QLocalSocket* socket, std::int32_t pid, QObject* parent)
        : QObject(parent), owner_(owner), socket_(socket), pid_(pid) {
        ++owner_.peers_;
        socket_->setParent(this);
        connect(socket_, &QLocalSocket::readyRead, this, [this] { readAvailable(); });
        connect(socket_, &QLocalSocket::disconnected, this, [this] { close(); });
        const auto sleeps = owner_.options_.sleeps;
        const auto limit = owner_.options_.peerSilence;
        // The timer task holds only this guarded pointer, so it does not touch a peer that was
        // deleted while it slept.
        QPointer<InstancePeer> watched(this);
        watchdog_ = TaskHandle::start(
            [watched, sleeps, limit](std::stop_token stop) {
                return watchSilence(watched, sleeps, limit, std::move(stop));
            },
            "instance peer watchdog");
    }
    // Covers a peer deleted together with the server, which never went through close. One that was
    // closed has already been counted out.
    ~InstancePeer() override {
        watchdog_->cancel();
        if (!closed_)
            --owner_.peers_;
    }

    std::int32_t pid() const { return pid_; }

    // A held answer leaves the connection open for one more word; any other answer is final and
    // disconnects. Calls after a final answer or after close do nothing, so a handler may reply
    // late without checking.
    void answer(InstanceAnswer answer) {
        if (answered_ || !socket_)
            return;
        const std::string line = encodeInstanceAnswer(answer);
        socket_->write(line.data(), static_cast<qint64>(line.size()));
        socket_->flush();
        if (answer != InstanceAnswer::held) {
            answered_ = true;
            socket_->disconnectFromServer();
        }
    }

    // Counted out at once, so a new connection may take this one's place before the deferred
    // delete has run.
    void close() {
        if (closed_)
            return;
        closed_ = true;
        answered_ = true;
        watchdog_->cancel();
        --owner_.peers_;
        deleteLater();
    }

private:
    // Static and given its values as copies, because a coroutine that kept a plain pointer to the
    // peer could resume after the peer is gone.
    static QCoro::Task<void> watchSilence(QPointer<InstancePeer> peer, std::shared_ptr<SleepSource> sleeps,
                                          std::chrono::milliseconds limit, std::stop_token stop) {
        co_await sleeps->sleepFor(limit, stop);
        // The peer may have been deleted, or its request may have come, during the sleep.
        if (!peer || peer->requested_)
            co_return;
        log().info("Dropped process " + std::to_string(peer->pid_) + ": it sent no whole request in time");
        if (peer->socket_)
            peer->socket_->abort();
        // abort can already lead here through the disconnected signal; close does its work once,
        // so the second call is harmless.
        peer->close();
    }

    void readAvailable() {
        const QByteArray bytes = socket_->readAll();
        if (requested_)
            return; // one request per connection; anything after it is ignored
        buffer_.append(bytes);
        const qsizetype end = buffer_.indexOf('\n');
        if (end < 0) {
            // Without a limit a peer that sends no line feed could grow the buffer until the timer
            // fires. requested_ is set so that whatever still arrives is dropped.
            if (static_cast<std::size_t>(buffer_.size()) >= maxInstanceLineBytes) {
                requested_ = true;
                watchdog_->cancel();
                log().info("Refused process " + std::to_string(pid_) + ": its request is longer than " +
                           std::to_string(maxInstanceLineBytes) + " bytes");
                answer(InstanceAnswer::refused);
            }
            return;
        }
        // Set before the line is passed on: later bytes are read and dropped, and a timer that has
        // just run out finds the request made and leaves the peer alone.
        requested_ = true;
        watchdog_->cancel();
        const QByteArray line = buffer_.left(end);
        buffer_.clear();
        owner_.handleLine(this, line);
    }

    LocalSocketRunningInstances& owner_;
    // Qt clears this when the socket is destroyed, which is why answer and watchSilence test it
    // before use.
    QPointer<QLocalSocket> socket_;
    std::int32_t pid_;
    QByteArray buffer_;
    // requested_ ends the reading side, answered_ the writing side, and closed_ keeps the owner's
    // count from dropping twice.
    bool requested_ = false;
    bool answered_ = false;
    bool closed_ = false;
    std::optional<TaskHandle> watchdog_;
};

LocalSocketRunningInstances::LocalSocketRunningInstances() : LocalSocketRunningInstances(Options{}) {}

// The environment is read once, here, so a later change of XDG_RUNTIME_DIR does not move the lock
// of a living object.
LocalSocketRunningInstances::LocalSocketRunningInstances(Options options) : options_(std::move(options)) {
    if (options_.runtimeDirectory.isEmpty())
        options_.runtimeDirectory = qEnvironmentVariable("XDG_RUNTIME_DIR");
}

LocalSocketRunningInstances::~LocalSocketRunningInstances() {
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

// Besides answering, this creates the folder when it is missing, and claim relies on that before
// it opens the lock file.
Capability LocalSocketRunningInstances::probe() {
    auto capability = folderCapability();
    if (!capability.available)
        log().error(capability.reason);
    return capability;
}

// Checks from the outside in: the runtime folder must be an absolute path to a directory of this
// user, then the program's own folder is made or found and held to stricter rules.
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
    // EEXIST is no failure, since an earlier copy usually made the folder; the check below then
    // judges what is there.
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return Capability::no("Tolvane could not make the folder " + folderPath().toStdString() + " (" +
                              systemReason(errno) + "), so it cannot keep to one copy.");
    // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
    // test. The mode must leave group and others nothing: 0700 & 077 is 0 and passes, 0750 & 077
    // is 050 and is refused.
    if (::lstat(folder.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 077) != 0)
        return Capability::no("The folder " + folderPath().toStdString() +
                              " belongs to another user or others may open it. Remove it, then start "
                              "Tolvane again.");
    return Capability::yes();
}

// Returns held only with the lock in lockFd_, and a second call while holding it changes nothing.
// Trouble in recording the process or in listening is logged but does not give up the claim,
// because the lock alone decides who runs.
RunningInstances::Claim LocalSocketRunningInstances::claim() {
    if (lockFd_ >= 0)
        return Claim::held;
    if (!probe().available)
        return Claim::unavailable;
    const QByteArray lock = QFile::encodeName(lockPath());
    // O_CLOEXEC matters for the lock itself: a started program that inherited the descriptor would
    // keep the lock after this copy ends. O_NOFOLLOW refuses a symbolic link in place of the file.
    const int fd = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        log().error("The instance lock could not be opened: " + systemReason(errno));
        return Claim::unavailable;
    }
    // Asked of the open descriptor and not of the path, so the answer is about the very file that
    // gets locked.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_uid != ::getuid() || !S_ISREG(info.st_mode)) {
        ::close(fd);
        log().error("The instance lock belongs to another user or is no plain file");
        return Claim::unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved before close, which may change errno. Only EWOULDBLOCK means that another copy
        // holds the lock.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Claim::heldByAnother;
        log().error("The instance lock could not be taken: " + systemReason(error));
        return Claim::unavailable;
    }
    lockFd_ = fd;
    // For the messages of copies that find us silent; the lock itself is what counts.
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Truncated first so that no digits of an earlier, longer number stay behind. Between the two
    // calls a reader finds an empty file, which recordedHolder treats as no number.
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

// Until a handler is set, requests are refused. Setting an empty one also drops requests that are
// queued but not yet delivered.
void LocalSocketRunningInstances::setRequestHandler(RequestHandler handler) {
    handler_ = std::move(handler);
}

// None can also mean that the lock is held but its file names no live process of this user, so it
// does not prove that the lock is free. This copy answers for itself without reading the file.
std::optional<RunningCopy> LocalSocketRunningInstances::holder() {
    const std::string lock = QFile::encodeName(lockPath()).toStdString();
    if (lockFd_ >= 0)
        return RunningCopy{::getpid(), executableLocation(::getpid())};
    if (!instance::lockIsHeld(lock))
        return std::nullopt;
    const auto pid = instance::recordedHolder(lock);
    if (!pid)
        return std::nullopt;
    return RunningCopy{*pid, executableLocation(*pid)};
}

// Cancellation is checked before anything starts, and a request that cannot be encoded returns
// with a reason without opening a connection.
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
    // Both paths are turned into the file system's own bytes, as the conversation passes them
    // straight to system calls.
    instance::ConversationPlan plan{QFile::encodeName(socketPath()).toStdString(),
                                    QFile::encodeName(lockPath()).toStdString(), std::move(*line),
                                    options_.answerTimeout, options_.holderStartup};
    Resolution<InstanceExchange> first;
    instance::startConversation(std::move(plan), first, {}, stop);
    co_return co_await first.value(stop);
}

// The server goes first, while the lock still keeps others out; once the lock is free another copy
// may serve at the same path. Resetting it also deletes the peers. Calling this twice is harmless,
// and claim may follow it.
void LocalSocketRunningInstances::release() {
    if (server_) {
        server_->close();
        server_.reset();
    }
    if (lockFd_ >= 0) {
        ::close(lockFd_);
        lockFd_ = -1;
    }
}

// One signal may stand for several waiting connections, so the loop empties the queue.
void LocalSocketRunningInstances::acceptConnections() {
    while (server_ && server_->hasPendingConnections()) {
        QLocalSocket* socket = server_->nextPendingConnection();
        const auto credentials = peerCredentials(static_cast<int>(socket->socketDescriptor()));
        // Tested before the connection count, so another user's process never takes a place and
        // gets no answer at all.
        if (!credentials || credentials->uid != ::getuid()) {
            log().error("Refused a connection from another user's process");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // With the default of 8, eight open peers are served and the ninth connection is told
        // refused. It never becomes an InstancePeer, so it does not count.
        if (peers_ >= options_.maxConnections) {
            log().info("Refused process " + std::to_string(credentials->pid) +
                       ": too many connections at once");
            const std::string line = encodeInstanceAnswer(InstanceAnswer::refused);
            socket->write(line.data(), static_cast<qint64>(line.size()));
            socket->disconnectFromServer();
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            continue;
        }
        // Owned by the server as its parent; the peer deletes itself earlier through close.
        new InstancePeer(*this, socket, credentials->pid, server_.get());
    }
}

// Called by a peer once it has a whole line, without the line feed. Each way out either answers
// refused or queues the handler.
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
            // Both are tested again because the peer may have closed or the handler been cleared
            // since the call was queued. Should the server itself be gone, Qt drops the call, so
            // this is not used after release.
            if (!target || !handler_)
                return;
            // The reply may be kept and used later, first with held and then with a final answer.
            // It guards the peer again, since the sender may hang up in the meantime.
            handler_(request, InstanceReply([target](InstanceAnswer answer) {
                         if (target)
                             target->answer(answer);
                     }));
        },
        Qt::QueuedConnection);
}

} // namespace tolvane
