/*
 * Decides which writing-craft rules a polish prompt should carry by running fixed phrase, mark and
 * word-count tests on the lower-cased transcript. For a whole request, the rules are filtered by
 * level and playbook, scored against one shared TextMeasures, sorted, cut to three, and then given
 * the stop rule if it was cut. The single-rule entry point runs the same test but measures the
 * text anew and checks no eligibility. Rendering is a separate last step that turns the playbook
 * and the kept rules into prompt lines.
 */
#include "polish/CraftRuleSelection.h"

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_set>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include "base/Text.h"

namespace tolvane {

namespace {

constexpr std::string_view stopRuleID = "WCE-002";

// Whether `phrase` occurs in `text` as whole characters: a byte match that ends inside a
// character (a space or letter followed by a combining mark) is a different character there.
bool containsCharacters(std::string_view text, std::string_view phrase) {
    // Built only at the first byte match, so a phrase that is absent costs a plain search and no
    // ICU set-up.
    std::unique_ptr<icu::BreakIterator> characters;
    UText* utext = nullptr;
    bool found = false;
    // Moves on one byte after a rejected match, so a later or overlapping occurrence can still
    // count.
    for (auto at = text.find(phrase); at != std::string_view::npos && !found;
         at = text.find(phrase, at + 1)) {
        if (!characters) {
            UErrorCode status = U_ZERO_ERROR;
            utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
            characters.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
            if (characters)
                characters->setText(utext, status);
            if (U_FAILURE(status) || !characters) {
                // Without a break iterator the plain byte match is the best answer there is.
                utext_close(utext);
                return true;
            }
        }
        // A UText opened over UTF-8 is indexed in bytes, so the offsets from find can be passed to
        // isBoundary unconverted.
        const auto end = static_cast<int32_t>(at + phrase.size());
        found = characters->isBoundary(static_cast<int32_t>(at)) && characters->isBoundary(end);
    }
    // The iterator reads through the UText, so it goes first. With no byte match both are still
    // null, which utext_close accepts.
    characters.reset();
    utext_close(utext);
    return found;
}

bool containsAnyOf(std::string_view text, std::initializer_list<std::string_view> phrases) {
    return std::any_of(phrases.begin(), phrases.end(),
                       [&](std::string_view phrase) { return containsCharacters(text, phrase); });
}

// The counts the trigger tests read, taken once from the lower-cased transcript.
struct TextMeasures {
    // A view, not a copy: the lower-cased string must outlive this object.
    std::string_view text;
    // Split at every character that is not a letter or number, so "i'm" gives the two words "i"
    // and "m".
    std::vector<std::string> words;
    // Counts marks, not sentences: "..." adds three.
    int terminalMarks = 0;
    int clauseMarks = 0;

    explicit TextMeasures(std::string_view lowercased) : text(lowercased) {
        std::string word;
        text::forEachGrapheme(lowercased, [&](std::string_view character) {
            if (character == "." || character == "!" || character == "?")
                ++terminalMarks;
            else if (character == "," || character == ";" || character == ":")
                ++clauseMarks;
            if (isWordCharacter(character)) {
                word.append(character);
            } else if (!word.empty()) {
                words.push_back(std::move(word));
                // A moved-from string has an unspecified value, so it is cleared before the next
                // word is gathered.
                word.clear();
            }
            return true;
        });
        // A word that runs to the end of the text has no separator after it to push it.
        if (!word.empty())
            words.push_back(std::move(word));
    }

    int wordCount() const { return static_cast<int>(words.size()); }

    // Counts the non-blank pieces between "\n\n" separators. "a\n\n\n\nb" splits into "a", an
    // empty piece and "b", which gives 2; blank text gives 0.
    int paragraphs() const {
        int count = 0;
        std::size_t start = 0;
        while (true) {
            const auto at = text.find("\n\n", start);
            const auto piece =
                text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
            if (!text::trimmed(piece).empty())
                ++count;
            if (at == std::string_view::npos)
                return count;
            start = at + 2;
        }
    }

