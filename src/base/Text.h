#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/unistr.h>

// Unicode helpers over UTF-8 std::string, backed by ICU. A "character" is a
// user-perceived character (extended grapheme cluster); limits in UTF-16 code
// units or UTF-8 bytes say so, and a cut never splits a cluster. Every helper
// reads invalid UTF-8 as repairedUtf8 would, so the text it returns is well formed.
namespace tolvane::text {

// Conversion at the ICU boundary. toUnicode repairs invalid input (U+FFFD).
icu::UnicodeString toUnicode(std::string_view utf8);
std::string toUtf8(const icu::UnicodeString& text);

// Outside data (network, clipboard, other applications, files) passes through this
// once, so nothing downstream can fail to encode it: each invalid sequence becomes U+FFFD.
bool isValidUtf8(std::string_view bytes);
std::string repairedUtf8(std::string_view bytes);

// Extended grapheme clusters.
std::size_t graphemeCount(std::string_view utf8);
std::vector<std::string> graphemes(std::string_view utf8);
// Calls `visit` with each cluster in order; stops early when it returns false.
void forEachGrapheme(std::string_view utf8, const std::function<bool(std::string_view)>& visit);

std::size_t utf16Count(std::string_view utf8);

// The longest prefix made of whole clusters whose length is at most `limit`; a text
// already within the limit comes back unchanged.
std::string truncatedToUTF16Count(std::string_view utf8, std::size_t limit);
std::string truncatedToUTF8Count(std::string_view utf8, std::size_t limit);
// The first `limit` clusters.
std::string truncatedToGraphemeCount(std::string_view utf8, std::size_t limit);

// Canonical equivalence (NFC forms compare equal) and a hash that agrees with it.
std::string nfc(std::string_view utf8);
bool canonicallyEqual(std::string_view a, std::string_view b);
std::size_t canonicalHash(std::string_view utf8);

// Unicode White_Space (which includes newlines) removed from both ends / split on.
std::string trimmed(std::string_view utf8);
std::vector<std::string> splitOnWhitespace(std::string_view utf8);
bool isWhitespace(char32_t c);

// Root-locale case mapping and folding, so a Turkish locale cannot change English word lists.
std::string lowercased(std::string_view utf8);
std::string uppercased(std::string_view utf8);
std::string caseFolded(std::string_view utf8);
// Removes combining marks after canonical decomposition ("café" → "cafe"), then recomposes.
std::string diacriticFolded(std::string_view utf8);

} // namespace tolvane::text
