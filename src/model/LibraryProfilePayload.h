/*
 * Holds a writing profile's content as a plain value that can be compared and described field by
 * field, with `from` as the way to make one out of a full profile.
 */
#pragma once

#include <optional>
#include <string>

#include <boost/describe/class.hpp>

#include "model/WritingCraftPlaybook.h"
#include "model/WritingStyle.h"

namespace tolvane {

// A forward declaration is enough here because the profile is only taken by reference; the source
// file includes its definition.
struct WritingProfile;

// The part of a writing profile the online library holds: no identity, scope, revision,
// inference flag or dates.
struct LibraryProfilePayload {
    // `from` fills the fields by position, so reordering them means reordering its list too.
    std::optional<std::string> templateID;
    std::string name;
    std::string purpose;
    WritingStyle category = WritingStyle::personal;
    WritingProfileMode mode = WritingProfileMode::faithful;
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

    static LibraryProfilePayload from(const WritingProfile& profile);

    bool operator==(const LibraryProfilePayload&) const = default;
};
// A field missing from this list stays invisible to code that walks the described members.
BOOST_DESCRIBE_STRUCT(LibraryProfilePayload, (),
                      (templateID, name, purpose, category, mode, craftPlaybook, instructions, writingSample,
                       projectContext, preferredLanguage, avoidedLanguage, formality, warmth, concision,
                       vividness, rhythm))

} // namespace tolvane
