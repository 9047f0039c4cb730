/*
 * Builds the two current starter profiles and decides whether a stored profile is still an
 * untouched older starter that can take over the new wording. Each legacy starter is kept as a
 * constant record, and a profile counts as untouched when its name, texts, modes and five style
 * numbers all match that record. upgradedLegacyStarter first narrows by identifier or template,
 * then asks the matching predicate, and returns a changed copy, or nothing when the profile must
 * stay as it is. The current starter builders serve both new profiles and upgrades, so an edit to
 * their wording reaches both.
 */
#include <limits>

#include "base/Text.h"
#include "model/WritingProfile.h"

// The built-in starter voices, and recognition of the starters earlier versions wrote that the
// user never touched, so they can be brought up to date without losing anyone's edits.
namespace tolvane {

namespace {

// The content set here is also what takeStarterContent copies into an upgraded profile, while the
// identifier, template, scope, revision and dates matter just for a newly made one.
WritingProfile conversationalStarter(Date now) {
    WritingProfile profile;
    profile.id = WritingProfile::conversationalStarterID();
    profile.templateID = std::string(WritingProfile::clearNaturalTemplateID);
    profile.legacyTemplateInferenceCompleted = true;
    profile.name = "Conversational";
    profile.purpose = "Natural everyday speech, cleaned up without changing how you sound.";
    profile.category = WritingStyle::personal;
    profile.scope = LibraryScope::personal;
    profile.mode = WritingProfileMode::faithful;
    profile.craftPlaybook = WritingCraftPlaybook::clearNatural;
    profile.instructions =
        "Keep the speaker natural and recognizable. Remove genuine fillers, abandoned starts, "
        "stutters, accidental repetition, and awkward grammar. Improve clarity without dressing "
        "the language up or making it sound corporate, academic, or literary.";
    profile.preferredLanguage = "natural, clear, direct, human";
    profile.avoidedLanguage = "corporate jargon, inflated phrasing, unnecessary formality";
    profile.formality = 35;
    profile.warmth = 68;
    profile.concision = 65;
    profile.vividness = 30;
    profile.rhythm = 58;
    profile.revision = 1;
    profile.createdAt = now;
    profile.updatedAt = now;
    return profile;
}

// Serves as the replacement for the legacy academic starter as well as the second built-in
// profile, so its content must differ from legacyAcademic or an upgraded profile would match
// again.
WritingProfile formalStarter(Date now) {
    WritingProfile profile;
    profile.id = WritingProfile::formalStarterID();
    profile.templateID = std::string(WritingProfile::formalProfessionalTemplateID);
    profile.legacyTemplateInferenceCompleted = true;
    profile.name = "Formal";
    profile.purpose = "Polished professional writing for work, email, and school.";
    profile.category = WritingStyle::work;
    profile.scope = LibraryScope::personal;
    profile.mode = WritingProfileMode::faithful;
    profile.craftPlaybook = WritingCraftPlaybook::professionalCredible;
    profile.instructions =
        "Turn spoken thoughts into clear, polished professional writing. Remove filler, false "
        "starts, stutters, repetition, and casual clutter. Improve organization and transitions "
        "while preserving every fact, request, hedge, commitment, and part of the speaker's "
        "intent. Avoid stiff corporate jargon.";
    profile.preferredLanguage = "precise, composed, confident, professional";
    profile.avoidedLanguage = "unsupported certainty, corporate clich\u00e9s, inflated claims, filler";
    profile.formality = 78;
    profile.warmth = 48;
    profile.concision = 70;
    profile.vividness = 24;
    profile.rhythm = 62;
    profile.revision = 1;
    profile.createdAt = now;
    profile.updatedAt = now;
    return profile;
}

// What a legacy starter held; the fields a predicate does not examine are left out.
struct LegacyContent {
    // Any one of these names is accepted, because a starter may have been stored under more than
    // one.
    std::vector<std::string_view> names;
    // The views point at string literals, which live as long as the program, so the static records
    // can hold them without owning the text.
    std::string_view purpose;
    WritingStyle category;
    WritingProfileMode mode;
    WritingCraftPlaybook craftPlaybook;
    std::string_view instructions;
    std::string_view projectContext;
    std::string_view preferredLanguage;
    std::string_view avoidedLanguage;
    // The records below fill these by position, so changing the order here would silently swap
    // values of the same type.
    int formality, warmth, concision, vividness, rhythm;
};

// The texts here are a key for recognition, not wording to improve: changing one word would stop
// untouched profiles from matching. The closing numbers read formality 55, warmth 65, concision
// 70, vividness 30, rhythm 55.
const LegacyContent& legacyClearNatural() {
    static const LegacyContent content{
        {"Clear & natural", "Everyday"},
        "Everyday messages and work writing that still sounds human.",
        WritingStyle::work,
        WritingProfileMode::faithful,
        WritingCraftPlaybook::professionalCredible,
        "Sound like a clear, capable version of the speaker. Remove filler, false starts, repetition, and "
        "awkward grammar. Use direct language and natural transitions without making the voice corporate, "
        "academic, literary, or generic.",
        "",
        "clear, specific, grounded",
        "delve, leverage, game-changer, overly formal greetings",
        55,
        65,
        70,
        30,
        55};
    return content;
}

// Its project context is placeholder text rather than empty, so a profile matches only while that
// placeholder is still in place. That is what lets the upgrade clear the context without losing
// anything the user wrote.
const LegacyContent& legacyAcademic() {
    static const LegacyContent content{
        {"Academic"},
        "Essays, research papers, and academic arguments that remain faithful to the writer's evidence.",
        WritingStyle::work,
        WritingProfileMode::faithful,
        WritingCraftPlaybook::researchPaperRevision,
        "Clarify the thesis, paragraph logic, qualifications, and relationship between claims and evidence. "
        "Prefer precise academic prose and explicit transitions. Preserve citations, attribution, technical "
        "terms, uncertainty, and source boundaries exactly. Never manufacture evidence, citations, "
        "interpretations, or conclusions.",
        "Add the research question, thesis, discipline, source conventions, key terms, and citation "
        "requirements here.",
        "precise claims, explicit logical transitions, qualified conclusions, disciplined terminology",
        "unsupported certainty, invented citations, vague claims, filler, conversational asides, ornamental "
        "prose",
        82,
        32,
        68,
        18,
        58};
    return content;
}

// No current starter replaces this one: upgradedLegacyStarter does not consult it, so a profile
// matching this record is left as it is.
const LegacyContent& legacyLiterary() {
    static const LegacyContent content{
        {"Literary", "Literary narrative"},
        "Fiction, memoir, scenes, and long-form narrative with an authored voice.",
        WritingStyle::other,
        WritingProfileMode::authored,
        WritingCraftPlaybook::literaryNarrative,
        "Favor precise nouns and verbs, purposeful sentence variation, subtext, and restrained emotional "
        "force. "
        "Cut clich\u00e9 and empty intensifiers. Make each paragraph feel intentional without becoming "
        "ornate.",
        "Add characters, setting, point of view, tense, and story facts here as the project develops.",
        "concrete detail, subtext, controlled imagery, varied cadence",
        "clich\u00e9s, purple prose, melodrama, generic emotional labels",
        45,
        50,
        50,
        82,
        88};
    return content;
}

// One difference in an examined field is enough to count as an edit: warmth 66 against a legacy 65
// returns false. Identifier, template, scope, revision and dates are not examined, so they cannot
// make a profile look edited. The writing sample has no legacy value and must simply be empty,
// since any sample came from elsewhere than the starter.
bool holds(const WritingProfile& profile, const LegacyContent& legacy) {
    const auto same = [](const std::string& a, std::string_view b) { return text::canonicallyEqual(a, b); };
    bool nameMatches = false;
    for (auto name : legacy.names)
        nameMatches = nameMatches || same(profile.name, name);
    return nameMatches && same(profile.purpose, legacy.purpose) && profile.category == legacy.category &&
           profile.mode == legacy.mode && profile.craftPlaybook == legacy.craftPlaybook &&
           same(profile.instructions, legacy.instructions) && profile.writingSample.empty() &&
           same(profile.projectContext, legacy.projectContext) &&
           same(profile.preferredLanguage, legacy.preferredLanguage) &&
           same(profile.avoidedLanguage, legacy.avoidedLanguage) && profile.formality == legacy.formality &&
           profile.warmth == legacy.warmth && profile.concision == legacy.concision &&
           profile.vividness == legacy.vividness && profile.rhythm == legacy.rhythm;
}

// The starter's voice, leaving the profile's identity, template, sample and context alone.
void takeStarterContent(WritingProfile& profile, const WritingProfile& starter) {
    // The fields copied are those that holds compares, apart from the writing sample and project
    // context. A new voice field needs adding in both places, or an upgrade could overwrite an
    // edit it never noticed or leave an old value behind.
    profile.name = starter.name;
    profile.purpose = starter.purpose;
    profile.category = starter.category;
    profile.mode = starter.mode;
    profile.craftPlaybook = starter.craftPlaybook;
    profile.instructions = starter.instructions;
    profile.preferredLanguage = starter.preferredLanguage;
    profile.avoidedLanguage = starter.avoidedLanguage;
    profile.formality = starter.formality;
    profile.warmth = starter.warmth;
    profile.concision = starter.concision;
    profile.vividness = starter.vividness;
    profile.rhythm = starter.rhythm;
}

} // namespace

// Stored profiles are matched against this value when upgrading, so it must stay the same between
// builds.
const Uuid& WritingProfile::conversationalStarterID() {
    static const Uuid id = Uuid::fromString("B921C3CB-3835-4E4B-9BA8-4BD8EFD31313");
    return id;
}

const Uuid& WritingProfile::formalStarterID() {
    static const Uuid id = Uuid::fromString("9C4E7392-DA15-4E6E-8B8D-7D5A65EE0844");
    return id;
}

const Uuid& WritingProfile::literaryStarterID() {
    static const Uuid id = Uuid::fromString("3A58AAEA-CE94-4597-B6C9-6E8EC0AFB518");
    return id;
}

std::vector<WritingProfile> WritingProfile::starterProfiles(const WallClockSource& clock) {
    // The clock is read once so that both profiles carry the same creation and update time.
    const Date now = clock.now();
    return {conversationalStarter(now), formalStarter(now)};
}

bool WritingProfile::isLegacyClearNaturalStarter() const {
    return holds(*this, legacyClearNatural());
}
bool WritingProfile::isLegacyAcademicStarter() const {
    return holds(*this, legacyAcademic());
}
bool WritingProfile::isLegacyLiteraryStarter() const {
    return holds(*this, legacyLiterary());
}

// Returns a copy and leaves this profile unchanged. For example, an untouched "Everyday" profile
// at revision 3 with a matching template comes back as "Conversational" at revision 4, formality
// going from 55 to 35 and warmth from 65 to 68. Calling it again on that result gives nothing,
// since the new content no longer matches a legacy record.
std::optional<WritingProfile> WritingProfile::upgradedLegacyStarter(Date now) const {
    // Either the identifier or the template is enough, so a profile with another identifier still
    // qualifies through its template. Being a candidate does not prove the content is untouched;
    // the predicates below decide that.
    const bool clearNaturalCandidate =
        id == conversationalStarterID() || templateID == clearNaturalTemplateID;
    const bool formalCandidate = id == formalStarterID() || templateID == academicWritingTemplateID ||
                                 templateID == formalProfessionalTemplateID;

    // Starting from a full copy keeps the identifier, scope, creation date and other fields that
    // the upgrade does not set.
    WritingProfile upgraded = *this;
    if (clearNaturalCandidate && isLegacyClearNaturalStarter()) {
        takeStarterContent(upgraded, conversationalStarter(now));
    } else if (formalCandidate && isLegacyAcademicStarter()) {
        takeStarterContent(upgraded, formalStarter(now));
        // The profile may have qualified through the academic template, so it is moved to the one
        // formalStarter uses. The branch above leaves the template as it was.
        upgraded.templateID = std::string(formalProfessionalTemplateID);
        upgraded.projectContext.clear();
    } else {
        // Covers edited starters as well as unrelated profiles, so the caller gets no replacement
        // for either.
        return std::nullopt;
    }
    // A revision read from outside could already be at the top; stay there rather than wrap.
    if (upgraded.revision < std::numeric_limits<std::int64_t>::max())
        ++upgraded.revision;
    // The update time moves even when the revision is already at its limit and cannot rise.
    upgraded.updatedAt = now;
    return upgraded;
}

} // namespace tolvane
