// Arbitrary bytes as two hint texts (split at the first NUL byte) through the key-term dedup
// of recovery: dictionary replacements are outside data (a stored row, a synced library).
// Nothing may crash, and every key term handed on from valid input must be valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/Text.h"
#include "dictation/PersistedRecoveryCoordinator.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\0');
    const std::string first(input.substr(0, split));
    const std::string second(split == std::string_view::npos ? input : input.substr(split + 1));

    std::vector<DictionaryRule> rules(2);
    rules[0].replacement = first;
    rules[1].replacement = second;
    for (const auto& term : SavedDictationRecovery::recoveryKeyterms(rules, {})) {
        if (!text::isValidUtf8(term) && text::isValidUtf8(input))
            std::abort();
    }
    return 0;
}
