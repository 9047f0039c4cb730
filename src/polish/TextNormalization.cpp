#include "polish/TextNormalization.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include "base/Text.h"

namespace tolvane {

namespace {

bool isAscii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Full-width and half-width forms become their ordinary characters ("Ａ" → "A",
// "ｶ" → "カ", the ideographic space → " "). Only the width mapping itself is taken, not the
// rest of the compatibility decomposition, so nothing else about the character changes.
std::string widthFolded(std::string_view utf8) {
    if (isAscii(utf8))
        return std::string(utf8);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* decompositions = icu::Normalizer2::getNFKDInstance(status);
    const icu::UnicodeString source = text::toUnicode(utf8);
    if (U_FAILURE(status))
        return text::toUtf8(source);
    // Most texts hold no such form: the characters between two mapped ones are copied as one run.
    icu::UnicodeString result;
    int32_t copiedTo = 0;
    for (int32_t at = 0; at < source.length();) {
        const UChar32 c = source.char32At(at);
        const int32_t next = at + U16_LENGTH(c);
        icu::UnicodeString mapped;
        if (c >= 0x80) {
            const int32_t type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
            if ((type == U_DT_WIDE || type == U_DT_NARROW) && decompositions->getRawDecomposition(c, mapped)) {
                result.append(source, copiedTo, at - copiedTo).append(mapped);
                copiedTo = next;
            }
        }
        at = next;
    }
    if (copiedTo == 0)
        return text::toUtf8(source);
    return text::toUtf8(result.append(source, copiedTo, source.length() - copiedTo));
}

// Case, diacritics and width, in the order that lets a half-width voiced katakana fold like
// its full-width form: width first, so the voicing mark becomes a combining mark.
std::string foldedCharacters(std::string_view utf8) {
    return text::diacriticFolded(text::caseFolded(widthFolded(utf8)));
}

// False only when every run of white space in the text is a single plain space already. Printable
// ASCII is never white space; anything else is left to the pattern's own idea of "\s".
bool mayHoldWhiteSpaceToCollapse(const icu::UnicodeString& text) {
    const char16_t* units = text.getBuffer();
    const int32_t length = units ? text.length() : 0;
    for (int32_t at = 0; at < length; ++at) {
        const char16_t unit = units[at];
        if (unit > u' ' && unit < 0x7F)
            continue;
        if (unit == u' ' && (at + 1 == length || units[at + 1] != u' '))
            continue;
        return constantRegex<"\\s\\s|[^\\S ]">().find(text).has_value();
    }
    return false;
}

icu::UnicodeString straightenedAndCollapsed(icu::UnicodeString text) {
    text.findAndReplace(icu::UnicodeString(u'\u2019'), icu::UnicodeString(u'\''));
    text.findAndReplace(icu::UnicodeString(u'\u2018'), icu::UnicodeString(u'\''));
    text.findAndReplace(icu::UnicodeString(u'\u201C'), icu::UnicodeString(u'"'));
    text.findAndReplace(icu::UnicodeString(u'\u201D'), icu::UnicodeString(u'"'));
    // Most texts already have single spaces only; then the replacement changes nothing, and the
    // probe that says so is far cheaper than replacing every space by itself.
    if (!mayHoldWhiteSpaceToCollapse(text))
        return text;
    return constantRegex<"\\s+">().replaceAll(text, icu::UnicodeString(u' '));
}

icu::UnicodeString trimmedUnicode(const icu::UnicodeString& text) {
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end && u_isUWhiteSpace(text.char32At(start)))
        start = text.moveIndex32(start, 1);
    while (end > start && u_isUWhiteSpace(text.char32At(text.moveIndex32(end, -1))))
        end = text.moveIndex32(end, -1);
    return icu::UnicodeString(text, start, end - start);
}

icu::UnicodeString foldedUnicode(std::string_view utf8) {
    return trimmedUnicode(straightenedAndCollapsed(text::toUnicode(foldedCharacters(utf8))));
}

// "(?<![\p{L}\p{N}])" + the escaped words joined by "\s+" + "(?![\p{L}\p{N}])", for words
// separated by single spaces.
icu::UnicodeString wholePhrasePattern(const icu::UnicodeString& spaceSeparatedWords) {
    icu::UnicodeString joined;
    int32_t at = 0;
    while (at < spaceSeparatedWords.length()) {
        int32_t end = spaceSeparatedWords.indexOf(u' ', at);
        if (end < 0)
            end = spaceSeparatedWords.length();
        if (end > at) {
            if (!joined.isEmpty())
                joined.append(u"\\s+");
            joined.append(Regex::escaped(icu::UnicodeString(spaceSeparatedWords, at, end - at)));
        }
        at = end + 1;
    }
    icu::UnicodeString pattern(u"(?<![\\p{L}\\p{N}])");
    return pattern.append(joined).append(u"(?![\\p{L}\\p{N}])");
}

// Whether `literal` occurs in `text`. A contraction with an apostrophe is looked for only at the
// text's apostrophes, which are few: `apostrophes` holds their offsets.
bool containsLiteral(const icu::UnicodeString& text, const std::vector<int32_t>& apostrophes,
                     std::u16string_view literal) {
    const std::size_t apostrophe = literal.find(u'\'');
    // Where apostrophes are many, one search of the whole text costs less than a look at each.
    if (apostrophe == std::u16string_view::npos ||
        apostrophes.size() * literal.size() > static_cast<std::size_t>(text.length()))
        return text.indexOf(literal.data(), static_cast<int32_t>(literal.size()), 0) >= 0;
    const auto before = static_cast<int32_t>(apostrophe);
    const auto length = static_cast<int32_t>(literal.size());
    for (const int32_t at : apostrophes) {
        const int32_t start = at - before;
        if (start >= 0 && start + length <= text.length() &&
            text.compare(start, length, literal.data(), 0, length) == 0)
            return true;
    }
    return false;
}

std::vector<int32_t> apostrophesOf(const icu::UnicodeString& text) {
    std::vector<int32_t> offsets;
    for (int32_t at = text.indexOf(u'\''); at >= 0; at = text.indexOf(u'\'', at + 1))
        offsets.push_back(at);
    return offsets;
}

constexpr std::array<std::pair<const char16_t*, const char16_t*>, 40> contractionTable{{
    {u"i'll", u"i will"},          {u"we'll", u"we will"},      {u"you'll", u"you will"},
    {u"they'll", u"they will"},    {u"it'll", u"it will"},      {u"he'll", u"he will"},
    {u"she'll", u"she will"},      {u"that'll", u"that will"},  {u"i'd", u"i would"},
    {u"we'd", u"we would"},        {u"you'd", u"you would"},    {u"they'd", u"they would"},
    {u"can't", u"cannot"},         {u"won't", u"will not"},     {u"don't", u"do not"},
    {u"doesn't", u"does not"},     {u"didn't", u"did not"},     {u"isn't", u"is not"},
    {u"aren't", u"are not"},       {u"wasn't", u"was not"},     {u"weren't", u"were not"},
    {u"shouldn't", u"should not"}, {u"wouldn't", u"would not"}, {u"couldn't", u"could not"},
    {u"mustn't", u"must not"},     {u"haven't", u"have not"},   {u"hasn't", u"has not"},
    {u"hadn't", u"had not"},       {u"i've", u"i have"},        {u"we've", u"we have"},
    {u"you've", u"you have"},      {u"they've", u"they have"},  {u"i'm", u"i am"},
    {u"it's", u"it is"},           {u"that's", u"that is"},     {u"there's", u"there is"},
    {u"let's", u"let us"},         {u"gonna", u"going to"},     {u"gotta", u"have to"},
    {u"wanna", u"want to"},
}};

} // namespace

std::string TextNormalization::comparisonFold(std::string_view text) {
    return text::toUtf8(foldedUnicode(text));
}

icu::UnicodeString TextNormalization::comparisonFold(const icu::UnicodeString& text) {
    // Plain ASCII folds to its lower case, with no trip through UTF-8 and the fold tables.
    const char16_t* units = text.getBuffer();
    if (units && std::all_of(units, units + text.length(), [](char16_t unit) { return unit < 0x80; })) {
        icu::UnicodeString lowered(text);
        char16_t* writable = lowered.getBuffer(lowered.length());
        const int32_t length = text.length();
        for (int32_t at = 0; at < length; ++at)
            if (units[at] >= u'A' && units[at] <= u'Z')
                writable[at] = static_cast<char16_t>(units[at] - u'A' + u'a');
        lowered.releaseBuffer(length);
        return trimmedUnicode(straightenedAndCollapsed(std::move(lowered)));
    }
    return foldedUnicode(text::toUtf8(text));
}

int TextNormalization::phraseOccurrenceCount(std::string_view phrase, std::string_view text) {
    const icu::UnicodeString foldedPhrase = foldedUnicode(phrase);
    if (foldedPhrase.isEmpty())
        return 0;
    const Regex pattern(wholePhrasePattern(foldedPhrase));
    return static_cast<int>(pattern.findAll(foldedUnicode(text)).size());
}

int TextNormalization::phraseOccurrenceCount(const icu::UnicodeString& phrase,
                                             const icu::UnicodeString& text) {
    return phraseOccurrenceCount(text::toUtf8(phrase), text::toUtf8(text));
}

const std::vector<ContractionExpansion>& TextNormalization::contractionExpansions() {
    static const std::vector<ContractionExpansion> table = [] {
        std::vector<ContractionExpansion> rows;
        rows.reserve(contractionTable.size());
        for (const auto& [contraction, expansion] : contractionTable) {
            icu::UnicodeString pattern(u"(?<![\\p{L}\\p{N}])");
            pattern.append(Regex::escaped(icu::UnicodeString(contraction))).append(u"(?![\\p{L}\\p{N}])");
            rows.push_back(ContractionExpansion{Regex(pattern), icu::UnicodeString(expansion)});
        }
        return rows;
    }();
    return table;
}

icu::UnicodeString TextNormalization::foldedAndExpanded(std::string_view text) {
    return expandedFromFolded(foldedUnicode(text));
}

icu::UnicodeString TextNormalization::expandedFromFolded(icu::UnicodeString result) {
    std::vector<int32_t> apostrophes = apostrophesOf(result);
    const std::vector<ContractionExpansion>& rows = contractionExpansions();
    for (std::size_t row = 0; row < rows.size(); ++row) {
        // Most texts hold few of the forty contractions; a row whose contraction does not occur
        // in the text as it stands cannot match.
        if (!containsLiteral(result, apostrophes, contractionTable[row].first))
            continue;
        result = rows[row].regex.replaceAll(result, rows[row].expanded);
        apostrophes = apostrophesOf(result);
    }
    return result;
}

} // namespace tolvane
