/*
 * Makes an independent personal copy of a profile by passing its content through the library
 * payload and setting identity, scope, revision and dates afresh. The source profile stays
 * unchanged.
 */
#include "model/LibraryProfilePayload.h"
#include "model/WritingProfile.h"

namespace tolvane {

WritingProfile WritingProfile::duplicate(Date now) const {
    const LibraryProfilePayload payload = LibraryProfilePayload::from(*this);
    WritingProfile copy;
    copy.id = Uuid::random();
    copy.templateID = std::nullopt;
    // Marks the inference as already done, in keeping with the template left absent on purpose.
    copy.legacyTemplateInferenceCompleted = true;
    // Built from this profile's own name, so copying a copy of "Notes" gives "Notes copy copy".
    copy.name = name + " copy";
    copy.purpose = payload.purpose;
    copy.category = payload.category;
    copy.mode = payload.mode;
    copy.craftPlaybook = payload.craftPlaybook;
    copy.instructions = payload.instructions;
    copy.writingSample = payload.writingSample;
    copy.projectContext = payload.projectContext;
    copy.preferredLanguage = payload.preferredLanguage;
    copy.avoidedLanguage = payload.avoidedLanguage;
    copy.formality = payload.formality;
    copy.warmth = payload.warmth;
    copy.concision = payload.concision;
    copy.vividness = payload.vividness;
    copy.rhythm = payload.rhythm;
    copy.scope = LibraryScope::personal;
    copy.revision = 1;
    copy.createdAt = now;
    copy.updatedAt = now;
    return copy;
}

} // namespace tolvane
