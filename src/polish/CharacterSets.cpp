/*
 * Parses a set pattern and freezes the result, with all code points from U+0080 up as the
 * fallback.
 */
#include "polish/CharacterSets.h"

namespace tolvane {

icu::UnicodeSet frozenCharacterSet(std::u16string_view pattern, bool closedOverCase) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet set(icu::UnicodeString(pattern.data(), static_cast<int32_t>(pattern.size())), status);
    if (U_FAILURE(status)) {
        set = icu::UnicodeSet(0x80, 0x10FFFF);
    } else if (closedOverCase) {
        set.closeOver(USET_CASE_INSENSITIVE);
        // Closing over case can add strings, such as "ss" for "ß", which no lookup of a single
        // character needs.
        set.removeAllStrings();
    }
    set.freeze();
    return set;
}

} // namespace tolvane