    // Some run of three consecutive words recurs, the runs allowed to overlap.
    bool repeatsThreeWords() const {
        std::unordered_set<std::string> seen;
        // Adding 3 to i, rather than subtracting it from the unsigned size, keeps the loop from
        // running when there are fewer than three words.
        for (std::size_t i = 0; i + 3 <= words.size(); ++i)
            if (!seen.insert(words[i] + " " + words[i + 1] + " " + words[i + 2]).second)
                return true;
        return false;
    }

    // A character is a letter or number by its first code point, so a letter carrying a
    // combining accent stays inside its word.
    static bool isWordCharacter(std::string_view character) {
        int32_t offset = 0;
        UChar32 c = 0;
        U8_NEXT(reinterpret_cast<const uint8_t*>(character.data()), offset,
                static_cast<int32_t>(character.size()), c);
        // U8_NEXT gives a negative value for ill-formed bytes, which therefore separate words.
        return c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
    }
};

bool isNarrative(WritingCraftPlaybook playbook) {
    using P = WritingCraftPlaybook;
    return playbook == P::creativeNonfiction || playbook == P::literaryNarrative ||
           playbook == P::sceneAndTension || playbook == P::dialogueAndCharacter ||
           playbook == P::descriptionAndImagery;
}

// Reads only the rule's identifier; eligibility is the caller's concern. Scores matter only
// relative to each other, and an unknown identifier gives none.
std::optional<std::int64_t> detect(const WritingCraftRule& rule, const TextMeasures& m,
                                   WritingCraftPlaybook playbook) {
    const auto& id = rule.id;
    const auto& text = m.text;
    const auto when = [](bool triggered, std::int64_t score) {
        return triggered ? std::optional<std::int64_t>(score) : std::nullopt;
    };
    if (id == "WCE-001")
        return when(
            containsAnyOf(text, {"i mean", "you know", "kind of", "sort of", "main thing i'm trying to say"}),
            100);
    // Triggers on any text, with the lowest score here, so every other triggered rule sorts ahead
    // of it.
    if (id == "WCE-002")
        return 1;
    if (id == "WCE-003") {
        if (m.wordCount() < 28)
            return std::nullopt;
        // Each linking word adds one however often it occurs: one comma, "because" twice and
        // "which" once make 1 + 1 + 1 = 3, just enough.
        int linking = m.clauseMarks;
        for (const auto phrase : {" because ", " although ", " which ", " while "})
            linking += containsCharacters(text, phrase) ? 1 : 0;
        return when(linking >= 3, 86);
    }
    if (id == "WCE-004")
        return when(
            containsAnyOf(text, {"i think", "main thing", "trying to say", "the point is", "what i want"}),
            96);
    // The two words may stand anywhere and in either order; the spaces keep them from matching
    // inside longer words.
    if (id == "WCE-005")
        return when(containsCharacters(text, " was ") && containsCharacters(text, " by "), 72);
    if (id == "WCE-006")
        return when(
            containsAnyOf(text, {"make a decision", "give consideration", "in order to", "there is a need"}),
            70);
    if (id == "WCE-007")
        return when(m.paragraphs() >= 2 || m.wordCount() >= 100, 92);
    if (id == "WCE-008")
        return when(m.wordCount() >= 8 && m.repeatsThreeWords(), 82);
    if (id == "WCE-009")
        return when(isNarrative(playbook) && m.wordCount() >= 24, 78);
    if (id == "WCE-010")
        return when(isNarrative(playbook) && containsAnyOf(text, {" but ", " until ", " then ", " realized ",
                                                                  " discovered ", " changed "}),
                    88);
    if (id == "WCE-012")
        return when(m.terminalMarks >= 3, 68);
    // "WCE-011" would need details the speaker did not supply, so nothing ever asks for it.
    return std::nullopt;
}

// A playbook set on the profile wins, then the default for the profile's category and mode; the
// request's style counts only when there is no profile.
WritingCraftPlaybook playbookFor(const CleanupRequest& request) {
    if (const auto& profile = request.writingProfile)
        return profile->craftPlaybook.value_or(defaultPlaybook(profile->category, profile->mode));
    return defaultPlaybook(request.style, WritingProfileMode::faithful);
}

} // namespace

std::optional<std::int64_t> detectCraftTriggers(const WritingCraftRule& rule, std::string_view lowercasedText,
                                                WritingCraftPlaybook playbook) {
    return detect(rule, TextMeasures(lowercasedText), playbook);
}

std::optional<CraftRuleSelection> selectCraftRules(const CleanupRequest& request,
                                                   const std::vector<WritingCraftRule>& rules) {
    // Medium is mapped before eligibility is tested, so a rule that lists medium but not high is
    // not admitted at either level.
    const auto level = request.level == CleanupLevel::medium ? CleanupLevel::high : request.level;
    if (level != CleanupLevel::high && level != CleanupLevel::ultra)
        return std::nullopt;

    CraftRuleSelection selection;
    selection.playbook = playbookFor(request);
    const auto admits = [&](const WritingCraftRule& rule) {
        return rule.eligibleLevels.contains(level) && rule.playbooks.contains(selection.playbook);
    };

    const auto lowercased = text::lowercased(request.transcript);
    const TextMeasures measures(lowercased);
    struct Scored {
        // Points into the caller's `rules`, which stays unchanged here; only the kept rules are
        // copied.
        const WritingCraftRule* rule;
        std::int64_t score;
    };
    std::vector<Scored> triggered;
    for (const auto& rule : rules) {
        if (!admits(rule))
            continue;
        if (const auto score = detect(rule, measures, selection.playbook))
            triggered.push_back({&rule, *score});
    }
    // Score first, then higher priority, then the smaller identifier, so the order does not hang
    // on the catalogue's.
    std::stable_sort(triggered.begin(), triggered.end(), [](const Scored& a, const Scored& b) {
        if (a.score != b.score)
            return a.score > b.score;
        if (a.rule->priority != b.rule->priority)
            return a.rule->priority > b.rule->priority;
        return a.rule->id < b.rule->id;
    });
    if (triggered.size() > 3)
        triggered.resize(3);
    for (const auto& scored : triggered)
        selection.rules.push_back(*scored.rule);

    // The convergence check goes in whether or not it scored, ahead of the others, so the
    // model always hears that unchanged text is an acceptable answer.
    const auto stop = std::find_if(rules.begin(), rules.end(),
                                   [](const WritingCraftRule& rule) { return rule.id == stopRuleID; });
    // With fewer than three others triggered, the stop rule survived the cut and stays last.
    const bool alreadyKept = std::any_of(selection.rules.begin(), selection.rules.end(),
                                         [](const WritingCraftRule& rule) { return rule.id == stopRuleID; });
    if (stop != rules.end() && admits(*stop) && !alreadyKept) {
        selection.rules.insert(selection.rules.begin(), *stop);
        // Room is made by dropping the weakest: scores 100, 96 and 92 become the stop rule, 100
        // and 96.
        if (selection.rules.size() > 3)
            selection.rules.pop_back();
    }
    return selection;
}

std::string renderCraftPlaybook(WritingCraftPlaybook playbook, const std::vector<WritingCraftRule>& rules) {
    std::string result = "Playbook: ";
    result += title(playbook);
    result += ". Apply only triggered operations; a suppression condition always wins.\n";
    if (rules.empty())
        return result + "No craft operation triggered; prefer unchanged wording.";
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (i > 0)
            result += '\n';
        // The closing full stop is added here, after the suppression condition; the instruction
        // must bring its own.
        result +=
            "- [" + rules[i].id + "] " + rules[i].instruction + " Skip when " + rules[i].suppressWhen + ".";
    }
    return result;
}

} // namespace tolvane
