// The spoken-command pass of the rule engine: "comma", "new line", "literal period"…
#include "polish/DeterministicCleanupEngine.h"

#include <array>
#include <span>
#include <string_view>

#include "base/Text.h"
#include "polish/RuleEngineText.h"

namespace tolvane {

using rule_engine::isCombiningMark;
using rule_engine::isIn;
using rule_engine::isWordCharacter;
using rule_engine::replaceRange;
using rule_engine::ustring;

namespace {

enum class CommandKind { layout, punctuation };

struct SpokenCommand {
    std::u16string_view spoken;
    std::u16string_view written;
    // The command's last word, which any mention of it must contain.
    std::u16string_view probe;
    std::span<const std::u16string_view> guardWords;
};

constexpr std::u16string_view periodGuards[] = {
    u"trial",      u"grace", u"waiting", u"notice", u"pay",  u"school", u"class", u"menstrual", u"historical",
    u"geological", u"long",  u"short",   u"low",    u"high", u"final",  u"first", u"second"};
constexpr std::u16string_view commaGuards[] = {u"oxford", u"serial"};
constexpr std::u16string_view colonGuards[] = {u"human", u"ascending", u"descending", u"sigmoid",
                                               u"transverse"};
constexpr std::u16string_view literalGuards[] = {u"literal"};

// The position in this table is the command's index, which its placeholder carries.
constexpr SpokenCommand commands[] = {
    {u"new paragraph", u"\n\n", u"paragraph", {}},    {u"new line", u"\n", u"line", {}},
    {u"open parenthesis", u"(", u"parenthesis", {}},  {u"close parenthesis", u")", u"parenthesis", {}},
    {u"question mark", u"?", u"mark", literalGuards}, {u"exclamation mark", u"!", u"mark", literalGuards},
    {u"semicolon", u";", u"semicolon", {}},           {u"colon", u":", u"colon", colonGuards},
    {u"comma", u",", u"comma", commaGuards},          {u"period", u".", u"period", periodGuards},
};
constexpr std::size_t commandCount = std::size(commands);
constexpr std::size_t newParagraph = 0, newLine = 1, openParenthesis = 2, closeParenthesis = 3,
                      questionMark = 4, period = 9;

// Words after which a spoken command counts as ending a clause.
constexpr std::u16string_view followerWords[] = {
    u"new",  u"next",  u"then",  u"afterward", u"also", u"but",  u"and", u"please",
    u"i",    u"we",    u"you",   u"he",        u"she",  u"they", u"it",  u"this",
    u"that", u"these", u"those", u"send",      u"call", u"tell", u"ask", u"insert"};
constexpr std::u16string_view layoutGuardWords[] = {
    u"a",      u"an",   u"another", u"any",   u"each",  u"every", u"no",    u"one",
    u"some",   u"the",  u"this",    u"that",  u"these", u"those", u"my",    u"your",
    u"his",    u"her",  u"its",     u"our",   u"their", u"about", u"as",    u"in",
    u"inside", u"into", u"of",      u"under", u"using", u"with",  u"within"};
constexpr std::u16string_view sentenceFinalWords[] = {
    u"done", u"finished", u"here",  u"it",       u"me",      u"now", u"okay", u"ok",        u"ready",
    u"them", u"there",    u"today", u"tomorrow", u"tonight", u"us",  u"yes",  u"yesterday", u"you"};
constexpr std::u16string_view determiners[] = {u"a",     u"an",   u"another", u"any",   u"each", u"every",
                                               u"no",    u"some", u"the",     u"this",  u"that", u"these",
                                               u"those", u"what", u"which",   u"whose", u"my",   u"your",
                                               u"his",   u"her",  u"its",     u"our",   u"their"};
constexpr std::u16string_view quantifiers[] = {u"a",     u"an", u"another", u"any", u"each",
                                               u"every", u"no", u"one",     u"some"};

icu::UnicodeString placeholder(std::size_t index) {
    icu::UnicodeString result(static_cast<UChar32>(0xE000));
    result.append(static_cast<char16_t>(u'0' + index));
    result.append(static_cast<UChar32>(0xE001));
    return result;
}

// Compiled once: every command's patterns depend only on the tables above.
struct CommandPatterns {
    std::array<std::optional<Regex>, commandCount> literal;
    std::array<std::optional<Regex>, commandCount> insert;
    std::array<std::optional<Regex>, commandCount> anywhere;
    std::array<std::optional<Regex>, commandCount> clauseEnd;
    std::array<std::optional<Regex>, commandCount> textEnd;

