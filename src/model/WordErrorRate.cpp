#include "model/WordErrorRate.h"

#include <algorithm>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/Text.h"

namespace tolvane {

namespace {

// A cluster is judged by its first code point, so "é" written as e + combining accent
// is a letter and an emoji with a skin-tone modifier is not.
bool isWordCharacter(std::string_view cluster) {
    if (cluster == "_")
        return true;
    if (cluster.empty())
        return false;
    std::int32_t offset = 0;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(cluster.data()), offset,
            static_cast<std::int32_t>(cluster.size()), c);
    if (c < 0)
        return false;
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

} // namespace

std::vector<std::string> normalizedWords(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    text::forEachGrapheme(text::lowercased(text), [&](std::string_view cluster) {
        if (isWordCharacter(cluster)) {
            current.append(cluster);
        } else if (!current.empty()) {
            words.push_back(std::move(current));
            current.clear();
        }
        return true;
    });
    if (!current.empty())
        words.push_back(std::move(current));
    return words;
}

double wordEditDistance(std::string_view reference, std::string_view hypothesis) {
    // Words compare under canonical equivalence; comparing NFC forms once is the same test.
    auto canonicalWords = [](std::string_view text) {
        auto words = normalizedWords(text);
        for (auto& word : words)
            word = text::nfc(word);
        return words;
    };
    const auto r = canonicalWords(reference);
    const auto h = canonicalWords(hypothesis);
    const std::size_t n = r.size();
    const std::size_t m = h.size();
    if (n == 0)
        return m == 0 ? 0.0 : 1.0;

    // Two rows of the distance table are enough.
    std::vector<std::size_t> previous(m + 1);
    std::vector<std::size_t> row(m + 1);
    for (std::size_t j = 0; j <= m; ++j)
        previous[j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t cost = r[i - 1] == h[j - 1] ? 0 : 1;
            row[j] = std::min({previous[j - 1] + cost, previous[j] + 1, row[j - 1] + 1});
        }
        std::swap(previous, row);
    }
    return static_cast<double>(previous[m]) / static_cast<double>(n);
}

} // namespace tolvane
