#include "polish/LiteralSignature.h"

#include <unicode/uchar.h>

#include "base/Text.h"

namespace tolvane::validator {

namespace {

bool isEdgePunctuation(char16_t c) {
    return c == u'.' || c == u',' || c == u';' || c == u':' || c == u'!' || c == u'?';
}

icu::UnicodeString trimmedOfEdgePunctuation(const icu::UnicodeString& piece) {
    int32_t start = 0;
    int32_t end = piece.length();
    while (start < end && isEdgePunctuation(piece.charAt(start)))
        ++start;
    while (end > start && isEdgePunctuation(piece.charAt(end - 1)))
        --end;
    return icu::UnicodeString(piece, start, end - start);
}

// The "a.m." of "7 a.m." is a time the numeric signature guards, not a dotted identifier.
bool isTimeOfDaySuffix(const std::string& folded, const icu::UnicodeString& text, int32_t matchLocation) {
    std::string withoutDots;
    for (const char c : folded)
        if (c != '.')
            withoutDots += c;
    if (withoutDots != "am" && withoutDots != "pm")
        return false;
    for (int32_t at = matchLocation; at > 0;) {
        at = text.moveIndex32(at, -1);
        const UChar32 c = text.char32At(at);
        if (!u_isUWhiteSpace(c))
            return u_isdigit(c);
    }
    return false;
}

} // namespace

CountMap literalSignature(const icu::UnicodeString& text) {
    TechnicalReplacement replaced = replaceTechnicalTokens(text);
    CountMap signature = std::move(replaced.keys);
    for (const Regex& pattern : identifierPatterns()) {
        for (const RegexMatch& match : pattern.findAll(replaced.text)) {
            const auto piece = pieceOf(replaced.text, match.range());
            if (!piece)
                continue;
            const icu::UnicodeString trimmed = trimmedOfEdgePunctuation(*piece);
            if (trimmed.isEmpty())
                continue;
            std::string folded = foldedWord(trimmed);
            if (folded.empty() || isTimeOfDaySuffix(folded, replaced.text, match.range().location))
                continue;
            ++signature[folded];
        }
    }
    return signature;
}

CountMap properNameCounts(const icu::UnicodeString& text) {
    CountMap counts;
    for (const WordToken& name : properNameOccurrences(text))
        ++counts[name.value];
    return counts;
}

} // namespace tolvane::validator
