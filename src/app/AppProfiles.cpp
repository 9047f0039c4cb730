#include "app/AppProfiles.h"

#include <utility>

#include "app/AppModel.h"

namespace tolvane {

const std::vector<WritingProfile>& AppProfiles::writingProfiles() const {
    return model_.writingProfiles_;
}

void AppProfiles::activateWritingProfile(const WritingProfile& profile) {
    model_.activateWritingProfile(profile);
}

std::optional<WritingProfile> AppProfiles::saveWritingProfile(WritingProfile profile) {
    return model_.saveWritingProfile(std::move(profile));
}

void AppProfiles::deleteWritingProfile(const Uuid& profileID) {
    model_.deleteWritingProfile(profileID);
}

QCoro::Task<CleanupResult> AppProfiles::previewWritingProfile(WritingProfile profile, std::string draft,
                                                              CleanupLevel level) {
    return model_.previewWritingProfile(std::move(profile), std::move(draft), level);
}

} // namespace tolvane
