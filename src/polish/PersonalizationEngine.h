#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/unistr.h>

#include "base/Regex.h"
#include "base/Uuid.h"
#include "model/LearnedCorrectionRule.h"
#include "polish/PersonalizationSuggestion.h"

namespace tolvane {

// A transcript after learned corrections, and the rules that changed it, each once, in the
// order they were tried.
struct AppliedLearnedCorrections {
    std::string text;
    std::vector<Uuid> appliedRuleIDs;

    bool operator==(const AppliedLearnedCorrections&) const = default;
};
BOOST_DESCRIBE_STRUCT(AppliedLearnedCorrections, (), (text, appliedRuleIDs))

// Applying the user's learned corrections, and learning new ones from their edits of
// inserted text. Holds no state: the caller owns the rules and every operation is pure and
// safe to call from any thread. Nothing here fails; rejection is an empty result, a
// message or false.
class PersonalizationEngine {
public:
    PersonalizationEngine() = delete;

    // The enabled rules meant for every application or for exactly this one, in input order.
    // A rule bound to an application never applies without a target.
    static std::vector<LearnedCorrectionRule>
    learnedRulesForTarget(const std::vector<LearnedCorrectionRule>& rules,
                          const std::optional<std::string>& target);

    // Every whole-phrase, case-insensitive occurrence of each selected rule's source, whose
    // context fits, replaced by the replacement exactly as stored. Longer sources claim their
    // words first, then the more recently updated; the result is never searched again.
    static AppliedLearnedCorrections applyLearnedCorrections(std::string_view text,
                                                             const std::vector<LearnedCorrectionRule>& rules,
                                                             const std::optional<std::string>& target);

    // The user's own speech and vocabulary rules as hints for a speech engine, most confirmed
    // first. Duplicates stay; the caller removes them.
    static std::vector<std::string> rulesForApplication(const std::vector<LearnedCorrectionRule>& rules,
                                                        const std::optional<std::string>& target);

    // Whether the words just before and just after `range` (UTF-16 offsets of `text`) are
    // the context's tokens, compared as normalised tokens.
    static bool contextMatches(const std::optional<LearnedCorrectionContext>& context, Utf16Range range,
                               const icu::UnicodeString& text);

    // A word as context compares it: case and diacritics folded, only letters, numbers and
    // the straight apostrophe kept. May be empty.
    static std::string normalizedContextToken(std::string_view token);
    // Stricter still, for deciding whether an edit changed anything worth learning: letters
    // and numbers only.
    static std::string learningKey(std::string_view text);

    // The one changed span between the inserted and the edited text, word by word, with up
    // to two normalised words of context either side; none when the edit is not a valid
    // correction.
    static std::optional<PersonalizationSuggestion> deriveSuggestions(std::string_view inserted,
                                                                      std::string_view edited);

    // The sentence telling the user why (source, replacement) is not a correction; none when
    // it is one.
    static std::optional<std::string> correctionValidationMessage(std::string_view source,
                                                                  std::string_view replacement);

    // Whether a suggestion derived from this pair of texts is narrow enough to learn.
    static bool isLearnableCorrection(const PersonalizationSuggestion& suggestion, std::string_view inserted,
                                      std::string_view edited);
};

} // namespace tolvane
