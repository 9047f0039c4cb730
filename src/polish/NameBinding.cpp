#include "polish/NameBinding.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <utility>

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

// The occurrences of the protected names, pointed at where they stand: a dense text holds
// thousands, and copying each with its word cost more than the check's reading of them.
std::vector<const WordToken*> protectedOccurrences(const std::vector<WordToken>& occurrences,
                                                   const WordSet& protectedNames) {
    std::vector<const WordToken*> result;
    for (const WordToken& occurrence : occurrences)
        if (protectedNames.contains(occurrence.value))
            result.push_back(&occurrence);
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

std::set<std::string> presentKeys(const CountMap& map) {
    std::set<std::string> keys;
    for (const auto& [key, count] : map)
        if (count > 0)
            keys.insert(key);
    return keys;
}

} // namespace

WordSet acronyms(const icu::UnicodeString& text) {
    // An acronym is a proper-name match of capitals alone ("[A-Z]{2,}"); the proper-name
    // occurrences hold every such match, folded (they leave out only capitalised words that open a
    // sentence), so the pattern need not run over the text again.
    WordSet result;
    const char16_t* units = text.getBuffer();
    const auto names = sharedProperNames(text);
    for (const WordToken& name : *names) {
        const Utf16Range range = name.range;
        if (range.length >= 2 && range.location >= 0 && range.end() <= text.length() &&
            std::all_of(units + range.location, units + range.end(),
                        [](char16_t unit) { return unit >= u'A' && unit <= u'Z'; }))
            result.insert(name.value);
    }
    return result;
}

namespace {

// Where one occurrence of a protected name binds: the content word after it in its clause, else
// the one before it.
struct NameAction {
    const std::string* name;
    std::optional<std::string> action;
    bool actionFollows; // the action comes after the name
};

// The anchors and the roles are both read from these, so each occurrence's action is found once.
std::vector<NameAction> nameActionsOf(const NamedText& named, const WordSet& protectedNames) {
    std::vector<NameAction> actions;
    if (protectedNames.empty())
        return actions;
    const std::vector<const WordToken*> occurrences = protectedOccurrences(named.names, protectedNames);
    actions.reserve(occurrences.size());
    // One index for all the occurrences: names that are also function words ("Will Will Will …")
    // made each walk read to the clause's end and back.
    ContentWordIndex contentWords(named.text, named.tokens);
    const auto first = [](std::vector<std::string> keys) {
        return keys.empty() ? std::nullopt : std::optional<std::string>(std::move(keys.front()));
    };
    for (const WordToken* occurrence : occurrences) {
        if (!tokenAt(named.tokens, occurrence->range))
            continue;
        NameAction entry{&occurrence->value, first(contentWords.afterInClause(occurrence->range, 1)), true};
        if (!entry.action) {
            entry.action = first(contentWords.before(occurrence->range.location, 1));
            entry.actionFollows = false;
        }
        actions.push_back(std::move(entry));
    }
    return actions;
}

CountMap anchorsOf(const std::vector<NameAction>& actions) {
    CountMap anchors;
    std::string key; // written in place for each occurrence: a dense text has thousands, most alike
    for (const NameAction& entry : actions) {
        key.assign(*entry.name).append("|").append(entry.action ? *entry.action : std::string());
        if (const auto found = anchors.find(key); found != anchors.end())
            ++found->second;
        else
            anchors.emplace(key, 1);
    }
    return anchors;
}

CountMap rolesOf(const std::vector<NameAction>& actions) {
    CountMap roles;
    // By action, how often each name stands in each role ("before" or "after" it): a dense text
    // names thousands of times, and each is tallied rather than kept.
    std::map<std::string_view, std::map<std::pair<std::string_view, std::string_view>, int>> byAction;
    for (const NameAction& entry : actions)
        if (entry.action)
            ++byAction[*entry.action][{*entry.name, entry.actionFollows ? "before" : "after"}];
    for (const auto& [action, tally] : byAction) {
        std::set<std::string_view> names;
        for (const auto& [nameAndRole, count] : tally)
            names.insert(nameAndRole.first);
        if (names.size() < 2)
            continue;
        for (const auto& [nameAndRole, count] : tally) {
            const auto& [name, role] = nameAndRole;
            roles[std::string(name).append("|").append(role).append("|").append(action)] += count;
        }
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
    return anchorsOf(nameActionsOf(namedText(text), protectedNames));
}

CountMap nameRoles(const icu::UnicodeString& text, const WordSet& protectedNames) {
    return rolesOf(nameActionsOf(namedText(text), protectedNames));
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
    const std::vector<NameAction> sourceActions = nameActionsOf(namedSource, names);
    const std::vector<NameAction> outputActions = nameActionsOf(namedOutput, names);
    const CountMap sourceAnchors = anchorsOf(sourceActions);
    const CountMap outputAnchors = anchorsOf(outputActions);
    const CountMap sourceRoles = rolesOf(sourceActions);
    const CountMap outputRoles = rolesOf(outputActions);
    const bool anchorsMatch = countMapsMatch(sourceAnchors, outputAnchors, presenceOnly);
    if (anchorsMatch && countMapsMatch(sourceRoles, outputRoles, presenceOnly))
        return std::nullopt;
    const std::string detail = anchorsMatch ? "name-role " + differenceDetail(sourceRoles, outputRoles)
                                            : "name-anchor " + differenceDetail(sourceAnchors, outputAnchors);
    return ValidationOutcome::reject(RejectCategory::nameBinding,
                                     "a person or organization was attached to a different action", detail);
}

} // namespace tolvane::validator
