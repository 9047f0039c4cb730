#include "polish/QuoteSignature.h"

#include <limits>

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
    // Each opening mark is found by ICU's search rather than by reading every character here;
    // where the next one of each kind stands is remembered, so no stretch is searched twice.
    struct Mark {
        char16_t opening;
        char16_t closing;
        int32_t next = -1;    // the next opening mark at or after the last search, or `none`
        bool canClose = true; // once a closing mark is missing from some point on, none after it can close
    };
    constexpr int32_t none = std::numeric_limits<int32_t>::max();
    Mark marks[] = {{u'"', u'"'}, {u'\u201C', u'\u201D'}};
    for (int32_t at = 0;;) {
        Mark* found = nullptr;
        for (Mark& mark : marks) {
            if (!mark.canClose)
                continue;
            if (mark.next < at) {
                const int32_t next = text.indexOf(mark.opening, at);
                mark.next = next < 0 ? none : next;
            }
            if (mark.next != none && (!found || mark.next < found->next))
                found = &mark;
        }
        if (!found)
            break;
        const int32_t opening = found->next;
        // The passage runs to the first closing mark: it may not hold one, and may not be empty.
        const int32_t close = text.indexOf(found->closing, opening + 1);
        if (close < 0) {
            found->canClose = false;
            at = opening + 1;
            continue;
        }
        if (close > opening + 1)
            passages.push_back(Utf16Range{opening + 1, close - opening - 1});
        at = close > opening + 1 ? close + 1 : opening + 1;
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
