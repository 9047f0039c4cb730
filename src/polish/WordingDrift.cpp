/*
 * Measures how far an edit drifted from the speaker's wording by comparing two sets of stems.
 * wordingDriftRejection has wordingTerms build a set for each text, which filters the words and
 * reduces the rest through wordingStem. It then tests the share of source stems kept and the share
 * of output stems that are new. Since sets are compared, neither word order nor repetition affects
 * the result.
 */
#include "polish/WordingDrift.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>

#include "base/Text.h"
#include "polish/SharedReadings.h"
#include "polish/ValidatorTables.h"
#include "polish/ValidatorTokens.h"

namespace tolvane::validator {

namespace {

// Sets of fewer terms than this say too little about wording to judge it.
constexpr std::size_t minimumTermsForShares = 4;

// The size test comes first because the unsigned subtraction would wrap for a word shorter than
// the suffix.
bool endsWith(std::string_view word, std::string_view suffix) {
    return word.size() >= suffix.size() && word.substr(word.size() - suffix.size()) == suffix;
}

std::size_t characterCount(std::string_view word) {
    // A letter or digit of ASCII is a character of its own; only other words need the
    // grapheme rules.
    const bool ascii =
        std::all_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? word.size() : text::graphemeCount(word);
}

} // namespace

// Every step works on the previous one's result, so their order matters. The possessive goes
// first: otherwise the suffix "s" would turn "team's" into "team'", which no longer matches
// "team".
std::string wordingStem(std::string_view word) {
    std::string stem(word);
    for (const std::string_view possessive : {std::string_view("'s"), std::string_view("\u2019s")})
        if (endsWith(stem, possessive)) {
            stem.erase(stem.size() - possessive.size());
            break;
        }

    // Looked up before any suffix is cut, since the table is keyed by whole words; the base form
    // then loses its ending like any other word.
    if (const auto base = irregularVerbForms().find(stem); base != irregularVerbForms().end())
        stem = base->second;

    // "tries" has five characters and becomes "try". "ties" has four, so it goes to the other
    // branch, loses only "s", and ends as "ti", just as "tie" does.
    if (endsWith(stem, "ies") && characterCount(stem) >= 5) {
        stem.replace(stem.size() - 3, 3, "y");
    } else {
        static constexpr std::array<std::string_view, 4> suffixes{"ing", "ed", "es", "s"};
        const std::size_t characters = characterCount(stem);
        // "es" has to precede "s", and the length guard moves on to the next suffix: "uses" is too
        // short to lose "es" (4 < 5) but can lose "s" (4 >= 4).
        for (const std::string_view suffix : suffixes)
            if (endsWith(stem, suffix) && characters >= suffix.size() + 3) {
                stem.erase(stem.size() - suffix.size());
                break;
            }
    }

    if (endsWith(stem, "e"))
        stem.pop_back();
    return stem;
}

std::set<std::string> wordingTerms(const icu::UnicodeString& foldedText) {
    std::set<std::string> terms;
    const auto tokens = sharedWordTokens(foldedText);
    // A long text repeats its words many times over; each is judged once.
    std::unordered_set<std::string_view> seen;
    for (const WordToken& token : *tokens) {
        const std::string& value = token.value;
        // The set holds views into the token strings, so tokens must stay alive and unchanged
        // throughout the loop.
        if (!seen.insert(value).second)
            continue;
        if (!containsLetter(value) || functionWords().contains(value) ||
            relationshipMarkerWords().contains(value) || wordingStopWords().contains(value))
            continue;
        // Verbs of one class collapse into a single word, so swapping one for another is not
        // drift. That word may itself be a stop word, hence the second test.
        const auto verbClass = communicationVerbClasses().find(value);
        const std::string& word = verbClass == communicationVerbClasses().end() ? value : verbClass->second;
        if (wordingStopWords().contains(word))
            continue;
        terms.insert(wordingStem(word));
    }
    return terms;
}

std::optional<ValidationOutcome> wordingDriftRejection(const icu::UnicodeString& foldedSource,
                                                       const icu::UnicodeString& foldedOutput,
                                                       const ValidationPolicy::WordingLimits& limits) {
    const std::set<std::string> source = wordingTerms(foldedSource);
    const std::set<std::string> output = wordingTerms(foldedOutput);
    const auto shared = static_cast<double>(std::count_if(
        source.begin(), source.end(), [&](const std::string& term) { return output.contains(term); }));

    // With 8 source terms and 6 of them in the output, the kept share is 0.75; a share equal to
    // the limit passes. The size guard also rules out division by zero.
    if (source.size() >= minimumTermsForShares) {
        const double kept = shared / static_cast<double>(source.size());
        if (kept < limits.minKeptWordShare)
            return ValidationOutcome::reject(
                RejectCategory::wording,
                "too much of the original wording was replaced for this polish level");
    }
    // Judged apart from the source's size, so a very short source can still be rejected here. An
    // output of 10 terms sharing 6 has a new share of 0.4.
    if (output.size() >= minimumTermsForShares) {
        const double added =
            (static_cast<double>(output.size()) - shared) / static_cast<double>(output.size());
        if (added > limits.maxNewWordShare)
            return ValidationOutcome::reject(RejectCategory::wording,
                                             "too much new wording was introduced for this polish level");
    }
    return std::nullopt;
}

} // namespace tolvane::validator
