/*
 * Drives the first-run flow and scores a trial of typing against speaking. The trial has a fixed
 * order: updateTypedText() starts the clock, finishTyping() stops it and opens the speaking step,
 * makeComparison() accepts a dictation made from then on, and showResults() moves on once there is
 * a comparison. The observed fields change through assign(), which pairs each with its signal.
 * Progress is written to the preferences separately, and the constructor reads it back to choose
 * the step to resume at.
 */
#include "app/OnboardingCoordinator.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

#include "app/AppPreferences.h"
#include "base/Observed.h"
#include "base/Text.h"
#include "model/ModelCatalog.h"
#include "model/WordErrorRate.h"

namespace tolvane {

// Both attempts are scored against this text by accuracy(), so a change of wording changes what
// the typed and the spoken words are measured by.
const std::string OnboardingCoordinator::practiceText =
    "Please send the revised project outline to " + std::string(practiceRecipient) +
    " before the afternoon meeting. "
    "I\u2019ll review the budget notes and follow up tomorrow morning.";

std::optional<OnboardingStage> onboardingStage(int rawValue) {
    // Guards the cast against a stored number outside the range: -1 and 9 give nullopt. The upper
    // bound is repeated in stagesOf(), so the two must change together.
    if (rawValue < 0 || rawValue > 8)
        return std::nullopt;
    return static_cast<OnboardingStage>(rawValue);
}

std::optional<OnboardingChapter> onboardingChapter(int rawValue) {
    if (rawValue < 0 || rawValue > 3)
        return std::nullopt;
    return static_cast<OnboardingChapter>(rawValue);
}

OnboardingChapter chapterOf(OnboardingStage stage) {
    switch (stage) {
    case OnboardingStage::welcome:
    case OnboardingStage::interview:
        return OnboardingChapter::start;
    case OnboardingStage::permissions:
        return OnboardingChapter::access;
    case OnboardingStage::shortcutPractice:
    case OnboardingStage::configuration:
        return OnboardingChapter::setUp;
    // A stage not listed above lands in the learn chapter, so a new one belongs there unless it
    // gets its own case.
    default:
        return OnboardingChapter::learn;
    }
}

std::vector<OnboardingStage> stagesOf(OnboardingChapter chapter) {
    std::vector<OnboardingStage> stages;
    // Built from chapterOf(), so the two mappings cannot disagree; stages come out in raw value
    // order. The loop stays inside the range onboardingStage() accepts, so the result always holds
    // a value.
    for (int raw = 0; raw <= 8; ++raw)
        if (chapterOf(*onboardingStage(raw)) == chapter)
            stages.push_back(*onboardingStage(raw));
    return stages;
}

namespace {

// Runs of letters and numbers: any other character, an apostrophe too, separates words.
double wordCount(const std::string& utf8) {
    const icu::UnicodeString text = text::toUnicode(utf8);
    double count = 0;
    bool inWord = false;
    // Steps by code point, so a character stored as two UTF-16 units is looked at once and as a
    // whole.
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        const bool wordCharacter = (U_GET_GC_MASK(text.char32At(i)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
        if (wordCharacter && !inWord)
            ++count;
        inWord = wordCharacter;
    }
    return count;
}

// Stored durations come from history rows; a damaged one must not turn the speeds into NaN.
double atLeastAQuarterSecond(double seconds) {
    // NaN, infinity, zero and negative values all become 0.25, which also keeps the speed formulas
    // from dividing by zero.
    return std::isfinite(seconds) && seconds > 0.25 ? seconds : 0.25;
}

double accuracy(const std::string& hypothesis) {
    const double distance = wordEditDistance(OnboardingCoordinator::practiceText, hypothesis);
    // Many extra words can push the distance above 1, so the score is clamped: a distance of 0.2
    // gives 0.8, and 1.5 gives 0.
    return std::clamp(1.0 - distance, 0.0, 1.0);
}

std::string speechModelName(const std::string& id) {
    const auto* model = catalog::speechModel(id);
    // A model the catalog does not know is shown by its ID.
    return model ? model->displayName : id;
}

std::string cleanupModelName(const std::string& id) {
    const auto* model = catalog::cleanupModel(id);
    return model ? model->displayName : id;
}

} // namespace

std::size_t OnboardingCoordinator::typedWordCount(std::string_view text) {
    return text::splitOnWhitespace(text::trimmed(text)).size();
}

OnboardingCoordinator::OnboardingCoordinator(AppPreferences& preferences, Date now, QObject* parent)
    : QObject(parent), preferences_(preferences) {
    // With completedVersion at 3, a stored 2 shows the flow again and a stored 3 does not. Raising
    // the constant therefore presents it once more to users who had finished.
    isPresented_ = preferences_.onboardingCompletedVersion() < completedVersion;
    if (!isPresented_)
        return;
    // The trial is not kept across launches, so a later step of the learn chapter resumes
    // at typing, where the trial starts.
    const OnboardingStage saved =
        onboardingStage(preferences_.onboardingLastStep()).value_or(OnboardingStage::welcome);
    // Relies on the enum's order: a saved results step becomes typing, while an earlier one such
    // as permissions is kept.
    stage_ = std::min(saved, OnboardingStage::typing);
    // Written only when absent, so relaunching in the middle keeps the first start time.
    if (!preferences_.onboardingStartedAt())
        preferences_.setOnboardingStartedAt(now);
}

template <class T>
void OnboardingCoordinator::assign(T& field, T value, void (OnboardingCoordinator::*changed)()) {
    assignObserved(field, std::move(value), [&] { emit(this->*changed)(); });
}

void OnboardingCoordinator::setPresented(bool value) {
    assign(isPresented_, value, &OnboardingCoordinator::isPresentedChanged);
}
// Changes only the step in memory; a caller that wants it resumed after a relaunch must also store
// it in the preferences.
void OnboardingCoordinator::setStage(OnboardingStage value) {
    assign(stage_, value, &OnboardingCoordinator::stageChanged);
}
void OnboardingCoordinator::setTypedText(std::string value) {
    assign(typedText_, std::move(value), &OnboardingCoordinator::typedTextChanged);
}
void OnboardingCoordinator::setShortcutPracticeText(std::string value) {
    assign(shortcutPracticeText_, std::move(value), &OnboardingCoordinator::shortcutPracticeTextChanged);
}
void OnboardingCoordinator::setSpokenText(std::string value) {
    assign(spokenText_, std::move(value), &OnboardingCoordinator::spokenTextChanged);
}
void OnboardingCoordinator::setComparison(std::optional<OnboardingComparison> value) {
    assign(comparison_, std::move(value), &OnboardingCoordinator::comparisonChanged);
}
void OnboardingCoordinator::setTypingStartedAt(std::optional<Date> value) {
    assign(typingStartedAt_, value, &OnboardingCoordinator::typingStartedAtChanged);
}
void OnboardingCoordinator::setTypingDurationSeconds(std::optional<double> value) {
    assign(typingDurationSeconds_, value, &OnboardingCoordinator::typingDurationSecondsChanged);
}
void OnboardingCoordinator::setSpeechStartedAt(std::optional<Date> value) {
    assign(speechStartedAt_, value, &OnboardingCoordinator::speechStartedAtChanged);
}
void OnboardingCoordinator::setSpeechBaselineResultID(std::optional<Uuid> value) {
    assign(speechBaselineResultID_, value, &OnboardingCoordinator::speechBaselineResultIDChanged);
}

void OnboardingCoordinator::toggleWritingContext(const std::string& label) {
    auto contexts = preferences_.onboardingWritingContexts();
    const auto found = std::find(contexts.begin(), contexts.end(), label);
    if (found != contexts.end())
        contexts.erase(found);
    else
        contexts.push_back(label);
    // The whole list is written back. A newly chosen label goes to the end, so the list keeps the
    // order of choosing.
    preferences_.setOnboardingWritingContexts(std::move(contexts));
}

void OnboardingCoordinator::resetPractice() {
    setTypedText({});
    setShortcutPracticeText({});
    setSpokenText({});
    setTypingStartedAt(std::nullopt);
    setTypingDurationSeconds(std::nullopt);
    setSpeechStartedAt(std::nullopt);
    setSpeechBaselineResultID(std::nullopt);
    setComparison(std::nullopt);
}

void OnboardingCoordinator::updateTypedText(std::string value, Date now) {
    if (stage_ != OnboardingStage::typing)
        return;
    // Worked out before the value is moved away on the next line.
    const bool visible = !text::trimmed(value).empty();
    setTypedText(std::move(value));
    // The clock starts at the first text that is not blank, and clearing the field and typing
    // again does not restart it.
    if (!typingStartedAt_ && visible)
        setTypingStartedAt(now);
}

bool OnboardingCoordinator::finishTyping(std::optional<Uuid> baselineResultID, Date now) {
    if (typedWordCount(typedText_) < 6)
        return false;
    // Text put in through setTypedText() leaves no start time; the duration is then 0 and is
    // raised to 0.25, as is a negative one from a clock set back.
    const Date started = typingStartedAt_.value_or(now);
    const double seconds = std::chrono::duration<double>(now - started).count();
    setTypingDurationSeconds(std::max(seconds, 0.25));
    setSpeechStartedAt(now);
    setSpeechBaselineResultID(baselineResultID);
    setSpokenText({});
    // An earlier trial's comparison must go, or showResults() would accept it without a new
    // dictation.
    setComparison(std::nullopt);
    setStage(OnboardingStage::speaking);
    preferences_.setOnboardingLastStep(static_cast<int>(OnboardingStage::speaking));
    return true;
}

bool OnboardingCoordinator::makeComparison(const DictationResult& result) {
    if (stage_ != OnboardingStage::speaking)
        return false;
    // The baseline is the result that already existed when typing finished, so it cannot be the
    // answer to this step.
    if (speechBaselineResultID_ && result.id == *speechBaselineResultID_)
        return false;
    // Allows one second of slack: with speaking opened at second 50, a result created at 49 is
    // accepted and one at 48 is refused.
    if (!speechStartedAt_ || result.createdAt < *speechStartedAt_ - std::chrono::seconds(1))
        return false;
    if (text::trimmed(result.rawText).empty())
        return false;

    OnboardingComparison comparison;
    comparison.typedDurationSeconds = atLeastAQuarterSecond(typingDurationSeconds_.value_or(0.25));
    comparison.spokenDurationSeconds = atLeastAQuarterSecond(result.audioDurationSeconds);
    // 20 words in 30 seconds give 20 / 0.5 = 40 words a minute; no words at all count as one.
    comparison.typedWordsPerMinute =
        std::max(wordCount(typedText_), 1.0) / (comparison.typedDurationSeconds / 60.0);
    comparison.spokenWordsPerMinute =
        std::max(wordCount(result.rawText), 1.0) / (comparison.spokenDurationSeconds / 60.0);
    // Below one typed word a minute the divisor is taken as 1: 120 spoken against 0.5 typed gives
    // 120, not 240. In the usual case 150 against 50 gives 3.
    comparison.speedMultiple = comparison.typedWordsPerMinute >= 1
                                   ? comparison.spokenWordsPerMinute / comparison.typedWordsPerMinute
                                   : comparison.spokenWordsPerMinute;
    comparison.typedAccuracy = accuracy(typedText_);
    // Scored on the raw transcript, so cleanup neither helps nor harms the speech figure.
    comparison.speechAccuracy = accuracy(result.rawText);
    comparison.releaseToInsertionMilliseconds = result.timings.releaseToStayingText();
    comparison.rawTranscript = result.rawText;
    const std::string polished = text::trimmed(result.finalText);
    // Blank cleaned text falls back to the raw transcript, which was checked above not to be
    // blank.
    comparison.polishedText = polished.empty() ? result.rawText : polished;
    comparison.speechModelName = speechModelName(result.speechModelID);
    const auto* engine = catalog::speechModel(result.speechModelID);
    // An engine missing from the catalog is not claimed to run on the device.
    comparison.speechOnDevice = engine && engine->locality == Locality::onDevice;
    comparison.cleanupModelName = cleanupModelName(result.cleanupModelID);
    comparison.estimatedCostUSD = result.estimatedCostUSD;
    comparison.resultID = result.id;

    // The field already shows what the dictation wrote; rewriting the same words would only
    // look like an edit to whatever still watches the field. It is filled when the text never
    // reached it (left on the clipboard).
    if (text::trimmed(spokenText_) != text::trimmed(comparison.polishedText))
        setSpokenText(comparison.polishedText);
    // Set after the spoken text, so whoever reacts to comparisonChanged finds the field already
    // filled.
    setComparison(comparison);
    return true;
}

bool OnboardingCoordinator::showResults() {
    if (stage_ != OnboardingStage::speaking || !comparison_)
        return false;
    setStage(OnboardingStage::results);
    preferences_.setOnboardingLastStep(static_cast<int>(OnboardingStage::results));
    return true;
}

void OnboardingCoordinator::complete(Date now) {
    preferences_.setOnboardingCompletedVersion(completedVersion);
    preferences_.setOnboardingLastStep(0);
    preferences_.setOnboardingCompletedAt(now);
    // Hidden before the step goes back to welcome, so the flow is no longer presented when
    // stageChanged is sent.
    setPresented(false);
    setStage(OnboardingStage::welcome);
}

void OnboardingCoordinator::restart(Date now) {
    // Clears what complete() leaves behind, since that method resets the step but not the practice
    // fields.
    resetPractice();
    preferences_.setOnboardingStartedAt(now);
    setPresented(true);
    setStage(OnboardingStage::welcome);
    preferences_.setOnboardingLastStep(0);
}

} // namespace tolvane
