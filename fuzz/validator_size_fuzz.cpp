// Arbitrary bytes repeated into the largest pair the validator takes: a 48,000-byte transcript and
// an edit of it. The validator runs between key release and insertion, so no validation may take
// more than 100 ms, whatever the text: a hostile selection or transcript must not stall a
// dictation. The input's first byte picks the level and how the edit differs.
//
// The bound is on the program's own work, so it holds only where nothing else adds to it:
// scripts/fuzz builds this target optimised and without sanitizers. Built with AddressSanitizer
// (the test build's replay of a saved input), every validation still runs, for the memory
// checks, but its time is not judged: the instruments cost six to eight times the work.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/Enum.h"
#include "ThreadTime.h"
#include "base/Text.h"
#include "polish/Prewarm.h"
#include "polish/OutputValidator.h"

using namespace tolvane;

namespace {

using fuzzing::leastThreadTime;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool timeIsJudged = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool timeIsJudged = false;
#else
constexpr bool timeIsJudged = true;
#endif
#else
constexpr bool timeIsJudged = true;
#endif

constexpr std::size_t pairBytes = 48'000;

// The text repeated up to `bytes`, cut at a character boundary.
std::string filled(const std::string& text, std::size_t bytes) {
    std::string result;
    if (text.empty())
        return result;
    while (result.size() + text.size() <= bytes)
        result += text;
    std::size_t cut = bytes - result.size();
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return result + text.substr(0, cut);
}

// Quick, and without the patterns' time limit: that is a last guard, and a validation that needs
// it has found a pattern that still backtracks.
void requireQuick(std::string_view source, std::string_view output, CleanupLevel level) {
    if constexpr (!timeIsJudged) {
        static_cast<void>(OutputValidator::validateCleanup(source, output, level));
        return;
    }
    ValidationOutcome outcome;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        leastThreadTime(std::chrono::milliseconds(100),
                        [&] { outcome = OutputValidator::validateCleanup(source, output, level); }));
    if (took > std::chrono::milliseconds(100) || outcome.detail == "time limit") {
        std::fprintf(stderr, "validation at %s took %lld ms (%s)\n", std::string(rawValue(level)).c_str(),
                     static_cast<long long>(took.count()), outcome.detail.value_or("").c_str());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Building the tables and patterns is start-up's cost, not a dictation's.
    static const bool warmed = (polish::prewarm(), true);
    static_cast<void>(warmed);
    if (size < 2)
        return 0;
    const auto choice = static_cast<unsigned char>(data[0]);
    const std::string unit = text::repairedUtf8(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    const std::string source = filled(unit, pairBytes);
    // The same text, the same text with a word added up front, or the unit alone.
    std::string output = source;
    if (choice & 1)
        output = filled("so " + unit, pairBytes);
    else if (choice & 2)
        output = unit;
    const auto levels = allCases<CleanupLevel>();
    const CleanupLevel level = levels[(choice >> 2) % levels.size()];
    requireQuick(source, output, level);
    requireQuick(output, source, level);
    return 0;
}
