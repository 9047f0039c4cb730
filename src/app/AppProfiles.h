#pragma once

#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "base/Uuid.h"
#include "model/CleanupLevel.h"
#include "model/CleanupProvider.h"
#include "model/WritingProfile.h"

namespace tolvane {

class AppModel;

// The writing profiles the user picks between, saves and tries out: AppModel::profiles().
// The list lives in the model; this is the face the writing studio uses.
class AppProfiles final {
public:
    explicit AppProfiles(AppModel& model) : model_(model) {}
    AppProfiles(const AppProfiles&) = delete;
    AppProfiles& operator=(const AppProfiles&) = delete;

    // Observed: Field::writingProfiles.
    const std::vector<WritingProfile>& writingProfiles() const;

    void activateWritingProfile(const WritingProfile& profile);
    // Why the active voice cannot shape dictation with the chosen polish model (only an AI
    // Cleanup model that can run here applies one), or none when it does.
    std::optional<std::string> voiceBlocker() const;
    // No voice can ever run in this copy: it has no polish service, and the rule engine, the
    // one polish model it offers, has no voice to apply. Nothing the user does here changes it.
    bool voicesNeverRunHere() const;
    std::optional<WritingProfile> saveWritingProfile(WritingProfile profile);
    void deleteWritingProfile(const Uuid& profileID);
    // Throws the polish engine's error.
    QCoro::Task<CleanupResult> previewWritingProfile(WritingProfile profile, std::string draft,
                                                     CleanupLevel level);

private:
    AppModel& model_;
};

} // namespace tolvane
