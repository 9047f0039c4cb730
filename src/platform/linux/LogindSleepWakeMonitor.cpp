/*
 * Keeps a systemd-logind delay lock so that unfinished work can be saved before a suspend, and
 * reports when sleep may go on and when the machine is back. start subscribes to the sleep signal
 * and asks for the lock; prepareForSleep then leads either into handleSleep, which runs the
 * handlers and closes the lock, or into takeInhibitor, which asks for a new one. Both coroutines
 * are static and hold the monitor through a QPointer, because it can be destroyed while they wait,
 * so they look at it again before touching its members.
 */
#include "platform/linux/LogindSleepWakeMonitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusUnixFileDescriptor>
#include <QPointer>

#include <qcoro/qcorodbuspendingcall.h>

#include "base/Log.h"
#include "base/async/TaskHandle.h"

namespace tolvane {

namespace {
const QString service = QStringLiteral("org.freedesktop.login1");
const QString path = QStringLiteral("/org/freedesktop/login1");
const QString manager = QStringLiteral("org.freedesktop.login1.Manager");

QDBusConnection bus() {
    return QDBusConnection::systemBus();
}

Logger& log() {
    static Logger logger("sleep");
    return logger;
}
} // namespace

LogindSleepWakeMonitor::LogindSleepWakeMonitor(QObject* parent) : SleepWakeMonitor(parent) {}

LogindSleepWakeMonitor::~LogindSleepWakeMonitor() {
    stop();
}

Capability LogindSleepWakeMonitor::probe() {
    if (!bus().isConnected())
        return Capability::no(
            "The system bus is not reachable, so Tolvane cannot save a dictation in progress "
            "before the computer sleeps. Stop dictating before you suspend.");
    // interface() needs a live connection, hence this check comes second.
    if (!bus().interface()->isServiceRegistered(service))
        return Capability::no(
            "systemd-logind does not answer on the system bus, so Tolvane cannot save a "
            "dictation in progress before the computer sleeps. Stop dictating before you suspend.");
    return Capability::yes();
}

bool LogindSleepWakeMonitor::start() {
    if (running_)
        return true;
    if (!bus().isConnected())
        return false;
    if (!bus().connect(service, path, manager, QStringLiteral("PrepareForSleep"), this,
                       SLOT(prepareForSleep(bool))))
        return false;
    // Set before the request starts: takeInhibitor closes the descriptor it gets if it finds
    // running_ false.
    running_ = true;
    // Detached, holding the monitor weakly: a bus call cannot be stopped, so nothing may wait
    // on one to finish.
    TaskHandle::start([self = QPointer(this)](std::stop_token) { return takeInhibitor(self); },
                      "sleep inhibitor");
    return true;
}

void LogindSleepWakeMonitor::stop() {
    if (!running_)
        return;
    // Cleared first, so a lock reply still on its way closes its descriptor instead of storing it
    // after the release below.
    running_ = false;
    bus().disconnect(service, path, manager, QStringLiteral("PrepareForSleep"), this,
                     SLOT(prepareForSleep(bool)));
    releaseInhibitor();
}

QCoro::Task<void> LogindSleepWakeMonitor::takeInhibitor(QPointer<LogindSleepWakeMonitor> self) {
    // At most one lock and one request at a time. After a stop and a quick start, the second call
    // returns here, and the first reply finds running_ true again and supplies the lock.
    if (!self || self->inhibitorFd_ >= 0 || self->inhibitorRequested_)
        co_return;
    self->inhibitorRequested_ = true;
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, manager, QStringLiteral("Inhibit"));
    // Inhibit takes what, who, why and mode, in this order.
    call << QStringLiteral("sleep") << QStringLiteral("Tolvane")
         << QStringLiteral("Saving a dictation in progress before the computer sleeps")
         << QStringLiteral("delay");
    const QDBusPendingCall pending = bus().asyncCall(call);
    const QDBusMessage reply = co_await pending;
    if (!self)
        co_return;
    // Cleared ahead of the failure exits, so a refused request does not block the one made on the
    // next wake.
    self->inhibitorRequested_ = false;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        log().error("logind refused the sleep delay lock: " + reply.errorMessage().toStdString());
        co_return;
    }
    const auto descriptor = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().constFirst());
    if (!descriptor.isValid()) {
        log().error("logind answered the sleep delay lock without a descriptor");
        co_return;
    }
    // Our own copy: the reply's descriptor closes when the last copy of the message goes,
    // which is not a moment we control.
    const int fd = ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        co_return;
    if (!self->running_ || self->inhibitorFd_ >= 0) {
        ::close(fd);
        co_return;
    }
    self->inhibitorFd_ = fd;
}

void LogindSleepWakeMonitor::releaseInhibitor() {
    if (inhibitorFd_ >= 0) {
        ::close(inhibitorFd_);
        inhibitorFd_ = -1;
    }
}

void LogindSleepWakeMonitor::prepareForSleep(bool sleeping) {
    if (!running_)
        return;
    if (sleeping) {
        TaskHandle::start([self = QPointer(this)](std::stop_token) { return handleSleep(self); },
                          "will sleep");
        return;
    }
    ++wakes_;
    TaskHandle::start([self = QPointer(this)](std::stop_token) { return takeInhibitor(self); },
                      "sleep inhibitor");
    emit didWake();
}

QCoro::Task<void> LogindSleepWakeMonitor::handleSleep(QPointer<LogindSleepWakeMonitor> self) {
    if (!self)
        co_return;
    // Remembered to notice a wake during the wait. With wakes_ at 0, a wake raises it to 1 while
    // takeInhibitor returns early because the old lock is still open; after the release, 1 differs
    // from 0 and the lock is requested again.
    const std::uint64_t wakes = self->wakes_;
    co_await self->runWillSleepHandlers();
    if (!self || !self->running_)
        co_return;
    self->releaseInhibitor();
    // Emitted with the lock already closed. A slot may stop or destroy the monitor, which is why
    // both are tested again afterwards.
    emit self->sleepReady();
    // Handlers that outlasted the sleep itself: the wake found the old lock still held.
    if (self && self->running_ && self->wakes_ != wakes)
        co_await takeInhibitor(self);
}

} // namespace tolvane
