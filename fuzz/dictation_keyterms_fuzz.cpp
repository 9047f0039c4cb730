// Arbitrary bytes as the user's dictionary replacements and learned phrases, split into terms at
// newlines, through the controller's key-term dedup: as they came (synced or imported rules may
// hold anything) and repaired. Nothing may crash; the result keeps the input's order, drops only
// terms that fold like an earlier one, and never keeps two that fold alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/Text.h"
#include "dictation/Take.h"

using namespace tolvane;

namespace {

std::string folded(const std::string& term) {
    return text::diacriticFolded(text::caseFolded(term));
}

void check(const std::vector<std::string>& terms) {
    const auto kept = TakeRecord::dedupedKeyterms(terms);
    std::set<std::string> seen;
    std::size_t next = 0;
    for (const auto& term : kept) {
        if (!seen.insert(folded(term)).second)
            std::abort(); // two kept terms fold alike
        while (next < terms.size() && terms[next] != term)
            ++next;
        if (next == terms.size())
            std::abort(); // out of order, or not from the input
        ++next;
    }
    for (const auto& term : terms)
        if (!seen.contains(folded(term)))
            std::abort(); // a term was dropped without an earlier twin
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> raw;
    std::vector<std::string> repaired;
    std::size_t start = 0;
    while (start <= input.size()) {
        const std::size_t end = std::min(input.find('\n', start), input.size());
        const std::string term(input.substr(start, end - start));
        raw.push_back(term);
        repaired.push_back(text::repairedUtf8(term));
        start = end + 1;
    }
    check(raw);
    check(repaired);
    return 0;
}
