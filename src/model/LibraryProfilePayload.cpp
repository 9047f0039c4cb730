/*
 * Copies the shareable fields of a writing profile into the payload for the online library.
 */
#include "model/LibraryProfilePayload.h"

#include "model/WritingProfile.h"

namespace tolvane {

LibraryProfilePayload LibraryProfilePayload::from(const WritingProfile& profile) {
    // The values are matched by position to the payload's field order; swapping two neighbours of
    // the same type, such as `warmth` and `concision`, would still compile.
    return {profile.templateID,
            profile.name,
            profile.purpose,
            profile.category,
            profile.mode,
            profile.craftPlaybook,
            profile.instructions,
            profile.writingSample,
            profile.projectContext,
            profile.preferredLanguage,
            profile.avoidedLanguage,
            profile.formality,
            profile.warmth,
            profile.concision,
            profile.vividness,
            profile.rhythm};
}

} // namespace tolvane
