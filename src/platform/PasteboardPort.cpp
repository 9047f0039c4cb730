#include "platform/PasteboardPort.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "base/Text.h"

namespace tolvane {

namespace {

std::string lowered(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// Latin-1 types (STRING, TEXT) and a plain text naming no charset may hold any byte.
bool promisesUtf8(const std::string& type) {
    const auto lower = lowered(type);
    if (lower == "utf8_string")
        return true;
    const auto charset = lower.find("charset=");
    return lower.starts_with("text/plain") && charset != std::string::npos &&
           (lower.compare(charset + 8, 5, "utf-8") == 0 || lower.compare(charset + 8, 4, "utf8") == 0);
}

bool isText(const std::string& type) {
    const auto lower = lowered(type);
    return promisesUtf8(type) || lower == "string" || lower == "text" || lower.starts_with("text/plain");
}

bool looksLikePng(const std::vector<std::uint8_t>& bytes) {
    static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return bytes.size() >= sizeof signature &&
           std::equal(std::begin(signature), std::end(signature), bytes.begin());
}

} // namespace

bool holdsWhatItsTypesSay(const PasteboardSnapshot& snapshot) {
    for (const auto& item : snapshot.items) {
        for (const auto& [type, bytes] : item.values) {
            const auto given = item.dataTypes.find(type);
            const std::string& dataType = given != item.dataTypes.end() ? given->second : type;
            if (!isText(type) && !isText(dataType))
                continue;
            if (looksLikePng(bytes))
                return false;
            const std::string_view value(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            if ((promisesUtf8(type) || promisesUtf8(dataType)) && !text::isValidUtf8(value))
                return false;
        }
    }
    return true;
}

} // namespace tolvane
