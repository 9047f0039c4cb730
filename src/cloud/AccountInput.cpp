/*
 * Checks and tidies what a user types to sign in. Bad email addresses and phone numbers throw,
 * while the password and code checks answer with an optional of opposite meaning: a value is the
 * problem in the one and the accepted code in the other. Phone numbers and codes both get their
 * digits from `numericCharacters`.
 */
#include "cloud/AccountInput.h"

#include <unicode/uchar.h>

#include "base/Text.h"
#include "cloud/AccountTypes.h"

namespace tolvane::AccountInput {

namespace {

// Wider than a test for decimal digits: a character such as the one-half sign has a numeric value
// too.
bool isNumeric(UChar32 c) {
    return u_getNumericValue(c) != U_NO_NUMERIC_VALUE;
}

} // namespace

// Characters are kept as typed, so digits of another script are not turned into ASCII ones.
std::string numericCharacters(std::string_view text) {
    const icu::UnicodeString s = text::toUnicode(text);
    icu::UnicodeString out;
    for (int32_t i = 0; i < s.length();) {
        const UChar32 c = s.char32At(i);
        if (isNumeric(c))
            out.append(c);
        // A character outside the basic plane takes two UTF-16 units; stepping by one would land
        // in its middle.
        i += U16_LENGTH(c);
    }
    return text::toUtf8(out);
}

std::string normalizedEmail(std::string_view typed) {
    std::string address = text::lowercased(text::trimmed(typed));
    if (address.find('@') == std::string::npos || address.find('.') == std::string::npos ||
        text::graphemeCount(address) >= 255)
        throw AccountClientError("Enter a valid email address.");
    return address;
}

std::string normalizedPhone(std::string_view typed) {
    const std::string number = text::trimmed(typed);
    const std::string digits = numericCharacters(number);
    // Counted in code points, since a digit of another script takes several bytes in UTF-8.
    const auto count = static_cast<std::size_t>(text::toUnicode(digits).countChar32());
    if (!number.starts_with('+') || count < 8 || count > 15)
        throw AccountClientError("Enter a phone number with its country code, such as +1 555 123 4567.");
    // "+1 (555) 123-4567" has 11 digits and becomes "+15551234567".
    return "+" + digits;
}

std::optional<std::string> passwordProblem(std::string_view password) {
    if (text::graphemeCount(password) < minimumPasswordLength)
        return "Use at least " + std::to_string(minimumPasswordLength) + " characters.";
    const icu::UnicodeString s = text::toUnicode(password);
    bool letter = false;
    bool number = false;
    for (int32_t i = 0; i < s.length();) {
        const UChar32 c = s.char32At(i);
        letter = letter || u_isalpha(c);
        number = number || isNumeric(c);
        i += U16_LENGTH(c);
    }
    if (!letter || !number)
        return "Use at least one letter and one number.";
    return std::nullopt;
}

std::optional<std::string> oneTimeCode(std::string_view typed) {
    const std::string digits = numericCharacters(typed);
    const auto count = text::toUnicode(digits).countChar32();
    if (count < 6 || count > 10)
        return std::nullopt;
    return digits;
}

} // namespace tolvane::AccountInput
