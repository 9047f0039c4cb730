#pragma once

#include <memory>

#include "app/OnboardingStage.h"

class QWidget;

namespace tolvane::ui {

class OnboardingSession;

// The step views of the practice half of the flow: shortcutPractice, typing, speaking, results and
// dashboard (the tour). Null for any other stage: the screen builds those itself.
std::unique_ptr<QWidget> makePracticeStep(OnboardingStage stage, OnboardingSession& session);

} // namespace tolvane::ui
