#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/unistr.h>

#include "base/Regex.h"
#include "model/CleanupLevel.h"
#include "model/DictionaryRule.h"
#include "model/SnippetRule.h"

namespace tolvane {

// The rule engine: the deterministic passes every dictation goes through before any
// language model sees it, and the whole polish when the rule engine is the chosen model.
// It holds no state; every operation is pure and safe to call from any thread at once.
// Nothing here fails: a step whose pattern cannot be built leaves its text unchanged.
//
// Each pass comes in two forms: over UTF-8 for callers holding records, and over
// icu::UnicodeString so that a chain of passes converts its text only once. Positions are
// UTF-16 offsets throughout. (The `const char*` forms only settle which of the two a string
// literal means.)
class DeterministicCleanupEngine {
public:
    DeterministicCleanupEngine() = delete;

    // The rule pre-pass, in its one fixed order: trim; spoken commands; above level none,
    // filler removal and then punctuation and spacing repair; trim again; the user's
    // dictionary and snippets. Learned corrections are the caller's next step.
    static std::string rulePrePass(std::string_view transcript, CleanupLevel level,
                                   const std::vector<DictionaryRule>& dictionaryRules,
                                   const std::vector<SnippetRule>& snippetRules);
    static std::string rulePrePass(const char* transcript, CleanupLevel level,
                                   const std::vector<DictionaryRule>& dictionaryRules,
                                   const std::vector<SnippetRule>& snippetRules) {
        return rulePrePass(std::string_view(transcript), level, dictionaryRules, snippetRules);
    }
    static icu::UnicodeString rulePrePass(const icu::UnicodeString& transcript, CleanupLevel level,
                                          const std::vector<DictionaryRule>& dictionaryRules,
                                          const std::vector<SnippetRule>& snippetRules);

    // Spoken layout and punctuation commands ("new line", "comma", "literal period"…)
    // turned into their characters where they end a clause. Runs at every level.
    static std::string applySpokenCommands(std::string_view text);
    static std::string applySpokenCommands(const char* text) {
        return applySpokenCommands(std::string_view(text));
    }
    static icu::UnicodeString applySpokenCommands(const icu::UnicodeString& text);

    // Hesitation sounds, asides, false starts, stutters and hedging uses of "like".
    static std::string removeSpeechFillers(std::string_view text);
    static std::string removeSpeechFillers(const char* text) {
        return removeSpeechFillers(std::string_view(text));
    }
    static icu::UnicodeString removeSpeechFillers(const icu::UnicodeString& text);

    // Spacing, stray and doubled marks, blank lines and sentence capitals; never rewords.
    static std::string repairPunctuationSpacing(std::string_view text);
    static std::string repairPunctuationSpacing(const char* text) {
        return repairPunctuationSpacing(std::string_view(text));
    }
    static icu::UnicodeString repairPunctuationSpacing(const icu::UnicodeString& text);

    // The user's dictionary and snippets, as whole words, in one pass over the text as it
    // stood: nothing is replaced twice, longer triggers claim their words first, and at
    // equal length a snippet wins over a dictionary rule.
    static std::string applyExactReplacements(std::string_view text,
                                              const std::vector<DictionaryRule>& dictionaryRules,
                                              const std::vector<SnippetRule>& snippetRules);
    static std::string applyExactReplacements(const char* text,
                                              const std::vector<DictionaryRule>& dictionaryRules,
                                              const std::vector<SnippetRule>& snippetRules) {
        return applyExactReplacements(std::string_view(text), dictionaryRules, snippetRules);
    }
    static icu::UnicodeString applyExactReplacements(const icu::UnicodeString& text,
                                                     const std::vector<DictionaryRule>& dictionaryRules,
                                                     const std::vector<SnippetRule>& snippetRules);

    // The pattern finding `phrase` as whole words in any case, with any run of white space
    // between its words; none for a blank phrase. Letters and numbers may not touch a match;
    // punctuation, hyphens and apostrophes may.
    static std::optional<Regex> exactPhraseRegex(std::string_view phrase);
    static std::optional<Regex> exactPhraseRegex(const char* phrase) {
        return exactPhraseRegex(std::string_view(phrase));
    }
    static std::optional<Regex> exactPhraseRegex(const icu::UnicodeString& phrase);

    // The maximal runs of letters and numbers, in order.
    static std::vector<std::string> wordTokens(std::string_view text);
    static std::vector<std::string> wordTokens(const char* text) {
        return wordTokens(std::string_view(text));
    }
    static std::vector<icu::UnicodeString> wordTokens(const icu::UnicodeString& text);
};

} // namespace tolvane
