#include "ui/studio/DeveloperMeasurementBlock.h"

#include <QWidget>
#include <QtGlobal>

namespace tolvane::ui {

bool developerMeasurementEnabled() {
    // Read once: the switch belongs to the process's start, not to whatever the environment says later.
    static const bool enabled = qEnvironmentVariable("TOLVANE_DEVELOPER_MEASUREMENT") == QLatin1String("1");
    return enabled;
}

std::unique_ptr<QWidget> makeDeveloperMeasurementBlock(AppModel& /*model*/) {
    return std::make_unique<QWidget>();
}

} // namespace tolvane::ui
