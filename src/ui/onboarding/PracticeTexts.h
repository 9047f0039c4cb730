#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include <QString>
#include <QStringList>

#include "app/ModifierShortcut.h"
#include "app/OnboardingStage.h"
#include "base/Decimal.h"
#include "model/CleanupLevel.h"
#include "model/DictationState.h"

// Every text and number the practice steps of the onboarding show, decided without a window:
// the shortcut step's instructions and troubleshooting, the typing counter, the speaking
// banner, the results table and the tour. QtCore only.
namespace tolvane::ui::practice {

// ---- Dictation state, as the practice steps group it ----

// The shortcut is down and the engine is taking speech.
bool isPressed(const DictationState& state);
// Pressed, or the released speech still being turned into text: the readiness badge's
// "under way".
bool isInProgress(const DictationState& state);
// In progress but no longer pressed.
bool isFinishing(const DictationState& state);

// ---- Shortcut practice ----

struct InstructionRow {
    int number = 0;
    QString title;
    QString detail;
    bool done = false;
    bool current = false;

    bool operator==(const InstructionRow&) const = default;
};
std::array<InstructionRow, 3> shortcutInstructions(ModifierShortcut shortcut, bool pressObserved,
                                                   bool releaseObserved, const DictationState& state);

QString troubleshootingHeadline(ModifierShortcut shortcut);
// The visible tips, in display order.
QStringList troubleshootingTips(bool inputMonitoringGranted, bool secureInputActive);

// ---- Typing ----

// Pieces between runs of white space: the coordinator's own split.
std::size_t typedWordCount(std::string_view text);
// "0 words", "1 words", "22 words": always this form.
QString wordCountText(std::size_t words);
inline constexpr std::size_t minimumTypedWords = 6;

// ---- Speaking ----

enum class SpeakingPhase { ready, speaking, finishing };
SpeakingPhase speakingPhase(const DictationState& state);

struct SpeakingBanner {
    QString symbol;
    QString title;
    QString detail;
};
// Once the practice take is written and nothing runs, the banner no longer asks for one: it
// names the engine that wrote it, as its record names it, and invites the user to read it
// before moving on. At the top of the step it stays in view whatever the window's size.
SpeakingBanner speakingBanner(SpeakingPhase phase, ModifierShortcut shortcut,
                              const OnboardingComparison* written = nullptr);
QString speakingSubtitle(ModifierShortcut shortcut);

// The speaking step's evaluation, once the comparison was refused: why, as the hint to show.
// `historyEmpty` is tried first; the other two only matter when there is a newest entry.
QString speechPracticeHint(bool historyEmpty, bool dictationInProgress, std::string_view newestRawText);

// ---- Results ----

// None for a value that cannot be shown as a number (not finite).
QString secondsText(double seconds);
QString paceText(double wordsPerMinute);
QString percentText(double accuracy);
QString millisecondsText(double milliseconds);
QString estimatedCostText(const Decimal& dollars);
QString resultsHeading(const std::optional<OnboardingComparison>& comparison);

struct ComparisonRow {
    QString label;
    QString typed;
    QString spoken;

    // What assistive technology reads for the whole row.
    QString accessibleName() const;
    bool operator==(const ComparisonRow&) const = default;
};
std::array<ComparisonRow, 4> comparisonRows(const OnboardingComparison& comparison);
// "After Refine polish".
QString polishedPassageLabel(CleanupLevel level);
// "<speech model> → <cleanup model> · estimated cost $0.0032".
QString engineFootnote(const OnboardingComparison& comparison);

// ---- Tour ----

struct TourPlace {
    QString symbol;
    QString title;
    QString detail;
};
// The five places of the tour, named as the sidebar and the menu name them; what Style offers
// depends on whether this copy has a polish service.
std::array<TourPlace, 5> tourPlaces(bool polishServiceConfigured);
QString readyMessage(ModifierShortcut shortcut);

// ---- Step headings ----

struct StepHeading {
    QString heading;
    QString subtitle;
};
// The heading and subtitle of a practice stage's page (the results heading is composed, so
// it takes the comparison). None for the stages the frame builds.
std::optional<StepHeading> stepHeading(OnboardingStage stage, ModifierShortcut shortcut,
                                       const std::optional<OnboardingComparison>& comparison);

} // namespace tolvane::ui::practice
