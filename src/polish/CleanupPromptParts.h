#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/WritingProfile.h"

// Pieces of the on-device prompts shared by their layouts; not part of the builder's interface.
// Every limit counts user-perceived characters, so no cut splits one.
namespace tolvane::cleanup_prompt {

// What the user supplied, trimmed and cut; a blank field says "Not specified." rather than vanishing.
std::string bounded(std::string_view value, std::size_t limit);
// The first or last `limit` characters, untrimmed.
std::string head(std::string_view value, std::size_t limit);
std::string tail(std::string_view value, std::size_t limit);
std::string joinedLines(const std::vector<std::string>& lines, std::string_view separator);

// The active writing profile in as many words as each prompt can afford. The long-form
// references (writing sample, project continuity) appear only when allowed.
std::string fullVoiceCapsule(const std::optional<WritingProfile>& profile, bool longFormAllowed);
std::string mediumVoiceCapsule(const std::optional<WritingProfile>& profile, bool longFormAllowed);
std::string shortVoiceCapsule(const std::optional<WritingProfile>& profile, bool longFormAllowed);

} // namespace tolvane::cleanup_prompt
