#include "ui/onboarding/PracticeSteps.h"

#include <QLabel>

namespace tolvane::ui {

std::unique_ptr<QWidget> makePracticeStep(OnboardingStage stage, OnboardingSession& /*session*/) {
    switch (stage) {
    case OnboardingStage::shortcutPractice:
    case OnboardingStage::typing:
    case OnboardingStage::speaking:
    case OnboardingStage::results:
    case OnboardingStage::dashboard:
        return std::make_unique<QLabel>(QStringLiteral("…"));
    default:
        return nullptr;
    }
}

} // namespace tolvane::ui
