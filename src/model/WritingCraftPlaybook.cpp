/*
 * Gives each playbook its fixed English title and summary, and chooses a playbook from style and
 * mode for a profile that pins none. The functions are plain lookups without shared state, so they
 * can be called in any order. The views they return point at string literals, which live as long
 * as the program, so callers may keep them. A new playbook needs a case in both text lookups
 * besides its entries in the header.
 */
#include "model/WritingCraftPlaybook.h"

namespace tolvane {

std::string_view title(WritingCraftPlaybook playbook) {
    using enum WritingCraftPlaybook;
    // There is no default label, so a compiler that checks switches over enumerations can point
    // out a playbook without a title.
    switch (playbook) {
    case clearNatural:
        return "Clear & natural";
    case professionalCredible:
        return "Professional & credible";
    case conciseEmail:
        return "Concise email";
    case warmPersuasive:
        return "Warm & persuasive";
    case academicArgument:
        return "Academic argument";
    case researchPaperRevision:
        return "Research-paper revision";
    case creativeNonfiction:
        return "Creative nonfiction";
    case literaryNarrative:
        return "Literary narrative";
    case sceneAndTension:
        return "Scene & tension";
    case dialogueAndCharacter:
        return "Dialogue & character";
    case descriptionAndImagery:
        return "Description & imagery";
    case sentenceRhythm:
        return "Sentence rhythm";
    case structuralRevision:
        return "Structural revision";
    case finalLineEdit:
        return "Final line edit";
    }
    // Reached only by a value outside the enumeration. The empty view has a null data pointer, so
    // it must not be used as a C string.
    return {};
}

std::string_view summary(WritingCraftPlaybook playbook) {
    using enum WritingCraftPlaybook;
    switch (playbook) {
    case clearNatural:
        return "Removes spoken residue and unnecessary complexity while protecting your natural register.";
    case professionalCredible:
        return "Makes the point, actor, request, and evidence easier to find without strengthening claims.";
    case conciseEmail:
        return "Front-loads the purpose, preserves the ask, and trims repetition without sounding abrupt.";
    case warmPersuasive:
        return "Clarifies the case and reader benefit without promising an effect or manufacturing evidence.";
    case academicArgument:
        return "Strengthens claim structure, attribution, qualifications, and logical continuity.";
    case researchPaperRevision:
        return "Reviews the argument before the sentences and protects sources, citations, and uncertainty.";
    case creativeNonfiction:
        return "Shapes supplied experience into controlled narrative while keeping every event factual.";
    case literaryNarrative:
        return "Builds purposeful structure, point of view, rhythm, and restraint from the material you "
               "supplied.";
    case sceneAndTension:
        return "Sharpens the existing turn, pressure, and consequence of a scene without inventing events.";
    case dialogueAndCharacter:
        return "Protects character voice and makes existing implication and conflict easier to hear.";
    case descriptionAndImagery:
        return "Selects a few supported details and coherent images instead of decorating every sentence.";
    case sentenceRhythm:
        return "Varies cadence and reduces tangled dependencies without blindly shortening sentences.";
    case structuralRevision:
        return "Finds the shape of the piece, its controlling idea, and its necessary order before line "
               "editing.";
    case finalLineEdit:
        return "Performs a restrained final pass for precision, continuity, rhythm, and unnecessary "
               "repetition.";
    }
    // As in title, only a value that names no playbook gets here.
    return {};
}

// The mode is decided before the style, so the same style can lead to different playbooks: email
// gives conciseEmail when faithful but literaryNarrative when authored, and work gives
// professionalCredible or creativeNonfiction.
WritingCraftPlaybook defaultPlaybook(WritingStyle style, WritingProfileMode mode) {
    if (mode == WritingProfileMode::authored)
        return style == WritingStyle::work ? WritingCraftPlaybook::creativeNonfiction
                                           : WritingCraftPlaybook::literaryNarrative;
    // From here on the profile is faithful, so the choices are the ones meant for keeping the
    // speaker's words.
    switch (style) {
    case WritingStyle::work:
        return WritingCraftPlaybook::professionalCredible;
    case WritingStyle::email:
        return WritingCraftPlaybook::conciseEmail;
    // Named instead of left to a default label, so that a style added later shows up in compiler
    // warnings.
    case WritingStyle::personal:
    case WritingStyle::other:
        break;
    }
    return WritingCraftPlaybook::clearNatural;
}

} // namespace tolvane
