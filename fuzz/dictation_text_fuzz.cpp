// Arbitrary bytes as the texts the dictation controller judges without trusting them: a
// spoken voice-edit instruction (classified into an intent) and a recovered transcript
// against a saved history row (the truncation check). The first byte picks the split of the
// rest into transcript, raw text and final text. Both must never crash, and must answer the
// same for the same words: the check is deterministic and a transcript is never truncated
// against itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dictation/TranscriptTruncation.h"
#include "model/CleanupRequest.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t first = bytes.size() * (data[0] & 0x0F) / 16;
    const std::size_t second = first + (bytes.size() - first) * (data[0] >> 4) / 16;
    const std::string transcript(bytes.substr(0, first));
    DictationResult saved;
    saved.rawText = std::string(bytes.substr(first, second - first));
    saved.finalText = std::string(bytes.substr(second));

    const VoiceEditIntent intent = inferVoiceEditIntent(bytes);
    if (inferVoiceEditIntent(bytes) != intent)
        std::abort();

    const bool truncated = transcriptTruncation::isTruncated(transcript, saved);
    if (transcriptTruncation::isTruncated(transcript, saved) != truncated)
        std::abort();
    // The longer of two word lists is the reference, so a text covers itself whichever it is.
    DictationResult itself;
    itself.rawText = transcript;
    if (transcriptTruncation::isTruncated(transcript, itself))
        std::abort();
    const auto words = transcriptTruncation::comparisonWords(bytes);
    for (const auto& word : words)
        if (word.empty())
            std::abort();
    if (transcriptTruncation::orderedMatchCount(words, words) != words.size())
        std::abort();
    return 0;
}
