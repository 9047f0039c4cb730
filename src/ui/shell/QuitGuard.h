#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

namespace tolvane {
class DictationController;
}

namespace tolvane::ui {

// Every way of quitting passes here (the tray's Quit, another copy's quit, SIGTERM and SIGINT,
// the session's logout), so no quit loses a dictation whose audio is not yet safe.
class QuitGuard final : public QObject {
    Q_OBJECT
public:
    // What the guard asks of the dictation: whether quitting now would lose audio, securing
    // it (true once it is safe), and throwing the in-memory audio away; and, for the quit's
    // log line, what securing did with the audio (never any of its words; may be empty).
    struct Recovery {
        std::function<bool()> needed;
        std::function<QCoro::Task<bool>()> secure;
        std::function<QCoro::Task<void>()> discard;
        std::function<std::string()> summary;

        static Recovery of(DictationController& controller);
    };

    enum class Answer {
        // Quit at once.
        now,
        // The request is held; its reply comes later.
        later,
    };
    // A held request's outcome: true when the application may quit.
    using Reply = std::function<void(bool mayQuit)>;

    struct Hooks {
        // Brings the dashboard forward before the alert; may be empty.
        std::function<void()> presentDashboard;
        // The alert: true when the user chose to discard the audio and quit.
        std::function<bool()> confirmDiscard;
    };

    explicit QuitGuard(Hooks hooks, QObject* parent = nullptr);

    // Until the application is built, every quit is answered now.
    void setRecovery(Recovery recovery);

    // A quit request. `reply` is called only when the answer is later: every request held
    // while one quit is being worked out gets the same outcome, and only one alert shows.
    Answer request(Reply reply);

    bool terminationRecoveryInProgress() const { return inProgress_; }

private:
    static QCoro::Task<void> recover(QPointer<QuitGuard> guard, Recovery recovery);
    // "…: <what securing did>", or nothing when it says nothing.
    static std::string summaryOf(const Recovery& recovery);
    void finish(bool mayQuit);

    Hooks hooks_;
    std::optional<Recovery> recovery_;
    bool inProgress_ = false;
    std::vector<Reply> waiting_;
};

} // namespace tolvane::ui
