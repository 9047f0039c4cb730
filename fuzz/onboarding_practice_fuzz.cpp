// Any doubles, decimals and UTF-8 through the practice steps' formatters, word count and
// hints: never a crash, never undefined behaviour (a non-finite or huge double never becomes
// an integer), and the word count agrees with the submit check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "app/OnboardingCoordinator.h"
#include "ui/onboarding/PracticeTexts.h"

using namespace tolvane;
namespace p = tolvane::ui::practice;

namespace {

double anyDouble(FuzzedDataProvider& input) {
    double value = 0;
    // Any bit pattern can come out, NaN and the infinities included.
    const auto bits = input.ConsumeIntegral<std::uint64_t>();
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    OnboardingComparison c;
    c.typedDurationSeconds = anyDouble(input);
    c.spokenDurationSeconds = anyDouble(input);
    c.typedWordsPerMinute = anyDouble(input);
    c.spokenWordsPerMinute = anyDouble(input);
    c.typedAccuracy = anyDouble(input);
    c.speechAccuracy = anyDouble(input);
    if (input.ConsumeBool())
        c.releaseToInsertionMilliseconds = anyDouble(input);
    // Drawn independently rather than worked out from the durations, so the formatters also meet
    // figures that contradict each other.
    c.speedMultiple = anyDouble(input);
    c.speechModelName = input.ConsumeRandomLengthString(64);
    c.cleanupModelName = input.ConsumeRandomLengthString(64);
    if (auto cost = Decimal::parse(input.ConsumeRandomLengthString(48)))
        c.estimatedCostUSD = *cost;
    // The extra bool is drawn only if the conversion succeeded. When it is true, this cost
    // replaces one parsed from text above.
    if (auto cost = Decimal::fromDouble(anyDouble(input)); cost && input.ConsumeBool())
        c.estimatedCostUSD = *cost;

    for (const auto& row : p::comparisonRows(c))
        if (row.accessibleName().isEmpty())
            std::abort();
    (void)p::resultsHeading(c);
    (void)p::engineFootnote(c);
    (void)p::millisecondsText(anyDouble(input));

    // This takes all that is left, so it has to stay the last draw.
    const std::string text = input.ConsumeRemainingBytesAsString();
    const std::size_t words = p::typedWordCount(text);
    // The counts need not be equal, only fall on the same side of their thresholds. The 6 is a
    // literal: changing minimumTypedWords alone would make some texts abort here.
    if ((words >= p::minimumTypedWords) != (OnboardingCoordinator::typedWordCount(text) >= 6))
        std::abort();
    (void)p::wordCountText(words);
    (void)p::speechPracticeHint(false, false, text);
    return 0;
}
