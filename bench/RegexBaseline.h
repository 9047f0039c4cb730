#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <memory>

#include <benchmark/benchmark.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

// The yardstick the text benchmarks report against: one compiled ICU matcher replacing every
// "the", in any case, as a whole word. Reporting a step as a multiple of it keeps results
// comparable across machines and moments of load.
namespace tolvane::bench {

class PlainRegexPass {
public:
    PlainRegexPass() {
        UErrorCode status = U_ZERO_ERROR;
        matcher_ = std::make_unique<icu::RegexMatcher>(u"\\bthe\\b", UREGEX_CASE_INSENSITIVE, status);
    }
    icu::UnicodeString run(const icu::UnicodeString& text) {
        UErrorCode status = U_ZERO_ERROR;
        matcher_->reset(text);
        return matcher_->replaceAll(u"the", status);
    }

private:
    std::unique_ptr<icu::RegexMatcher> matcher_;
};

inline double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// CPU seconds of one baseline pass over `text` of `words` words: the median of many short
// batches, which a moment's load on the machine does not move.
inline double medianBaselineSeconds(const icu::UnicodeString& text, int words) {
    PlainRegexPass pass;
    const int perBatch = std::max(1, 100'000 / words);
    std::array<double, 21> batches{};
    for (double& batch : batches) {
        const double start = threadSeconds();
        for (int i = 0; i < perBatch; ++i)
            benchmark::DoNotOptimize(pass.run(text));
        batch = (threadSeconds() - start) / perBatch;
    }
    std::nth_element(batches.begin(), batches.begin() + 10, batches.end());
    return batches[10];
}

// Times the loop in CPU seconds and reports the time per call as a multiple of `baseline`,
// beside the size in words. The step runs once first, so what it builds on first use (tables,
// compiled patterns) is not counted.
template <typename Step>
void measureAgainstBaseline(benchmark::State& state, int words, double baseline, Step step) {
    step();
    const double start = threadSeconds();
    for (auto _ : state)
        step();
    const double perCall =
        (threadSeconds() - start) / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
    state.counters["x_regex_pass"] = perCall / baseline;
    state.counters["words"] = words;
}

} // namespace tolvane::bench
