// The dictionary and snippet pass of the rule engine.
#include "polish/DeterministicCleanupEngine.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/Text.h"
#include "polish/RuleEngineText.h"

namespace tolvane {

namespace {

struct ExactRule {
    const std::string* trigger;
    const std::string* replacement;
    int priority; // 0 for a snippet, 1 for a dictionary rule
    std::size_t triggerLength;
    std::optional<std::vector<int32_t>> starts; // where a match can begin; none for anywhere
};

struct PendingReplacement {
    Utf16Range range;
    const std::string* replacement;
};

// The UTF-16 positions of the input already taken by an accepted match, as disjoint ranges
// keyed by their start.
class ClaimedPositions {
public:
    // Claims the range unless any of its positions is taken already.
    bool claim(Utf16Range range) {
        auto after = claimed_.upper_bound(range.location);
        if (after != claimed_.end() && after->first < range.end())
            return false;
        if (after != claimed_.begin() && std::prev(after)->second > range.location)
            return false;
        claimed_.emplace(range.location, range.end());
        return true;
    }

private:
    std::map<int32_t, int32_t> claimed_;
};

// Where a match of the trigger can begin. A match begins with the trigger's words, so where they
// are ASCII it is tried only where they stand: found in the index when the first opens with a
// letter or digit, by a scan for the first otherwise. Anywhere when the text defeats both.
std::optional<std::vector<int32_t>> possibleStarts(const std::string& trigger,
                                                   const icu::UnicodeString& input,
                                                   const rule_engine::LiteralProbe& probe,
                                                   const std::optional<rule_engine::AsciiWordIndex>& index) {
    if (!index)
        return std::nullopt;
    if (auto starts = index->startsOf(input, trigger))
        return starts;
    const auto needle = rule_engine::asciiFirstWord(trigger);
    return needle.empty() ? std::nullopt : probe.occurrences(input, needle);
}

} // namespace

std::string
DeterministicCleanupEngine::applyExactReplacements(std::string_view text,
                                                   const std::vector<DictionaryRule>& dictionaryRules,
                                                   const std::vector<SnippetRule>& snippetRules) {
    if (dictionaryRules.empty() && snippetRules.empty())
        return std::string(text);
    return text::toUtf8(applyExactReplacements(text::toUnicode(text), dictionaryRules, snippetRules));
}

icu::UnicodeString
DeterministicCleanupEngine::applyExactReplacements(const icu::UnicodeString& input,
                                                   const std::vector<DictionaryRule>& dictionaryRules,
                                                   const std::vector<SnippetRule>& snippetRules) {
    if ((dictionaryRules.empty() && snippetRules.empty()) || input.isEmpty())
        return input;

    const rule_engine::LiteralProbe probe(input);
    std::optional<rule_engine::AsciiWordIndex> index;
    if (probe.isExact())
        index.emplace(input);
    std::vector<ExactRule> rules;
    rules.reserve(snippetRules.size() + dictionaryRules.size());
    const auto add = [&](const std::string& trigger, const std::string& replacement, int priority) {
        auto starts = possibleStarts(trigger, input, probe, index);
        // A trigger that occurs nowhere can claim nothing, so leaving it out changes no other
        // rule's turn, and spares its pattern and its length in characters.
        if (starts && starts->empty())
            return;
        rules.push_back({&trigger, &replacement, priority, text::graphemeCount(trigger), std::move(starts)});
    };
    for (const auto& snippet : snippetRules)
        add(snippet.trigger, snippet.content, 0);
    for (const auto& rule : dictionaryRules)
        add(rule.trigger, rule.replacement, 1);
    // Longer triggers claim their words first; at equal length a snippet, then the earlier entry.
    std::stable_sort(rules.begin(), rules.end(), [](const ExactRule& a, const ExactRule& b) {
        if (a.triggerLength != b.triggerLength)
            return a.triggerLength > b.triggerLength;
        return a.priority < b.priority;
    });

    ClaimedPositions claimed;
    std::vector<PendingReplacement> pending;
    for (const auto& rule : rules) {
        const auto pattern = exactPhraseRegex(*rule.trigger);
        if (!pattern)
            continue;
        for (const auto& match :
             rule.starts ? pattern->findAllStartingAt(input, *rule.starts) : pattern->findAll(input))
            if (claimed.claim(match.range()))
                pending.push_back({match.range(), rule.replacement});
    }
    if (pending.empty())
        return input;

    // From the end of the text back, so the ranges still to come stay valid.
    std::sort(pending.begin(), pending.end(), [](const PendingReplacement& a, const PendingReplacement& b) {
        return a.range.location > b.range.location;
    });
    icu::UnicodeString text(input);
    for (const auto& replacement : pending)
        rule_engine::replaceRange(text, replacement.range, text::toUnicode(*replacement.replacement));
    return text;
}

} // namespace tolvane
