#pragma once

#include <QObject>

namespace tolvane::ui {

class OnboardingSession;

// Turns dictation activity into practice progress while the onboarding screen lives: the
// controller's state drives the shortcut step's press and release flags, and a new newest
// history entry completes the speaking step.
class PracticeObservers final : public QObject {
    Q_OBJECT

public:
    explicit PracticeObservers(OnboardingSession& session, QObject* parent = nullptr);

private:
    OnboardingSession& session_;
};

} // namespace tolvane::ui
