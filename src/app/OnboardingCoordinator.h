#pragma once

#include <QObject>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/OnboardingStage.h"
#include "base/Clock.h"
#include "base/Uuid.h"
#include "model/DictationResult.h"

namespace tolvane {

class AppPreferences;

// The state of the first-run onboarding: whether it shows, its current step, the practice
// fields and the typing-versus-speaking trial. Progress lives in the preferences; the
// trial itself is never stored, so a relaunch in the learn chapter starts it afresh.
// Main thread only.
class OnboardingCoordinator final : public QObject {
    Q_OBJECT

public:
    // The one person the practice is about: the sentence names them and the mock message is
    // addressed to them.
    // A constant, not a string built at start-up: the screens' own constants are made from it
    // then, in whatever order a static link runs their initialisers.
    static constexpr std::string_view practiceRecipient = "Nadia";
    // The text the trial is measured against, shown by the typing step.
    static const std::string practiceText;
    static constexpr int completedVersion = 3;
    // The words of a typed attempt: pieces between runs of white space. The typing step's
    // counter uses it too, so the count shown and the six-word check always agree.
    static std::size_t typedWordCount(std::string_view text);

    OnboardingCoordinator(AppPreferences& preferences, Date now, QObject* parent = nullptr);

    bool isPresented() const { return isPresented_; }
    OnboardingStage stage() const { return stage_; }
    const std::string& typedText() const { return typedText_; }
    const std::string& shortcutPracticeText() const { return shortcutPracticeText_; }
    const std::string& spokenText() const { return spokenText_; }
    const std::optional<OnboardingComparison>& comparison() const { return comparison_; }
    std::optional<Date> typingStartedAt() const { return typingStartedAt_; }
    std::optional<double> typingDurationSeconds() const { return typingDurationSeconds_; }
    std::optional<Date> speechStartedAt() const { return speechStartedAt_; }
    std::optional<Uuid> speechBaselineResultID() const { return speechBaselineResultID_; }

    // For the screens, which move between steps and edit the fields themselves.
    void setPresented(bool value);
    void setStage(OnboardingStage value);
    void setTypedText(std::string value);
    void setShortcutPracticeText(std::string value);
    void setSpokenText(std::string value);

    void toggleWritingContext(const std::string& label);
    void resetPractice();
    void updateTypedText(std::string text, Date now);
    // False, changing nothing, when fewer than six words were typed.
    bool finishTyping(std::optional<Uuid> baselineResultID, Date now);
    // True when the result became the trial's comparison. The flow stays on the speaking
    // step, so the text can be read where it landed; `showResults` moves on.
    bool makeComparison(const DictationResult& result);
    // False, changing nothing, without a comparison or outside the speaking step.
    bool showResults();
    void complete(Date now);
    void restart(Date now);

signals:
    void isPresentedChanged();
    void stageChanged();
    void typedTextChanged();
    void shortcutPracticeTextChanged();
    void spokenTextChanged();
    void comparisonChanged();
    void typingStartedAtChanged();
    void typingDurationSecondsChanged();
    void speechStartedAtChanged();
    void speechBaselineResultIDChanged();

private:
    template <class T> void assign(T& field, T value, void (OnboardingCoordinator::*changed)());
    void setComparison(std::optional<OnboardingComparison> value);
    void setTypingStartedAt(std::optional<Date> value);
    void setTypingDurationSeconds(std::optional<double> value);
    void setSpeechStartedAt(std::optional<Date> value);
    void setSpeechBaselineResultID(std::optional<Uuid> value);

    AppPreferences& preferences_;
    bool isPresented_ = false;
    OnboardingStage stage_ = OnboardingStage::welcome;
    std::string typedText_;
    std::string shortcutPracticeText_;
    std::string spokenText_;
    std::optional<OnboardingComparison> comparison_;
    std::optional<Date> typingStartedAt_;
    std::optional<double> typingDurationSeconds_;
    std::optional<Date> speechStartedAt_;
    std::optional<Uuid> speechBaselineResultID_;
};

} // namespace tolvane
