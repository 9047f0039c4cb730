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

std::vector<Utf16Range> quotedPassages(const icu::UnicodeString& text) {
    std::vector<Utf16Range> passages;
    const int32_t length = text.length();
    // Once a closing mark is missing from some point on, no opening mark after it can close.
    bool straightCanClose = true;
    bool curlyCanClose = true;
    for (int32_t at = 0; at < length; ++at) {
        const char16_t opening = text.charAt(at);
        char16_t closing = 0;
        bool* canClose = nullptr;
        if (opening == u'"') {
            closing = u'"';
            canClose = &straightCanClose;
        } else if (opening == u'\u201C') {
            closing = u'\u201D';
            canClose = &curlyCanClose;
        } else {
            continue;
        }
        if (!*canClose)
            continue;
        // The passage runs to the first closing mark: it may not hold one, and may not be empty.
        const int32_t close = text.indexOf(closing, at + 1);
        if (close < 0) {
            *canClose = false;
            continue;
        }
        if (close == at + 1)
            continue;
        passages.push_back(Utf16Range{at + 1, close - at - 1});
        at = close;
    }
    return passages;
}

CountMap quoteSignature(const icu::UnicodeString& text) {
    CountMap signature;
    for (const Utf16Range& passage : quotedPassages(text))
        ++signature[normalizeQuotedText(icu::UnicodeString(text, passage.location, passage.length))];
    return signature;
}

} // namespace tolvane::validator
