#include "polish/NameBinding.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/Text.h"
#include "polish/SharedReadings.h"
#include "polish/ValidationDetail.h"

namespace tolvane::validator {

namespace {

// Tokens are in text order, so the one with exactly this range is found by its location.
std::optional<std::size_t> tokenAt(const std::vector<WordToken>& tokens, Utf16Range range) {
    const auto found = std::lower_bound(tokens.begin(), tokens.end(), range.location,
                                        [](const WordToken& t, int32_t at) { return t.range.location < at; });
    if (found == tokens.end() || found->range != range)
        return std::nullopt;
    return static_cast<std::size_t>(found - tokens.begin());
}

std::vector<WordToken> protectedOccurrences(const std::vector<WordToken>& occurrences,
                                            const WordSet& protectedNames) {
    std::vector<WordToken> result;
    for (const WordToken& occurrence : occurrences)
        if (protectedNames.contains(occurrence.value))
            result.push_back(occurrence);
    return result;
}

WordSet nameKeys(const std::vector<WordToken>& occurrences) {
    WordSet names;
    for (const WordToken& occurrence : occurrences)
        names.insert(occurrence.value);
    return names;
}

// What the check reads of one text, computed once for its anchors and its roles.
struct NamedText {
    NamedText(const icu::UnicodeString& text)
        : text(text), sharedTokens(sharedWordTokens(text)), sharedNames(sharedProperNames(text)),
          tokens(*sharedTokens), names(*sharedNames) {}

    const icu::UnicodeString& text;
    std::shared_ptr<const std::vector<WordToken>> sharedTokens;
    std::shared_ptr<const std::vector<WordToken>> sharedNames;
    const std::vector<WordToken>& tokens;
    const std::vector<WordToken>& names; // the proper-name occurrences
};

NamedText namedText(const icu::UnicodeString& text) {
    return NamedText(text);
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
    // The gap after the token is scanned once as the walk moves on, not again for every token.
    int32_t scanned = std::clamp(tokens[index].range.end(), 0, text.length());
    for (std::size_t next = index + 1; next < tokens.size(); ++next) {
        for (const int32_t until = std::min(tokens[next].range.location, text.length()); scanned < until;
             ++scanned)
            if (isClauseBreak(text.charAt(scanned)))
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
    int32_t scanned = std::clamp(tokens[index].range.location, 0, text.length());
    for (std::size_t previous = index; previous-- > 0;) {
        for (const int32_t until = std::clamp(tokens[previous].range.end(), 0, text.length());
             scanned > until;)
            if (isClauseBreak(text.charAt(--scanned)))
                return std::nullopt;
        if (relationshipMarkerWords().contains(tokens[previous].value))
            return std::nullopt;
        if (auto key = contentWordKey(tokens[previous].value))
            return key;
    }
    return std::nullopt;
}

namespace {

CountMap anchorsOf(const NamedText& named, const WordSet& protectedNames) {
    CountMap anchors;
    if (protectedNames.empty())
        return anchors;
    for (const WordToken& occurrence : protectedOccurrences(named.names, protectedNames)) {
        const auto index = tokenAt(named.tokens, occurrence.range);
        if (!index)
            continue;
        auto action = contentWordAfterToken(named.text, named.tokens, *index);
        if (!action)
            action = contentWordBeforeToken(named.text, named.tokens, *index);
        ++anchors[occurrence.value + "|" + action.value_or("")];
    }
    return anchors;
}

CountMap rolesOf(const NamedText& named, const WordSet& protectedNames) {
    CountMap roles;
    if (protectedNames.empty())
        return roles;
    // Grouped by action; std::map orders the groups, which only the counting below sees.
    std::map<std::string, std::vector<RoleEntry>> byAction;
    for (const WordToken& occurrence : protectedOccurrences(named.names, protectedNames)) {
        const auto index = tokenAt(named.tokens, occurrence.range);
        if (!index)
            continue;
        if (auto action = contentWordAfterToken(named.text, named.tokens, *index))
            byAction[*action].push_back(RoleEntry{occurrence.value, *action, "before"});
        else if (auto earlier = contentWordBeforeToken(named.text, named.tokens, *index))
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

WordSet protectedNamesOf(const NamedText& source, const NamedText& output) {
    const WordSet outputNames = nameKeys(output.names);
    const WordSet sourceAcronyms = acronyms(source.text);
    const WordSet outputAcronyms = acronyms(output.text);
    WordSet names;
    for (const std::string& name : nameKeys(source.names))
        if (outputNames.contains(name) && !calendarWords().contains(name) && !sourceAcronyms.contains(name) &&
            !outputAcronyms.contains(name))
            names.insert(name);
    return names;
}

} // namespace

CountMap nameAnchors(const icu::UnicodeString& text, const WordSet& protectedNames) {
    return protectedNames.empty() ? CountMap() : anchorsOf(namedText(text), protectedNames);
}

CountMap nameRoles(const icu::UnicodeString& text, const WordSet& protectedNames) {
    return protectedNames.empty() ? CountMap() : rolesOf(namedText(text), protectedNames);
}

bool countMapsMatch(const CountMap& first, const CountMap& second, bool presenceOnly) {
    return presenceOnly ? presentKeys(first) == presentKeys(second) : first == second;
}

WordSet protectedNames(const icu::UnicodeString& source, const icu::UnicodeString& output) {
    return protectedNamesOf(namedText(source), namedText(output));
}

std::optional<ValidationOutcome> nameBindingRejection(const icu::UnicodeString& source,
                                                      const icu::UnicodeString& output, bool presenceOnly) {
    const NamedText namedSource = namedText(source);
    const NamedText namedOutput = namedText(output);
    const WordSet names = protectedNamesOf(namedSource, namedOutput);
    if (names.empty())
        return std::nullopt;
    const CountMap sourceAnchors = anchorsOf(namedSource, names);
    const CountMap outputAnchors = anchorsOf(namedOutput, names);
    const CountMap sourceRoles = rolesOf(namedSource, names);
    const CountMap outputRoles = rolesOf(namedOutput, names);
    const bool anchorsMatch = countMapsMatch(sourceAnchors, outputAnchors, presenceOnly);
    if (anchorsMatch && countMapsMatch(sourceRoles, outputRoles, presenceOnly))
        return std::nullopt;
    const std::string detail = anchorsMatch ? "name-role " + differenceDetail(sourceRoles, outputRoles)
                                            : "name-anchor " + differenceDetail(sourceAnchors, outputAnchors);
    return ValidationOutcome::reject(RejectCategory::nameBinding,
                                     "a person or organization was attached to a different action", detail);
}

} // namespace tolvane::validator
