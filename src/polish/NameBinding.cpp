#include "polish/NameBinding.h"

#include <map>
#include <set>

#include "base/Text.h"
#include "polish/ValidationDetail.h"

namespace tolvane::validator {

namespace {

std::optional<std::size_t> tokenAt(const std::vector<WordToken>& tokens, Utf16Range range) {
    for (std::size_t i = 0; i < tokens.size(); ++i)
        if (tokens[i].range == range)
            return i;
    return std::nullopt;
}

std::vector<WordToken> protectedOccurrences(const icu::UnicodeString& text, const WordSet& protectedNames) {
    std::vector<WordToken> occurrences;
    for (WordToken& occurrence : properNameOccurrences(text))
        if (protectedNames.contains(occurrence.value))
            occurrences.push_back(std::move(occurrence));
    return occurrences;
}

WordSet nameKeys(const icu::UnicodeString& text) {
    WordSet names;
    for (const WordToken& occurrence : properNameOccurrences(text))
        names.insert(occurrence.value);
    return names;
}

struct RoleEntry {
    std::string name;
    std::string action;
    std::string role;
};

std::set<std::string> presentKeys(const CountMap& map) {
    std::set<std::string> keys;
    for (const auto& [key, count] : map)
        if (count > 0)
            keys.insert(key);
    return keys;
}

} // namespace

WordSet acronyms(const icu::UnicodeString& text) {
    WordSet result;
    for (const RegexMatch& match : properNamePattern().findAll(text)) {
        const auto piece = pieceOf(text, match.range());
        if (!piece || piece->indexOf(u' ') >= 0 || piece->countChar32() < 2)
            continue;
        const std::string candidate = text::toUtf8(*piece);
        if (candidate != text::uppercased(candidate) || !containsLetter(candidate))
            continue;
        result.insert(foldedWord(candidate));
    }
    return result;
}

std::optional<std::string> contentWordAfterToken(const icu::UnicodeString& text,
                                                 const std::vector<WordToken>& tokens, std::size_t index) {
    if (index >= tokens.size())
        return std::nullopt;
    const int32_t end = tokens[index].range.end();
    for (std::size_t next = index + 1; next < tokens.size(); ++next) {
        if (containsClauseBreak(textBetween(text, end, tokens[next].range.location)))
            return std::nullopt;
        if (relationshipMarkerWords().contains(tokens[next].value))
            return std::nullopt;
        if (auto key = contentWordKey(tokens[next].value))
            return key;
    }
    return std::nullopt;
}

std::optional<std::string> contentWordBeforeToken(const icu::UnicodeString& text,
                                                  const std::vector<WordToken>& tokens, std::size_t index) {
    if (index >= tokens.size())
        return std::nullopt;
    const int32_t location = tokens[index].range.location;
    for (std::size_t previous = index; previous-- > 0;) {
        if (containsClauseBreak(textBetween(text, tokens[previous].range.end(), location)))
            return std::nullopt;
        if (relationshipMarkerWords().contains(tokens[previous].value))
            return std::nullopt;
        if (auto key = contentWordKey(tokens[previous].value))
            return key;
    }
    return std::nullopt;
}

CountMap nameAnchors(const icu::UnicodeString& text, const WordSet& protectedNames) {
    CountMap anchors;
    if (protectedNames.empty())
        return anchors;
    const std::vector<WordToken> tokens = wordTokens(text);
    for (const WordToken& occurrence : protectedOccurrences(text, protectedNames)) {
        const auto index = tokenAt(tokens, occurrence.range);
        if (!index)
            continue;
        auto action = contentWordAfterToken(text, tokens, *index);
        if (!action)
            action = contentWordBeforeToken(text, tokens, *index);
        ++anchors[occurrence.value + "|" + action.value_or("")];
    }
    return anchors;
}

CountMap nameRoles(const icu::UnicodeString& text, const WordSet& protectedNames) {
    CountMap roles;
    if (protectedNames.empty())
        return roles;
    const std::vector<WordToken> tokens = wordTokens(text);
    // Grouped by action; std::map orders the groups, which only the counting below sees.
    std::map<std::string, std::vector<RoleEntry>> byAction;
    for (const WordToken& occurrence : protectedOccurrences(text, protectedNames)) {
        const auto index = tokenAt(tokens, occurrence.range);
        if (!index)
            continue;
        if (auto action = contentWordAfterToken(text, tokens, *index))
            byAction[*action].push_back(RoleEntry{occurrence.value, *action, "before"});
        else if (auto earlier = contentWordBeforeToken(text, tokens, *index))
            byAction[*earlier].push_back(RoleEntry{occurrence.value, *earlier, "after"});
    }
    for (const auto& [action, entries] : byAction) {
        std::set<std::string> names;
        for (const RoleEntry& entry : entries)
            names.insert(entry.name);
        if (names.size() < 2)
            continue;
        for (const RoleEntry& entry : entries)
            ++roles[entry.name + "|" + entry.role + "|" + entry.action];
    }
    return roles;
}

bool countMapsMatch(const CountMap& first, const CountMap& second, bool presenceOnly) {
    return presenceOnly ? presentKeys(first) == presentKeys(second) : first == second;
}

WordSet protectedNames(const icu::UnicodeString& source, const icu::UnicodeString& output) {
    const WordSet outputNames = nameKeys(output);
    const WordSet sourceAcronyms = acronyms(source);
    const WordSet outputAcronyms = acronyms(output);
    WordSet names;
    for (const std::string& name : nameKeys(source))
        if (outputNames.contains(name) && !calendarWords().contains(name) && !sourceAcronyms.contains(name) &&
            !outputAcronyms.contains(name))
            names.insert(name);
    return names;
}

std::optional<ValidationOutcome> nameBindingRejection(const icu::UnicodeString& source,
                                                      const icu::UnicodeString& output, bool presenceOnly) {
    const WordSet names = protectedNames(source, output);
    if (names.empty())
        return std::nullopt;
    const CountMap sourceAnchors = nameAnchors(source, names);
    const CountMap outputAnchors = nameAnchors(output, names);
    const CountMap sourceRoles = nameRoles(source, names);
    const CountMap outputRoles = nameRoles(output, names);
    const bool anchorsMatch = countMapsMatch(sourceAnchors, outputAnchors, presenceOnly);
    if (anchorsMatch && countMapsMatch(sourceRoles, outputRoles, presenceOnly))
        return std::nullopt;
    const std::string detail = anchorsMatch ? "name-role " + differenceDetail(sourceRoles, outputRoles)
                                            : "name-anchor " + differenceDetail(sourceAnchors, outputAnchors);
    return ValidationOutcome::reject(RejectCategory::nameBinding,
                                     "a person or organization was attached to a different action", detail);
}

} // namespace tolvane::validator
