#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "base/Clock.h"
#include "base/Hash.h"
#include "base/Json.h"
#include "base/Uuid.h"
#include "model/LibraryScope.h"
#include "model/WritingCraftPlaybook.h"
#include "model/WritingStyle.h"

namespace tolvane {

// A voice: how the user wants polished text to read. Only `id` is fixed after creation.
struct WritingProfile {
    Uuid id;
    // The built-in starter the profile stands for; absent for profiles the user made.
    std::optional<std::string> templateID;
    // Set once the one-time inference of `templateID` for older stored profiles has run.
    bool legacyTemplateInferenceCompleted = false;
    std::string name;
    std::string purpose;
    WritingStyle category = WritingStyle::personal;
    LibraryScope scope = LibraryScope::personal;
    WritingProfileMode mode = WritingProfileMode::faithful;
    // When absent, defaultPlaybook(category, mode) applies.
    std::optional<WritingCraftPlaybook> craftPlaybook;
    std::string instructions;
    std::string writingSample;
    std::string projectContext;
    std::string preferredLanguage;
    std::string avoidedLanguage;
    int formality = 0;
    int warmth = 0;
    int concision = 0;
    int vividness = 0;
    int rhythm = 0;
    std::int64_t revision = 0;
    Date createdAt;
    Date updatedAt;

    static constexpr std::string_view clearNaturalTemplateID = "clear-natural-v1";
    static constexpr std::string_view formalProfessionalTemplateID = "formal-professional-v1";
    static constexpr std::string_view literaryNarrativeTemplateID = "literary-narrative-v1";
    static constexpr std::string_view academicWritingTemplateID = "academic-writing-v1";

    // Fixed identities of the built-in starters; the literary one is only ever recognised.
    static const Uuid& conversationalStarterID();
    static const Uuid& formalStarterID();
    static const Uuid& literaryStarterID();

    // The synchronised payload must stay under this many bytes of compact JSON.
    static constexpr std::size_t payloadByteLimit = 28'000;

    // Texts compare by canonical equivalence, every other field exactly.
    bool operator==(const WritingProfile& other) const;

    // Bounds the seven free texts and the payload size; never fails. The result can still be
    // over the payload limit when the texts cannot be cut further; callers use it as it is.
    WritingProfile sanitized() const;
    // Bytes of the compact JSON of this profile's library payload; SIZE_MAX if it cannot be encoded.
    std::size_t encodedPayloadSize() const;

    // The starter template this profile's identity marks, if any.
    std::optional<std::string> starterTemplateID() const;
    // starterTemplateID, or else the template an untouched legacy starter's content reveals.
    std::optional<std::string> inferredTemplateID() const;
    // An editable personal copy (of a teammate's shared profile, say), made through the
    // library payload: new identity, no template, " copy" after the name, revision 1.
    WritingProfile duplicate(Date now) const;

    // True while the profile still holds an earlier version's starter content unchanged.
    bool isLegacyClearNaturalStarter() const;
    bool isLegacyAcademicStarter() const;
    bool isLegacyLiteraryStarter() const;
    // The current starter content for an untouched legacy starter its identity marks; none otherwise.
    std::optional<WritingProfile> upgradedLegacyStarter(Date now) const;

    // Conversational, then Formal, both stamped with one reading of the clock.
    static std::vector<WritingProfile>
    starterProfiles(const WallClockSource& clock = *WallClockSource::system());
};
BOOST_DESCRIBE_STRUCT(WritingProfile, (),
                      (id, templateID, legacyTemplateInferenceCompleted, name, purpose, category, scope, mode,
                       craftPlaybook, instructions, writingSample, projectContext, preferredLanguage,
                       avoidedLanguage, formality, warmth, concision, vividness, rhythm, revision, createdAt,
                       updatedAt))

// Agrees with operator==: canonically equivalent texts hash alike.
template <> void hashAppend<WritingProfile>(std::size_t& seed, const WritingProfile& profile);

namespace json {
template <> struct RecordTraits<WritingProfile> {
    static constexpr std::array<std::string_view, 2> defaultedFields{"legacyTemplateInferenceCompleted",
                                                                     "scope"};
};
} // namespace json

namespace detail {
// The payload bound of the sanitiser over a given measure, so a measure that fails can be tried.
WritingProfile boundedPayload(const WritingProfile& profile,
                              const std::function<std::size_t(const WritingProfile&)>& measure);
} // namespace detail

} // namespace tolvane
