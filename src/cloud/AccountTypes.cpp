/*
 * Puts sign-in providers and code destinations into words for the user, masking long phone numbers
 * but not email addresses.
 */
#include "cloud/AccountTypes.h"

#include <unicode/uchar.h>

#include "base/Text.h"

namespace tolvane {

std::string displayName(SocialSignInProvider provider) {
    return provider == SocialSignInProvider::apple ? "Apple" : "Google";
}

std::string AccountCodeDestination::maskedDescription() const {
    if (kind_ == Case::email)
        return value_;
    const icu::UnicodeString number = text::toUnicode(value_);
    icu::UnicodeString digits;
    for (int32_t i = 0; i < number.length();) {
        const UChar32 c = number.char32At(i);
        if (u_getNumericValue(c) != U_NO_NUMERIC_VALUE)
            digits.append(c);
        i += U16_LENGTH(c);
    }
    if (digits.countChar32() > 4) {
        // Steps back four code points, not four UTF-16 units, so no digit is cut in half:
        // "+15551234567" keeps "4567".
        const int32_t start = digits.moveIndex32(digits.length(), -4);
        return "\u2022\u2022\u2022 \u2022\u2022\u2022 " + text::toUtf8(digits.tempSubString(start));
    }
    return value_;
}

} // namespace tolvane
