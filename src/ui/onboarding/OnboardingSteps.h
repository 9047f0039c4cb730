#pragma once

#include <memory>
#include <vector>

#include <QString>

#include "app/OnboardingStage.h"
#include "base/async/Sleep.h"

class QWidget;

namespace tolvane::ui {

class OnboardingSession;

// The step views of the first half of the flow: welcome, interview (about you), permissions
// and configuration (daily setup). Null for any other stage. `sleeps` times the permission
// rows' rescue notes.
std::unique_ptr<QWidget> makeSetupStep(OnboardingStage stage, OnboardingSession& session,
                                       std::shared_ptr<SleepSource> sleeps = SleepSource::system());

// The referral and writing-context chips of the interview step.
const std::vector<QString>& referralSources();
struct WritingContextOption {
    QString label;
    QString symbol;
};
const std::vector<WritingContextOption>& writingContextOptions();

} // namespace tolvane::ui
