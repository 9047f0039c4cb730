#pragma once

#include <chrono>
#include <memory>

#include <QString>

#include "base/async/Sleep.h"
#include "platform/RunningInstances.h"

class QLocalServer;
class QLocalSocket;

namespace tolvane {

class InstancePeer;

// The running copy holds an flock on $XDG_RUNTIME_DIR/tolvane/instance.lock (a folder only
// this user may open) and serves a local socket beside it. The kernel drops the lock with the
// process, so a crashed copy never blocks the next; the socket it left behind is removed by
// whoever takes the lock next. Peers of another user are refused by their credentials.
//
// The holder serves on the thread that claimed; a sender talks on a thread of its own, since
// the copy it talks to may be stopped or busy.
class LocalSocketRunningInstances final : public RunningInstances {
public:
    struct Options {
        // $XDG_RUNTIME_DIR when empty.
        QString runtimeDirectory;
        // The holder's timers, so tests move time instead of waiting for it.
        std::shared_ptr<SleepSource> sleeps = SleepSource::system();
        // A peer that has not sent its whole line by then is dropped.
        std::chrono::milliseconds peerSilence{2000};
        // Connections served at once; more are refused.
        int maxConnections = 8;
        // How long a sender waits for the first answer. The holder answers from its event loop,
        // which a copy still starting on a busy computer holds for seconds: that copy is slow, not
        // stuck, and a launch told to kill it would be told wrong.
        std::chrono::milliseconds answerTimeout{10000};
        // How long a sender waits for a holder that has the lock but no socket yet.
        std::chrono::milliseconds holderStartup{2000};
    };

    LocalSocketRunningInstances();
    explicit LocalSocketRunningInstances(Options options);
    ~LocalSocketRunningInstances() override;
    LocalSocketRunningInstances(const LocalSocketRunningInstances&) = delete;
    LocalSocketRunningInstances& operator=(const LocalSocketRunningInstances&) = delete;

    Capability probe() override;
    Claim claim() override;
    void setRequestHandler(RequestHandler handler) override;
    std::optional<RunningCopy> holder() override;
    QCoro::Task<InstanceExchange> send(InstanceRequest request, std::stop_token stop = {}) override;
    void release() override;

    QString folderPath() const;
    QString lockPath() const;
    QString socketPath() const;

private:
    friend class InstancePeer;

    Capability folderCapability() const;
    void acceptConnections();
    void handleLine(InstancePeer* peer, const QByteArray& line);

    Options options_;
    int lockFd_ = -1;
    std::unique_ptr<QLocalServer> server_;
    RequestHandler handler_;
    int peers_ = 0;
};

} // namespace tolvane
