/*
 * Times grapheme counting and truncation by UTF-16 length over one shared text, built on first use
 * and fetched before each timed loop, so that only the text function is measured.
 */
#include "base/Text.h"

#include <benchmark/benchmark.h>

namespace {

// Dictation-like text of 10,000 characters: mostly ASCII words, some accented letters
// (precomposed and combining) and a few emoji, including a ZWJ sequence and a flag.
const std::string& mixedText() {
    static const std::string text = [] {
        const char* words[] = {"the",
                               "quick",
                               "caf\u00E9",
                               "meeting",
                               "na\u00EFve",
                               "\U0001F600",
                               "r\u00E9sum\u00E9",
                               "notes",
                               "cafe\u0301",
                               "tomorrow",
                               "\U0001F468\u200D\U0001F469\u200D\U0001F467",
                               "\U0001F1F3\U0001F1F4"};
        std::string result;
        std::size_t characters = 0;
        for (std::size_t i = 0; characters < 10'000; ++i) {
            // Seven and twelve share no factor, so every twelve steps use each word once. The
            // trailing space keeps neighbouring emoji from joining into one cluster.
            const std::string word = std::string(words[(i * 7) % std::size(words)]) + " ";
            const std::size_t count = tolvane::text::graphemeCount(word);
            if (characters + count > 10'000) {
                // With each emoji sequence counted as one, a cycle is 62 characters: 161 cycles
                // give 9,982, three more words 9,997, "tomorrow " would overshoot, and three x's
                // fill up to exactly 10,000.
                result += std::string(10'000 - characters, 'x');
                break;
            }
            result += word;
            characters += count;
        }
        return result;
    }();
    return text;
}

void graphemeCount(benchmark::State& state) {
    const std::string& text = mixedText();
    for (auto _ : state)
        benchmark::DoNotOptimize(tolvane::text::graphemeCount(text));
}
BENCHMARK(graphemeCount);

void truncatedToUTF16CountHalf(benchmark::State& state) {
    const std::string& text = mixedText();
    // The limit is in UTF-16 units, which outnumber the characters here because of the emoji and
    // the combining accent: 11,932 units, so a limit of 5,966.
    const std::size_t half = tolvane::text::utf16Count(text) / 2;
    for (auto _ : state)
        benchmark::DoNotOptimize(tolvane::text::truncatedToUTF16Count(text, half));
}
BENCHMARK(truncatedToUTF16CountHalf);

} // namespace

BENCHMARK_MAIN();
