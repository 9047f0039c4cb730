#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <QObject>

class QDBusPendingCall;

namespace tolvane {

// The desktop's own accessibility switch, the one a screen reader turns on: org.a11y.Status
// IsEnabled on the accessibility bus launcher (which keeps GNOME's toolkit-accessibility
// setting in step with it, in the user's settings, across logins). Firefox and GTK join the
// accessibility bus only while it is on, so without it their fields cannot be read or written.
// It is turned on while Tolvane runs and put back when Tolvane quits.
//
// A file remembers that Tolvane turned it on, from before the switch is thrown until it is put
// back: a Tolvane that was killed, crashed or cut short never puts it back itself, and the next
// start takes that over, so its quit puts the switch back. A screen reader that needs the switch
// (ScreenReaderEnabled) keeps it on. Every bus call is asynchronous: the event loop, and the
// windows, never wait for the launcher.
class AccessibilityStatusSwitch final : public QObject {
    Q_OBJECT

public:
    // `marker`: where the file lives (the user's state folder, which outlives a login as the
    // setting does).
    explicit AccessibilityStatusSwitch(std::filesystem::path marker, QObject* parent = nullptr);
    ~AccessibilityStatusSwitch() override;
    AccessibilityStatusSwitch(const AccessibilityStatusSwitch&) = delete;
    AccessibilityStatusSwitch& operator=(const AccessibilityStatusSwitch&) = delete;

    // Turns the switch on unless it is on, or takes over an earlier Tolvane's marker; settled()
    // follows once the launcher has answered (or not).
    void turnOn();
    // Puts the switch back if it is Tolvane's to put back: off when no screen reader needs it,
    // left on otherwise, and the marker removed either way. settled() follows, at once (before
    // this returns) when there is nothing to do: connect to it first.
    void putBack();
    // Whether this process holds the switch on (and the marker names it).
    bool holdsTheSwitch() const { return held_; }
    // What the last step did, for the log: turned on, found on, put back, left on, or why the
    // launcher could not be asked.
    const std::string& outcome() const { return outcome_; }

signals:
    void settled();

private:
    void answerOn(bool enabled);
    void turnOff();
    void settle(std::string outcome);
    void whenAnswered(const QDBusPendingCall& call, std::function<void(const QDBusPendingCall&)> then);

    std::filesystem::path marker_;
    bool held_ = false;
    std::string outcome_;
};

} // namespace tolvane
