#include "polish/QuoteSignature.h"

#include <unicode/uchar.h>

#include "base/Text.h"

namespace tolvane::validator {

namespace {

bool isOuterPunctuation(char16_t c) {
    return c == u'.' || c == u',' || c == u';' || c == u':' || c == u'!' || c == u'?';
}

} // namespace

std::string normalizeQuotedText(const icu::UnicodeString& passage) {
    icu::UnicodeString normal = passage;
    normal.findAndReplace(icu::UnicodeString(u"\u2019"), icu::UnicodeString(u"'"));
    normal.findAndReplace(icu::UnicodeString(u"\u2018"), icu::UnicodeString(u"'"));
    normal.findAndReplace(icu::UnicodeString(u"\u201C"), icu::UnicodeString(u"\""));
    normal.findAndReplace(icu::UnicodeString(u"\u201D"), icu::UnicodeString(u"\""));
    normal = text::toUnicode(text::trimmed(text::toUtf8(normal)));

    int32_t start = 0;
    int32_t end = normal.length();
    while (start < end && isOuterPunctuation(normal.charAt(start)))
        ++start;
    while (end > start && isOuterPunctuation(normal.charAt(end - 1)))
        --end;
    normal = icu::UnicodeString(normal, start, end - start);

    if (!normal.isEmpty()) {
        const UChar32 first = normal.char32At(0);
        if (u_isupper(first))
            normal.replace(0, U16_LENGTH(first), u_tolower(first));
    }
    return text::toUtf8(normal);
}

CountMap quoteSignature(const icu::UnicodeString& text) {
    CountMap signature;
    for (const RegexMatch& match : quotedTextPattern().findAll(text)) {
        for (std::size_t group = 1; group < match.groups.size(); ++group) {
            if (!match.groups[group])
                continue;
            if (const auto passage = pieceOf(text, *match.groups[group]))
                ++signature[normalizeQuotedText(*passage)];
            break;
        }
    }
    return signature;
}

} // namespace tolvane::validator
