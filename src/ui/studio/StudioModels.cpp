/*
 * Turns a stored identifier into a model descriptor, returned by value.
 */
#include "ui/studio/StudioModels.h"

#include "app/AppModel.h"
#include "app/AppPreferences.h"
#include "model/ModelCatalog.h"

namespace tolvane::ui {

CleanupModelDescriptor currentCleanupModel(std::string_view storedID) {
    if (const CleanupModelDescriptor* model = catalog::cleanupModel(storedID))
        return *model;
    // front() needs an entry, so the production list must not be empty.
    return catalog::productionCleanupModels().front();
}

CleanupModelDescriptor currentCleanupModel(const AppModel& model) {
    return currentCleanupModel(model.preferences().cleanupModelID());
}

} // namespace tolvane::ui
