// Placeholders that let the program link while the model's actions are written one group at a
// time. Each group's real definitions replace its block here: delete the whole block (and only
// that block) when its file defines them. The file goes once every block is gone.
#include "app/AppComposition.h"
#include "app/AppModel.h"
#include "model/ModelCatalog.h"

namespace tolvane {



} // namespace tolvane