    CommandPatterns() {
        icu::UnicodeString followers;
        for (const auto word : followerWords) {
            if (!followers.isEmpty())
                followers.append(u'|');
            followers.append(ustring(word));
        }
        for (std::size_t i = 0; i < commandCount; ++i) {
            const icu::UnicodeString spoken = ustring(commands[i].spoken);
            literal[i] =
                DeterministicCleanupEngine::exactPhraseRegex(icu::UnicodeString(u"literal ") + spoken);
            insert[i] = DeterministicCleanupEngine::exactPhraseRegex(icu::UnicodeString(u"insert ") + spoken);
            anywhere[i] = DeterministicCleanupEngine::exactPhraseRegex(spoken);

            const icu::UnicodeString word =
                icu::UnicodeString(u"(?<![\\p{L}\\p{N}])(?i:") + Regex::escaped(spoken) + u")";
            clauseEnd[i] =
                valid(Regex(word + u"[.,!?]?(?=\\s*\\n|\\s+[A-Z]|\\s+(?i:" + followers + u")\\b)"));
            textEnd[i] = valid(Regex(word + u"[.,!?]?\\s*$"));
        }
    }

    static std::optional<Regex> valid(Regex regex) {
        return regex.isValid() ? std::optional<Regex>(std::move(regex)) : std::nullopt;
    }
};

const CommandPatterns& commandPatterns() {
    static const CommandPatterns patterns;
    return patterns;
}

// The last `count` lower-cased word tokens of text[0, end), fewer when there are fewer.
// Only the tail holding those words is lower-cased and split, so asking near the end of a long
// dictation costs no more than asking near its start. The tail begins right after a character
// that is neither a letter, a number nor a mark, where splitting the whole text would also
// begin a new word.
std::vector<icu::UnicodeString> lastLowercasedTokens(const icu::UnicodeString& text, int32_t end,
                                                     std::size_t count) {
    int32_t tailStart = 0;
    std::size_t wordRuns = 0;
    bool runHasWord = false;
    for (int32_t at = end; at > 0;) {
        const int32_t previous = text.moveIndex32(at, -1);
        const UChar32 c = text.char32At(previous);
        if (isWordCharacter(c) || isCombiningMark(c)) {
            runHasWord = runHasWord || isWordCharacter(c);
        } else {
            if (runHasWord && ++wordRuns == count + 1) {
                tailStart = at;
                break;
            }
            runHasWord = false;
        }
        at = previous;
    }
    auto tokens = DeterministicCleanupEngine::wordTokens(
        rule_engine::lowercased(icu::UnicodeString(text, tailStart, end - tailStart)));
    if (tokens.size() > count)
        tokens.erase(tokens.begin(), tokens.end() - static_cast<std::ptrdiff_t>(count));
    return tokens;
}

// Whether the command word whose match starts at `matchStart` is ordinary prose and stays.
bool isProseUse(std::size_t command, const icu::UnicodeString& text, int32_t matchStart, CommandKind kind) {
    const auto tokens = lastLowercasedTokens(text, matchStart, 3);
    const auto anyOf = [&](std::span<const std::u16string_view> table) {
        for (const auto& token : tokens)
            if (isIn(token, table))
                return true;
        return false;
    };
    if (kind == CommandKind::layout)
        return !tokens.empty() && anyOf(layoutGuardWords);

    if (tokens.empty())
        return true;
    const icu::UnicodeString& last = tokens.back();
    const bool isPeriod = command == period;
    if (isPeriod && isIn(last, sentenceFinalWords))
        return false;
    if (isIn(last, determiners))
        return true;
    if (anyOf(quantifiers))
        return true;
    if (isPeriod && anyOf(determiners))
        return true;
    if (!commands[command].guardWords.empty() && isIn(last, commands[command].guardWords))
        return true;
    return isPeriod;
}

// Every match of a command's patterns begins with a whole word (its first word, "literal" or
// "insert"), so they are tried only where that word stands; see LiteralProbe::wordStarts.
std::vector<RegexMatch> matchesAtWord(const Regex& pattern, const icu::UnicodeString& text,
                                      const rule_engine::LiteralProbe& probe, std::u16string_view word) {
    const std::u16string_view words[] = {word};
    const auto starts = probe.wordStarts(text, words);
    return starts ? pattern.findAllStartingAt(text, *starts) : pattern.findAll(text);
}

std::u16string_view firstWord(std::size_t command) {
    const auto spoken = commands[command].spoken;
    return spoken.substr(0, spoken.find(u' '));
}

// Converts the command where it ends a clause or the text and is not prose.
void replaceSpokenCommand(std::size_t command, icu::UnicodeString& text, CommandKind kind,
                          const rule_engine::LiteralProbe& probe) {
    const auto& patterns = commandPatterns();
    const icu::UnicodeString written = ustring(commands[command].written);
    if (!patterns.clauseEnd[command])
        return;
    const auto matches = matchesAtWord(*patterns.clauseEnd[command], text, probe, firstWord(command));
    // From the last match back, so the earlier matches' ranges stay valid.
    for (auto match = matches.rbegin(); match != matches.rend(); ++match)
        if (!isProseUse(command, text, match->range().location, kind))
            replaceRange(text, match->range(), written);

    if (!patterns.textEnd[command])
        return;
    // The end pattern ends at the end of the text, so its first match is its only one.
    const auto atEnd = matchesAtWord(*patterns.textEnd[command], text, probe, firstWord(command));
    if (!atEnd.empty() && !isProseUse(command, text, atEnd.front().range().location, kind))
        replaceRange(text, atEnd.front().range(), written);
}

} // namespace

std::string DeterministicCleanupEngine::applySpokenCommands(std::string_view text) {
    return text::toUtf8(applySpokenCommands(text::toUnicode(text)));
}

icu::UnicodeString DeterministicCleanupEngine::applySpokenCommands(const icu::UnicodeString& input) {
    const auto& patterns = commandPatterns();
    const rule_engine::LiteralProbe probe(input);
    icu::UnicodeString text(input);
    const auto mentions = [&](std::size_t command) {
        return probe.mayContain(text, commands[command].probe);
    };

    // Protected first, so no later phase can turn "literal comma" into a mark.
    // Each phrase becomes plain text: no template characters are read in it.
    const auto replacePhrase = [&](const Regex& pattern, std::u16string_view word,
                                   const icu::UnicodeString& with) {
        const std::u16string_view words[] = {word};
        const auto starts = probe.wordStarts(text, words);
        const icu::UnicodeString replacement = Regex::escapedTemplate(with);
        text = starts ? pattern.replaceAllStartingAt(text, *starts, replacement)
                      : pattern.replaceAll(text, replacement);
    };

    if (probe.mayContain(text, u"literal"))
        for (std::size_t i = 0; i < commandCount; ++i)
            if (patterns.literal[i] && mentions(i))
                replacePhrase(*patterns.literal[i], u"literal", placeholder(i));

    if (probe.mayContain(text, u"insert"))
        for (std::size_t i = 0; i < commandCount; ++i)
            if (patterns.insert[i] && mentions(i))
                replacePhrase(*patterns.insert[i], u"insert", ustring(commands[i].written));

    for (const std::size_t command : {newParagraph, newLine})
        if (mentions(command))
            replaceSpokenCommand(command, text, CommandKind::layout, probe);

    // A parenthesis converts anywhere in a sentence, unless a guard word shows it is prose.
    for (const std::size_t command : {openParenthesis, closeParenthesis}) {
        if (!patterns.anywhere[command] || !mentions(command))
            continue;
        const auto matches = matchesAtWord(*patterns.anywhere[command], text, probe, firstWord(command));
        for (auto match = matches.rbegin(); match != matches.rend(); ++match)
            if (!isProseUse(command, text, match->range().location, CommandKind::layout))
                replaceRange(text, match->range(), ustring(commands[command].written));
    }

    for (std::size_t command = questionMark; command < commandCount; ++command)
        if (mentions(command))
            replaceSpokenCommand(command, text, CommandKind::punctuation, probe);

    if (text.indexOf(static_cast<char16_t>(0xE000)) >= 0)
        for (std::size_t i = 0; i < commandCount; ++i)
            text.findAndReplace(placeholder(i), ustring(commands[i].spoken));
    return text;
}

} // namespace tolvane
