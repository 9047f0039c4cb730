/*
 * Passes listing, activating, saving, deleting and previewing of profiles straight to AppModel and
 * keeps no profile state of its own. The decision made here is whether a voice can run:
 * voicesNeverRunHere and voiceBlocker both start from chosenCleanupModel, which turns the stored
 * preference into a catalog entry, and then ask the model about its polish service. voiceBlocker
 * goes on to locality, reachability and availability.
 */
#include "app/AppProfiles.h"

#include <utility>

#include "app/AppModel.h"
#include "app/AppPreferences.h"
#include "model/ModelCatalog.h"

namespace tolvane {

const std::vector<WritingProfile>& AppProfiles::writingProfiles() const {
    return model_.writingProfiles_;
}

void AppProfiles::activateWritingProfile(const WritingProfile& profile) {
    model_.activateWritingProfile(profile);
}

namespace {

// A stored id that the catalog does not know falls back to the first production model. front()
// needs that list to be non-empty.
CleanupModelDescriptor chosenCleanupModel(const AppModel& model) {
    const CleanupModelDescriptor* stored = catalog::cleanupModel(model.preferences().cleanupModelID());
    return stored ? *stored : catalog::productionCleanupModels().front();
}

// The rule engine keeps the speaker's own words; it has no voice to apply.
bool isRuleEngine(const CleanupModelDescriptor& model) {
    return model.id == "deterministic.local";
}

} // namespace

bool AppProfiles::voicesNeverRunHere() const {
    return !model_.polishServiceConfigured() && isRuleEngine(chosenCleanupModel(model_));
}

// The first match wins, so the order picks the message: a cloud model in local-only mode gets the
// local-only text even when its service is also unreachable.
std::optional<std::string> AppProfiles::voiceBlocker() const {
    const CleanupModelDescriptor current = chosenCleanupModel(model_);
    if (isRuleEngine(current))
        return model_.polishServiceConfigured() ? "Choose an AI Cleanup model to apply this voice."
                                                // Said on the studio page, where the sync card
                                                // already tells that this copy has no cloud.
                                                : "Voices need cloud polish.";
    if (model_.preferences().localOnly() && current.locality == Locality::cloud)
        return "Local-only mode is preventing this cloud model from applying the voice.";
    if (const std::optional<std::string> unreachable = model_.unreachableReason(current.locality))
        return current.displayName + " is " + *unreachable + ", so no voice can shape dictation.";
    // A model with no entry in the map is treated like one that is not available, so the voice
    // stays blocked until its availability is recorded.
    const auto found = model_.cleanupAvailability_.find(current.id);
    if (found == model_.cleanupAvailability_.end() ||
        found->second.kind() != ProviderAvailability::Case::available)
        return "Finish setting up " + current.displayName + " before this voice can shape dictation.";
    return std::nullopt;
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
