#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::AccountInput {

inline constexpr std::size_t minimumPasswordLength = 10;

// Trimmed and lower-cased; throws AccountClientError "Enter a valid email address." unless it
// holds "@" and "." and has fewer than 255 characters.
std::string normalizedEmail(std::string_view typed);
// "+" and the digits; throws unless it began with "+" and has 8 to 15 digits.
std::string normalizedPhone(std::string_view typed);
// The sentence to show, or none for an acceptable new password. Never trims.
std::optional<std::string> passwordProblem(std::string_view password);
// The code's digits when there are 6 to 10 of them; separators dropped.
std::optional<std::string> oneTimeCode(std::string_view typed);
// The numeric characters of a text, in order, any script.
std::string numericCharacters(std::string_view text);

} // namespace tolvane::AccountInput
