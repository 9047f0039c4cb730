#pragma once

#include <QObject>
#include <QString>

#include <optional>

#include "app/OnboardingStage.h"

namespace tolvane {
class AppModel;
}

namespace tolvane::ui {

// The three practice fields that can hold the keyboard focus.
enum class PracticeField { shortcut, typing, speaking };

// What the onboarding screen and its step views share while the screen lives: the model, and the
// screen's own view state (practice focus, practice message, the shortcut step's three flags).
// It is made afresh with each screen, so every field starts empty or false.
class OnboardingSession final : public QObject {
    Q_OBJECT

public:
    enum class Field {
        focusedField,
        practiceMessage,
        shortcutPressObserved,
        shortcutReleaseObserved,
        shortcutStuck
    };
    Q_ENUM(Field)

    explicit OnboardingSession(AppModel& model, QObject* parent = nullptr);

    AppModel& model() const { return model_; }
    // The desktop's reduce-motion setting, read live.
    bool reduceMotion() const;

    std::optional<PracticeField> focusedField() const { return focusedField_; }
    void setFocusedField(std::optional<PracticeField> value);
    const std::optional<QString>& practiceMessage() const { return practiceMessage_; }
    void setPracticeMessage(std::optional<QString> value);
    bool shortcutPressObserved() const { return shortcutPressObserved_; }
    void setShortcutPressObserved(bool value);
    bool shortcutReleaseObserved() const { return shortcutReleaseObserved_; }
    void setShortcutReleaseObserved(bool value);
    bool shortcutStuck() const { return shortcutStuck_; }
    void setShortcutStuck(bool value);

    // Shows a practice hint and has it spoken: sets the practice message, then tells the step
    // that shows it through `practiceMessageAnnounced`, on every call, the same text again too.
    void announcePracticeMessage(const QString& text);

    // How every step moves the flow: the coordinator's stage only when it differs (an unchanged
    // value raises no change), then the stored last step, always.
    void moveTo(OnboardingStage stage);

signals:
    // Raised only when a field's value actually changes.
    void changed(tolvane::ui::OnboardingSession::Field field);
    void practiceMessageAnnounced(const QString& text);

private:
    AppModel& model_;
    std::optional<PracticeField> focusedField_;
    std::optional<QString> practiceMessage_;
    bool shortcutPressObserved_ = false;
    bool shortcutReleaseObserved_ = false;
    bool shortcutStuck_ = false;
};

} // namespace tolvane::ui
