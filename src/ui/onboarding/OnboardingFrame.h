#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QObject>

#include "app/OnboardingStage.h"
#include "base/async/OwnedTask.h"
#include "base/async/Sleep.h"
#include "ui/onboarding/OnboardingLogic.h"

namespace tolvane::ui {

class OnboardingSession;

// The onboarding screen's behaviour apart from its widgets: what happens when the screen is
// shown and when the stage changes, the delayed practice focus, the shortcut step's stuck
// timer, and the notice strip. Both timers are single-shot and owned here, so a screen that
// goes away mid-wait ("Skip for now") cancels them and nothing fires into it.
class OnboardingFrame final : public QObject {
    Q_OBJECT

public:
    // Long enough for the new step to be laid out before its field takes the focus.
    static constexpr std::chrono::milliseconds focusDelay{180};
    static constexpr std::chrono::seconds stuckDelay{12};

    OnboardingFrame(OnboardingSession& session, std::shared_ptr<SleepSource> sleeps, QObject* parent = nullptr);
    ~OnboardingFrame() override;

    // Each time the screen is shown: starts the model (once per process), focuses the current
    // stage's practice field after the delay, and on the shortcut step starts its stuck timer.
    void shown();

    // The one notice the strip shows now, if any.
    std::optional<onboarding::FrameNotice> notice() const;
    void dismiss(onboarding::FrameNotice::Source source);
    // "Try again" on an unreadable local history.
    void retryLocalHistory();

    bool isStuckTimerRunning() const { return !stuckTimer_.isFinished(); }

signals:
    // Anything the notice strip reads may have changed.
    void noticeMayHaveChanged();

private:
    void stageChanged();
    void startFocusTimer(OnboardingStage stage);
    void startStuckTimer();

    OnboardingSession& session_;
    std::shared_ptr<SleepSource> sleeps_;
    OwnedTask focusTimer_;
    OwnedTask stuckTimer_;
};

} // namespace tolvane::ui
