#pragma once

#include <optional>

#include <QObject>

#include "base/Uuid.h"

namespace tolvane {
class DictationState;
}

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
    void historyChanged();

    OnboardingSession& session_;
    std::optional<Uuid> newestID_;
    bool takeUnderWay_ = false;
};

// The shortcut step's reading of one state change: a pressed state is the press, anything
// after a press is the release. Every change must arrive here, none coalesced, or a press that
// fails at once (arming, then failed) would be missed.
void trackShortcutPractice(OnboardingSession& session, const DictationState& state);

// The speaking step's reading of the newest history entry: the comparison when the coordinator
// takes it, otherwise the hint that says why not. Also run by "I finished but nothing happened".
void evaluateSpeechPractice(OnboardingSession& session);

// Whether the newest take is still being finished after its first insertion (its final text
// may yet replace the early one in the field and in History).
bool newestTakeStillFinishing(const OnboardingSession& session);

} // namespace tolvane::ui
