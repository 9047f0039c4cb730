/*
 * Supplies the wording and small decisions of the practice steps as functions of their arguments,
 * without touching widgets or the session. Dictation states are first sorted into pressed,
 * finishing or neither, and the instruction rows and speaking banner are chosen from that. The
 * number formatters turn measurements into text and replace values that cannot be shown with a
 * dash; the results heading, comparison rows and footnote are put together from them.
 * stepHeading() ties the texts to the onboarding stages.
 */
#include "ui/onboarding/PracticeTexts.h"

#include <cmath>

#include "app/OnboardingCoordinator.h"
#include "base/Text.h"
#include "ui/onboarding/OnboardingLogic.h"
#include "ui/onboarding/StepTexts.h"

namespace tolvane::ui::practice {

namespace {

using Case = DictationState::Case;

// The length is passed on explicitly because a string_view need not end in a null character.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Shown where a number cannot be formed; the coordinator never hands one over, but a damaged
// value must not become an integer conversion's undefined behaviour.
const QString noNumber = QStringLiteral("—");

// How far below the typed accuracy the spoken one may fall and still count as as good.
constexpr double accuracyTolerance = 0.05;

// Nearest whole number, halves away from zero, printed without ever becoming an integer type.
QString rounded(double value) {
    // Adding 0.0 turns a negative zero into a plain one: -0.3 rounds to -0.0 and would otherwise
    // print as "-0". A value of 2.5 gives "3".
    return QString::number(std::round(value) + 0.0, 'f', 0);
}

} // namespace

// The states that count as the key being held. Arming and fallback belong here as well as
// listening, so a press counts before any listening begins.
bool isPressed(const DictationState& state) {
    const Case kind = state.kind();
    return kind == Case::fallback || kind == Case::arming || kind == Case::listening;
}

// The states after the release in which the text is still being produced or placed. They share no
// state with isPressed().
bool isFinishing(const DictationState& state) {
    const Case kind = state.kind();
    return kind == Case::finalizing || kind == Case::cleaning || kind == Case::inserting;
}

// Defers to the dictation code's own test instead of combining the two functions above.
bool isInProgress(const DictationState& state) {
    return isDictationUnderWay(state);
}

// The last two flags of a row say whether it is done and whether it is the one to act on now. The
// first row is done from the outset. While the key is held the second is active; with the press
// seen, the key up and no release recorded yet, the third is.
std::array<InstructionRow, 3> shortcutInstructions(ModifierShortcut shortcut, bool pressObserved,
                                                   bool releaseObserved, const DictationState& state) {
    const bool pressed = isPressed(state);
    return {{
        {1, QStringLiteral("Find ") + shortcutShortLabel(shortcut),
         QStringLiteral("The highlighted key on the keyboard is your Everyday shortcut."), true, false},
        {2, QStringLiteral("Press and keep holding"),
         QStringLiteral("When the key lights up, say: “This is my Tolvane shortcut.”"), pressObserved,
         pressed},
        {3, QStringLiteral("Release when you finish"),
         QStringLiteral("The light changes while Tolvane finishes and places the words below."),
         releaseObserved, pressObserved && !releaseObserved && !pressed},
    }};
}

QString troubleshootingHeadline(ModifierShortcut shortcut) {
    return QStringLiteral("Nothing happening when you hold ") + shortcutShortLabel(shortcut) +
           QStringLiteral("?");
}

QStringList troubleshootingTips(bool inputMonitoringGranted, bool secureInputActive) {
    // These two tips are given every time; the ones below are added only when their cause is
    // present, so the list holds two to four entries.
    QStringList tips{
        QStringLiteral("Hold the key down while you speak — a quick tap is too short to record."),
        QStringLiteral("Click inside the practice field first so it has focus."),
    };
    if (!inputMonitoringGranted)
        tips << QStringLiteral("Keyboard access is still off, so the key press never reaches Tolvane.");
    if (secureInputActive)
        tips << QStringLiteral("A password field somewhere has secure input active. Close it and try again.");
    return tips;
}

std::size_t typedWordCount(std::string_view text) {
    // Uses the coordinator's own count, so the number on screen cannot follow a different idea of
    // a word.
    return OnboardingCoordinator::typedWordCount(text);
}

QString wordCountText(std::size_t words) {
    return QString::number(words) + QStringLiteral(" words");
}

// Every state that is neither pressed nor finishing reads as ready, so a take that has ended or
// failed invites the next one.
SpeakingPhase speakingPhase(const DictationState& state) {
    if (isPressed(state))
        return SpeakingPhase::speaking;
    if (isFinishing(state))
        return SpeakingPhase::finishing;
    return SpeakingPhase::ready;
}

// The comparison may be null, and it is read only in the ready phase: during a new take the banner
// describes that take, even if an earlier one has already been written.
SpeakingBanner speakingBanner(SpeakingPhase phase, ModifierShortcut shortcut, const OnboardingComparison* written) {
    switch (phase) {
    case SpeakingPhase::speaking:
        return {QStringLiteral("waveform"), QStringLiteral("Keep holding and speak"),
                QStringLiteral(
                    "Read the practice phrase below. Do not release the key until you finish speaking.")};
    case SpeakingPhase::finishing:
        return {
            QStringLiteral("ellipsis"), QStringLiteral("Release detected—finishing your text"),
            QStringLiteral("Tolvane is transcribing, polishing, and placing the result in the field below.")};
    case SpeakingPhase::ready:
        break;
    }
    if (written)
        return {QStringLiteral("checkmark.circle.fill"),
                QStringLiteral("Written by ") + QString::fromStdString(written->speechModelName) +
                    (written->speechOnDevice ? QStringLiteral(", on this computer") : QString()),
                QStringLiteral("Read it in the field below. When you are ready, see how it compares with your "
                               "typing.")};
    return {QStringLiteral("keyboard"),
            QStringLiteral("Your turn: hold ") + shortcutShortLabel(shortcut) + QStringLiteral(" now"),
            QStringLiteral(
                "The field is ready. Press and hold the highlighted key, speak the complete phrase, then "
                "release.")};
}

QString speakingSubtitle(ModifierShortcut shortcut) {
    return QStringLiteral("Click the field, hold ") + shortcutShortLabel(shortcut) +
           QStringLiteral(
               ", speak the text below, then release. Tolvane writes what it heard into this field and "
               "names the engine that wrote it.");
}

// The checks run from the most basic cause to the most specific, and the first match wins. The
// last text is for a take that has words and is finished but was still not accepted for this
// round.
QString speechPracticeHint(bool historyEmpty, bool dictationInProgress, std::string_view newestRawText) {
    if (historyEmpty)
        return QStringLiteral("Finish one dictation first. Hold the shortcut, speak, then release.");
    if (dictationInProgress)
        return QStringLiteral("Keep holding while you speak, then release the shortcut.");
    // Text made only of blanks counts as no speech.
    if (text::trimmed(newestRawText).empty())
        return QStringLiteral("No speech was recognized. Keep the key held while speaking clearly, then "
                              "release once at the end.");
    return QStringLiteral(
        "That result predates this practice round. Complete a new dictation in the field above.");
}

QString secondsText(double seconds) {
    if (!std::isfinite(seconds))
        return noNumber;
    // The limit is tested before rounding: 9.96 gives "10.0 sec", while 10.4 gives "10 sec". Short
    // times keep a decimal because a tenth still matters there.
    if (seconds < 10)
        return QString::asprintf("%.1f sec", seconds);
    return rounded(seconds) + QStringLiteral(" sec");
}

QString paceText(double wordsPerMinute) {
    if (!std::isfinite(wordsPerMinute))
        return noNumber;
    return rounded(wordsPerMinute) + QStringLiteral(" wpm");
}

QString percentText(double accuracy) {
    // Only NaN is refused. Infinities fall to the limits below, so the result stays between 0% and
    // 100%.
    if (std::isnan(accuracy))
        return noNumber;
    if (accuracy >= 1)
        return QStringLiteral("100%");
    // Negative accuracies are raised to zero before scaling; 0.874 becomes "87%".
    return rounded(std::max(accuracy, 0.0) * 100) + QStringLiteral("%");
}

QString millisecondsText(double milliseconds) {
    if (!std::isfinite(milliseconds))
        return noNumber;
    return rounded(milliseconds) + QStringLiteral(" ms");
}

QString estimatedCostText(const Decimal& dollars) {
    const double value = dollars.toDouble();
    if (!std::isfinite(value))
        return noNumber;
    // Amounts under one cent get four decimals, since two would show most of them as "$0.00":
    // 0.0042 gives "$0.0042" and 0.25 gives "$0.25".
    return QString::asprintf(value < 0.01 ? "$%.4f" : "$%.2f", value);
}

QString resultsHeading(const std::optional<OnboardingComparison>& comparison) {
    if (!comparison)
        return QStringLiteral("Your first result needs a new round.");
    const double multiple = comparison->speedMultiple;
    // Below 1.1 the gain is too small to announce, and a multiple that is not finite cannot be
    // printed sensibly. NaN needs the explicit test, because comparing it with 1.1 is false.
    if (!std::isfinite(multiple) || multiple < 1.1)
        return QStringLiteral("You now have a personal baseline.");
    // Speed alone would praise a fast take that got the words wrong: the accuracy is weighed
    // in the same sentence, against the typed attempt's.
    const QString faster = QString::asprintf("Speaking was %.1f× faster in this trial", multiple);
    const double spoken = comparison->speechAccuracy;
    const double typed = comparison->typedAccuracy;
    // With a typed accuracy of 0.98 the limit is 0.93: a spoken 0.94 reads "at 94% accuracy",
    // while 0.90 reads "but only 90% accurate against typing’s 98%". If either value is NaN no
    // comparison is possible, so the neutral wording is used.
    if (std::isnan(spoken) || std::isnan(typed) || spoken >= typed - accuracyTolerance)
        return faster + QStringLiteral(", at ") + percentText(spoken) + QStringLiteral(" accuracy.");
    return faster + QStringLiteral(", but only ") + percentText(spoken) +
           QStringLiteral(" accurate against typing’s ") + percentText(typed) + QStringLiteral(".");
}

// Joins the three cells into one phrase, for example "Time: typed 12 sec, spoken 5.0 sec".
QString ComparisonRow::accessibleName() const {
    return label + QStringLiteral(": typed ") + typed + QStringLiteral(", spoken ") + spoken;
}

std::array<ComparisonRow, 4> comparisonRows(const OnboardingComparison& c) {
    // The delay is optional. Without it the spoken cell says "Not measured", which differs from
    // the typed cell's dash: typing has no key release to measure from.
    const auto release = c.releaseToInsertionMilliseconds;
    return {{
        {QStringLiteral("Time"), secondsText(c.typedDurationSeconds), secondsText(c.spokenDurationSeconds)},
        {QStringLiteral("Pace"), paceText(c.typedWordsPerMinute), paceText(c.spokenWordsPerMinute)},
        {QStringLiteral("Accuracy to prompt"), percentText(c.typedAccuracy), percentText(c.speechAccuracy)},
        {QStringLiteral("Release to insertion"), QStringLiteral("—"),
         release ? millisecondsText(*release) : QStringLiteral("Not measured")},
    }};
}

QString polishedPassageLabel(CleanupLevel level) {
    return QStringLiteral("After ") + qs(displayName(level)) + QStringLiteral(" polish");
}

// Names the speech model first and the cleanup model after the arrow, in the order the text passes
// through them.
QString engineFootnote(const OnboardingComparison& c) {
    return QString::fromStdString(c.speechModelName) + QStringLiteral(" → ") +
           QString::fromStdString(c.cleanupModelName) + QStringLiteral(" · estimated cost ") +
           estimatedCostText(c.estimatedCostUSD);
}

// The list keeps the same five places in the same order; only the Writing Studio text depends on
// the service.
std::array<TourPlace, 5> tourPlaces(bool polishServiceConfigured) {
    // Voices shape dictation only through a Cleanup model that rewrites, which needs the service.
    const QString style =
        polishServiceConfigured
            ? QStringLiteral(
                  "Build voices for everyday work, email, school, or long-form prose, and choose the "
                  "one your dictation uses.")
            : QStringLiteral(
                  "Build voices for everyday work, email, school, or long-form prose. Applying them "
                  "needs cloud polish, which this copy does not have.");
    return {{
        {QStringLiteral("microphone"), QStringLiteral("History"),
         QStringLiteral("Your shortcut, your numbers, and every dictation you made, ready to copy again.")},
        {QStringLiteral("ellipsis"), QStringLiteral("Tolvane menu"),
         QStringLiteral("Choose the speech engine, Cleanup and polish strength in ") +
             onboarding::menuPlace() + QStringLiteral(".")},
        {QStringLiteral("paintbrush"), QStringLiteral("Writing Studio"), style},
        {QStringLiteral("chart.bar"), QStringLiteral("Insights"),
         QStringLiteral(
             "See where you dictate, your speaking pace, and the corrections Tolvane learned for you.")},
        {QStringLiteral("gearshape"), QStringLiteral("Settings"),
         QStringLiteral("Replay the tutorial, change shortcuts, or repair permissions.")},
    }};
}

QString readyMessage(ModifierShortcut shortcut) {
    return QStringLiteral("Use ") + shortcutShortLabel(shortcut) +
           QStringLiteral(
               " anywhere you can edit text. Tolvane keeps no audio of a dictation that succeeded.");
}

// The stages that get a heading here are the ones makePracticeStep() can build. An empty result
// makes it return null, so a stage missing here shows no practice page even if it has a builder.
std::optional<StepHeading> stepHeading(OnboardingStage stage, ModifierShortcut shortcut,
                                       const std::optional<OnboardingComparison>& comparison) {
    switch (stage) {
    case OnboardingStage::shortcutPractice:
        return StepHeading{
            QStringLiteral("Meet your shortcut."),
            QStringLiteral("One gesture, used every day. The keyboard reacts to the real key on your "
                           "computer — press it and watch.")};
    case OnboardingStage::typing:
        return StepHeading{
            QStringLiteral("First, type these two sentences."),
            QStringLiteral("The timer starts with your first character. Type naturally—we’ll compare "
                           "your own pace, not a generic industry number.")};
    case OnboardingStage::speaking:
        return StepHeading{QStringLiteral("Now speak the same sentences."), speakingSubtitle(shortcut)};
    case OnboardingStage::results:
        // Without the two attempts there is no comparison for the subtitle to speak of.
        if (!comparison)
            return StepHeading{resultsHeading(comparison),
                               QStringLiteral("The comparison is made from two attempts in one round: the "
                                              "sentences typed, then spoken.")};
        return StepHeading{
            resultsHeading(comparison),
            QStringLiteral("This comparison uses only the two attempts you just completed. It is a "
                           "personal baseline—not a product-performance claim.")};
    case OnboardingStage::dashboard:
        return StepHeading{
            QStringLiteral("Everything important is one click away."),
            QStringLiteral("The sidebar stays visible, the daily controls live in the Tolvane menu, and "
                           "your pace and where you dictate are always available in Insights.")};
    // Stages outside the practice half have no heading here.
    default:
        return std::nullopt;
    }
}

} // namespace tolvane::ui::practice
