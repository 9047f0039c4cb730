// Arbitrary bytes as a recovered transcript and as the partial text saved when its dictation
// failed (split at the first NUL byte), through the truncation check and the key-term dedup of
// recovery. Both texts are outside data (an engine's reply, a stored row). Nothing may crash,
// every word and key term handed on must be valid UTF-8, and the ordered overlap can never
// exceed the reference.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Text.h"
#include "dictation/PersistedRecoveryCoordinator.h"
#include "dictation/TranscriptTruncation.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\0');
    const std::string saved(input.substr(0, split));
    const std::string transcript(split == std::string_view::npos ? input : input.substr(split + 1));

    DictationResult row;
    row.rawText = saved;
    row.finalText = transcript;
    (void)transcriptTruncation::isTruncated(transcript, row);

    const auto reference = transcriptTruncation::comparisonWords(saved);
    const auto recovered = transcriptTruncation::comparisonWords(transcript);
    for (const auto& word : recovered) {
        if (word.empty() || !text::isValidUtf8(word))
            std::abort();
    }
    if (transcriptTruncation::orderedMatchCount(reference, recovered) > reference.size())
        std::abort();

    std::vector<DictionaryRule> rules(2);
    rules[0].replacement = saved;
    rules[1].replacement = transcript;
    for (const auto& term : PersistedRecoveryCoordinator::recoveryKeyterms(rules, {})) {
        if (!text::isValidUtf8(term) && text::isValidUtf8(input))
            std::abort();
    }
    return 0;
}
