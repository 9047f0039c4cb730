#include "ui/onboarding/OnboardingSession.h"

#include "app/AppModel.h"
#include "app/AppPreferences.h"
#include "app/OnboardingCoordinator.h"
#include "ui/components/Theme.h"

namespace tolvane::ui {

namespace {

template <class T> bool assign(T& field, T value) {
    if (field == value) {
        return false;
    }
    field = std::move(value);
    return true;
}

} // namespace

OnboardingSession::OnboardingSession(AppModel& model, QObject* parent) : QObject(parent), model_(model) {}

bool OnboardingSession::reduceMotion() const {
    return Theme::instance().reduceMotion();
}

void OnboardingSession::setFocusedField(std::optional<PracticeField> value) {
    if (assign(focusedField_, value)) {
        emit changed(Field::focusedField);
    }
}

void OnboardingSession::setPracticeMessage(std::optional<QString> value) {
    if (assign(practiceMessage_, std::move(value))) {
        emit changed(Field::practiceMessage);
    }
}

void OnboardingSession::setShortcutPressObserved(bool value) {
    if (assign(shortcutPressObserved_, value)) {
        emit changed(Field::shortcutPressObserved);
    }
}

void OnboardingSession::setShortcutReleaseObserved(bool value) {
    if (assign(shortcutReleaseObserved_, value)) {
        emit changed(Field::shortcutReleaseObserved);
    }
}

void OnboardingSession::setShortcutStuck(bool value) {
    if (assign(shortcutStuck_, value)) {
        emit changed(Field::shortcutStuck);
    }
}

void OnboardingSession::announcePracticeMessage(const QString& text) {
    setPracticeMessage(text);
    emit practiceMessageAnnounced(text);
}

void OnboardingSession::moveTo(OnboardingStage stage) {
    OnboardingCoordinator& coordinator = model_.onboarding();
    if (coordinator.stage() != stage) {
        coordinator.setStage(stage);
    }
    model_.preferences().setOnboardingLastStep(static_cast<int>(stage));
}

} // namespace tolvane::ui
