#pragma once

#include <chrono>

#include "app/AppModel.h"
#include "app/OnboardingCoordinator.h"
#include "base/Uuid.h"
#include "model/DictationResult.h"

namespace tolvane::testing {

// The onboarding's practice taken up to its written take, as the speaking step sees it arrive:
// the practice text typed in 41 seconds, then spoken back word for word.
inline void takePracticeTrial(AppModel& model) {
    OnboardingCoordinator& coordinator = model.onboarding();
    const Date start = model.services().wallClock->now();
    coordinator.setStage(OnboardingStage::typing);
    coordinator.updateTypedText(OnboardingCoordinator::practiceText, start);
    coordinator.finishTyping(std::nullopt, start + std::chrono::seconds(41));
    DictationResult result;
    result.id = Uuid::random();
    result.createdAt = start + std::chrono::seconds(45);
    result.rawText = OnboardingCoordinator::practiceText;
    result.finalText = OnboardingCoordinator::practiceText;
    result.audioDurationSeconds = 14.6;
    result.speechModelID = "pocketsphinx.en-us";
    result.cleanupModelID = "deterministic.local";
    coordinator.makeComparison(result);
}

} // namespace tolvane::testing
