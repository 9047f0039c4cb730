#pragma once

#include <memory>

class QWidget;

namespace tolvane {
class AppModel;
}

namespace tolvane::ui {

// Developer measurement is for people tuning engines, never for users: it is switched on only by
// TOLVANE_DEVELOPER_MEASUREMENT=1 in the environment the program started with.
bool developerMeasurementEnabled();

// The Insights page's last block (speech-model scorecard and polish-ladder measurement). The page
// asks for it only when developerMeasurementEnabled() is true.
std::unique_ptr<QWidget> makeDeveloperMeasurementBlock(AppModel& model);

} // namespace tolvane::ui
