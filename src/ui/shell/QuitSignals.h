#pragma once

#include <functional>

#include <QObject>

class QSocketNotifier;

namespace tolvane::ui {

// SIGTERM and SIGINT become a call on the event loop: the handler only writes a byte to a
// pipe, since nothing else is safe inside a signal handler, and the loop reads it. One per
// process: the handlers are process-wide.
class QuitSignals final : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(std::function<void()> onQuit, QObject* parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

private:
    void drain();

    std::function<void()> onQuit_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace tolvane::ui
