#include "ui/onboarding/PracticeObservers.h"

#include "ui/onboarding/OnboardingSession.h"

namespace tolvane::ui {

PracticeObservers::PracticeObservers(OnboardingSession& session, QObject* parent) : QObject(parent), session_(session) {}

} // namespace tolvane::ui
