#pragma once

#include <string_view>

#include <boost/describe/enum.hpp>

#include "model/WritingStyle.h"

namespace tolvane {

// A named editorial approach. A profile may pin one; otherwise defaultPlaybook picks it.
// Which craft rules belong to a playbook is the polish engine's business, not this type's.
enum class WritingCraftPlaybook {
    clearNatural,
    professionalCredible,
    conciseEmail,
    warmPersuasive,
    academicArgument,
    researchPaperRevision,
    creativeNonfiction,
    literaryNarrative,
    sceneAndTension,
    dialogueAndCharacter,
    descriptionAndImagery,
    sentenceRhythm,
    structuralRevision,
    finalLineEdit,
};
BOOST_DESCRIBE_ENUM(WritingCraftPlaybook, clearNatural, professionalCredible, conciseEmail, warmPersuasive,
                    academicArgument, researchPaperRevision, creativeNonfiction, literaryNarrative,
                    sceneAndTension, dialogueAndCharacter, descriptionAndImagery, sentenceRhythm,
                    structuralRevision, finalLineEdit)

// Plain text (an ampersand is just a character): shown in the writing studio and written into prompts.
std::string_view title(WritingCraftPlaybook playbook);
// The one-sentence description shown in the writing studio.
std::string_view summary(WritingCraftPlaybook playbook);

// The playbook for a profile that pins none. A request without a profile uses its
// writing style with `faithful`.
WritingCraftPlaybook defaultPlaybook(WritingStyle style, WritingProfileMode mode);

} // namespace tolvane
