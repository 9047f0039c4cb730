#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/Decimal.h"
#include "base/Uuid.h"

namespace tolvane {

// The nine steps of the first-run onboarding; the raw value is what "onboardingLastStep" keeps.
enum class OnboardingStage {
    welcome = 0,
    interview = 1,
    permissions = 2,
    shortcutPractice = 3,
    configuration = 4,
    typing = 5,
    speaking = 6,
    results = 7,
    dashboard = 8,
};

enum class OnboardingChapter { start = 0, access = 1, setUp = 2, learn = 3 };

// None outside 0…8 / 0…3.
std::optional<OnboardingStage> onboardingStage(int rawValue);
std::optional<OnboardingChapter> onboardingChapter(int rawValue);
OnboardingChapter chapterOf(OnboardingStage stage);
// The stages of a chapter, in stage order.
std::vector<OnboardingStage> stagesOf(OnboardingChapter chapter);

// The typing-versus-speaking trial's result, as the results step shows it.
struct OnboardingComparison {
    double typedDurationSeconds = 0;
    double spokenDurationSeconds = 0;
    double typedWordsPerMinute = 0;
    double spokenWordsPerMinute = 0;
    double typedAccuracy = 0;
    double speechAccuracy = 0;
    std::optional<double> releaseToInsertionMilliseconds;
    double speedMultiple = 0;
    std::string rawTranscript;
    std::string polishedText;
    std::string speechModelName;
    // Whether the engine that wrote the take ran on this computer.
    bool speechOnDevice = false;
    std::string cleanupModelName;
    Decimal estimatedCostUSD;
    // The dictation the comparison was made from: a later, revised record of the same take
    // replaces it, so the results and History show one version.
    Uuid resultID;

    bool operator==(const OnboardingComparison&) const = default;
};

} // namespace tolvane
