#pragma once

#include <functional>

#include <QObject>

namespace tolvane {
class AppModel;
}

namespace tolvane::ui {

// Calls `refresh` whenever a fact the model's readiness answer is made of may have changed:
// a permission (the keyboard becoming readable among them), the everyday key, the speech
// engine, Local-only mode, an engine's availability, or a take coming to its end. Every view
// that shows the answer follows it through here, so none keeps an old one.
void followReadiness(AppModel& model, QObject* context, std::function<void()> refresh);

} // namespace tolvane::ui
