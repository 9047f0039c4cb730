#pragma once

#include <memory>

#include "base/async/Sleep.h"

class QWidget;

namespace tolvane::ui {

class OnboardingSession;

// The permissions step: one guided permission at a time, beside a summary of what each is for.
// `sleeps` times the permission row's rescue note.
std::unique_ptr<QWidget> makePermissionsStep(OnboardingSession& session, std::shared_ptr<SleepSource> sleeps);

} // namespace tolvane::ui
