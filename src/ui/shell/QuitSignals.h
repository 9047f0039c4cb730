#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <QObject>

class QSocketNotifier;

namespace tolvane::ui {

// SIGTERM and SIGINT become a call on the event loop: the handler only writes a byte to a
// pipe, since nothing else is safe inside a signal handler, and the loop reads it. One per
// process: the handlers are process-wide.
//
// A watcher thread hears each signal too. When the loop has not taken the quit up within
// `answerLimit` (it is stuck on something that does not answer), the watcher calls
// `onUnanswered` from its own thread, so the way out can be bounded from the moment the quit
// was asked for rather than from the end of a loop that may never end.
class QuitSignals final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds answerLimit{1000};

    explicit QuitSignals(std::function<void()> onQuit, std::function<void()> onUnanswered = {},
                         QObject* parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

private:
    void drain();
    void watch();

    std::function<void()> onQuit_;
    std::function<void()> onUnanswered_;
    QSocketNotifier* notifier_ = nullptr;
    std::mutex lock_;
    std::condition_variable answered_;
    int signalsAnswered_ = 0; // under lock_
    std::thread watcher_;
};

} // namespace tolvane::ui
