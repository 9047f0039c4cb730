#pragma once

#include <string_view>

#include "model/ModelDescriptors.h"

namespace tolvane {
class AppModel;
}

namespace tolvane::ui {

// The cleanup model every dictation is polished with: the catalogue's entry for the stored
// identifier, or the first production model when the catalogue no longer knows it (a stored
// value from another build, say). Every screen that names "the current model" asks here.
CleanupModelDescriptor currentCleanupModel(std::string_view storedID);
CleanupModelDescriptor currentCleanupModel(const AppModel& model);

} // namespace tolvane::ui
