// The output validator's cost per dictation. Every validation is measured beside one plain ICU
// regex pass over the same source text (a compiled matcher replacing one case-insensitive word), so
// the counter "x_regex_pass" says how many such passes a validation costs, whatever the machine.
// The budget: a 500-word pair validated at level high in under two milliseconds on one core.
//
// Each pair is a dictation and a lightly edited copy of it (sentence starts capitalised, fillers
// dropped), which the validator accepts: every check runs to the end, the most expensive path. The
// dictations are generated from sentence templates by a fixed-seed generator, so every run
// measures the same work, with names, numbers, links, negations, hedges, qualifiers, attributions
// and relationships in the proportions of ordinary speech.
#include <benchmark/benchmark.h>

#include "Dice.h"
#include "RegexBaseline.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unicode/regex.h>

#include "base/Enum.h"
#include "base/Text.h"
#include "model/CleanupLevel.h"
#include "platform/linux/MemoryReuse.h"
#include "polish/OutputValidator.h"

using namespace tolvane;

namespace {

constexpr std::array<std::string_view, 10> names = {"Lena",  "Omar", "Priya", "Marcus", "Dana",
                                                    "Tomas", "Kim",  "Aisha", "Jonas",  "Maria"};
constexpr std::array<std::string_view, 12> items = {"budget",  "invoice",  "migration", "dashboard",
                                                    "release", "contract", "roadmap",   "onboarding",
                                                    "billing", "search",   "backlog",   "vendor"};
constexpr std::array<std::string_view, 5> weekdays = {"monday", "tuesday", "wednesday", "thursday", "friday"};
constexpr std::array<std::string_view, 8> spokenCounts = {"two", "three", "four",  "five",
                                                          "six", "seven", "eight", "nine"};

// One spoken sentence, lower case and without its final period. Every number, name and negation
// has content words after it in its sentence, so the fillers and capitals the edit changes at
// sentence starts move none of what they are bound to.
std::string sentence(bench::Dice& dice) {
    const std::string name(dice.pick(names));
    std::string other(dice.pick(names));
    if (other == name)
        other = name == "Lena" ? "Omar" : "Lena";
    const std::string item(dice.pick(items));
    const std::string nextItem(dice.pick(items));
    const std::string amount = std::to_string(10 + dice.below(90));
    switch (dice.below(10)) {
    case 0:
        return name + " said the " + item + " review is done and the " + nextItem + " plan is next";
    case 1:
        return "we should not ship the " + item + " changes until " + name + " signs off on the " + nextItem +
               " copy";
    case 2:
        return "i think the " + item + " work will take about " + std::string(dice.pick(spokenCounts)) +
               " days because the " + nextItem + " team is still blocked";
    case 3:
        return "if the " + item + " job fails again we need to roll back the " + nextItem +
               " service before " + std::string(dice.pick(weekdays)) + " evening";
    case 4:
        return name + " and " + other + " will meet on " + std::string(dice.pick(weekdays)) +
               " morning to discuss the " + item + " budget";
    case 5:
        return "the " + item + " plan costs $" + amount + " per month and the " + nextItem + " plan costs $" +
               std::to_string(10 + dice.below(90)) + " per seat";
    case 6:
        return "please send the " + item + " summary to " + name + " right after the " + nextItem + " call";
    case 7:
        return "we probably need " + std::to_string(2 + dice.below(8)) + " more people for the " + item +
               " project this quarter";
    case 8:
        return "the draft is at https://docs.example.com/" + item + "/" + amount +
               " and the config lives in " + item + "_settings.yaml on the shared drive";
    default:
        return "unfortunately the " + item + " export did not finish so we moved it to " +
               std::string(dice.pick(weekdays)) + " night";
    }
}

std::string capitalised(std::string text) {
    if (!text.empty() && text.front() >= 'a' && text.front() <= 'z')
        text.front() = static_cast<char>(text.front() - 'a' + 'A');
    return text;
}

std::size_t wordCount(const std::string& text) {
    return text::splitOnWhitespace(text).size();
}

// (source, output) of about `words` words: the source as a speech engine writes it, with the odd
// "um" or "uh" opening a sentence; the output with those dropped and every sentence capitalised.
std::pair<std::string, std::string> makePair(int words) {
    bench::Dice dice{20'240'612};
    std::string source;
    std::string output;
    while (wordCount(source) < static_cast<std::size_t>(words)) {
        const std::string spoken = sentence(dice);
        const std::string filler = dice.chance(25) ? (dice.chance(50) ? "um " : "uh ") : "";
        source += (source.empty() ? "" : " ") + filler + spoken + ".";
        output += (output.empty() ? "" : " ") + capitalised(spoken) + ".";
    }
    return {std::move(source), std::move(output)};
}

// The same speech as a speech engine that writes no punctuation at all would give it: one clause
// of `words` words, every relationship marker in it reading the same clause. The output drops the
// fillers.
std::pair<std::string, std::string> makeUnpunctuatedPair(int words) {
    bench::Dice dice{20'240'613};
    std::string source;
    std::string output;
    while (wordCount(source) < static_cast<std::size_t>(words)) {
        const std::string spoken = sentence(dice);
        const std::string filler = dice.chance(25) ? (dice.chance(50) ? "um " : "uh ") : "";
        source += (source.empty() ? "" : " ") + filler + spoken;
        output += (output.empty() ? "" : " ") + spoken;
    }
    return {std::move(source), std::move(output)};
}

// Unpunctuated pairs are keyed by their negated size.
const std::pair<std::string, std::string>& pairOf(int words) {
    static std::map<int, std::pair<std::string, std::string>> pairs;
    auto found = pairs.find(words);
    if (found == pairs.end())
        found = pairs.emplace(words, words < 0 ? makeUnpunctuatedPair(-words) : makePair(words)).first;
    return found->second;
}

double baselineSeconds(int words) {
    static std::map<int, double> measured;
    if (const auto found = measured.find(words); found != measured.end())
        return found->second;
    return measured[words] =
               bench::medianBaselineSeconds(text::toUnicode(pairOf(words).first), std::abs(words));
}

template <typename Step> void measureAgainstBaseline(benchmark::State& state, int words, Step step) {
    bench::measureAgainstBaseline(state, std::abs(words), baselineSeconds(words), step);
}

void icuRegexPass(benchmark::State& state) {
    const int words = static_cast<int>(state.range(0));
    const icu::UnicodeString text = text::toUnicode(pairOf(words).first);
    bench::PlainRegexPass pass;
    measureAgainstBaseline(state, words, [&] { benchmark::DoNotOptimize(pass.run(text)); });
}

void validateCleanupHigh(benchmark::State& state) {
    const int words = static_cast<int>(state.range(0));
    // Named references, not a structured binding: the measured lambda below captures them.
    const std::string& source = pairOf(words).first;
    const std::string& output = pairOf(words).second;
    // A rejection would stop at its check and time less than the whole sequence.
    const ValidationOutcome outcome = OutputValidator::validateCleanup(source, output, CleanupLevel::high);
    if (!outcome.accepted) {
        state.SkipWithError(("the pair was rejected: " +
                             rawString(outcome.category.value_or(RejectCategory::learnedCorrection)) + " " +
                             outcome.detail.value_or(""))
                                .c_str());
        return;
    }
    measureAgainstBaseline(state, words, [&] {
        benchmark::DoNotOptimize(OutputValidator::validateCleanup(source, output, CleanupLevel::high));
    });
}

// The dense inputs the size fuzz target once failed on (fuzz/seeds/validator_size_fuzz), made into
// pairs as that target makes them: the input after its first byte repeated to 48,000 bytes, and an
// edit chosen by the first byte's low bits at the level its higher bits pick. Each iteration
// validates the pair both ways, as the target does; the bound is 100 ms per validation.
std::string repeatedTo(const std::string& unit, std::size_t bytes) {
    std::string result;
    if (unit.empty())
        return result;
    while (result.size() + unit.size() <= bytes)
        result += unit;
    std::size_t cut = bytes - result.size();
    while (cut > 0 && (static_cast<unsigned char>(unit[cut]) & 0xC0) == 0x80)
        --cut;
    return result + unit.substr(0, cut);
}

void validateDensePair(benchmark::State& state, const std::string& input) {
    constexpr std::size_t pairBytes = 48'000;
    const auto choice = static_cast<unsigned char>(input[0]);
    const std::string unit = text::repairedUtf8(std::string_view(input).substr(1));
    const std::string source = repeatedTo(unit, pairBytes);
    std::string output = source;
    if (choice & 1)
        output = repeatedTo("so " + unit, pairBytes);
    else if (choice & 2)
        output = unit;
    const auto levels = allCases<CleanupLevel>();
    const CleanupLevel level = levels[(choice >> 2) % levels.size()];
    const auto both = [&] {
        benchmark::DoNotOptimize(OutputValidator::validateCleanup(source, output, level));
        benchmark::DoNotOptimize(OutputValidator::validateCleanup(output, source, level));
    };
    both();
    const double start = bench::threadSeconds();
    for (auto _ : state)
        both();
    const double perPair =
        (bench::threadSeconds() - start) / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
    state.counters["ms_per_validation"] = perPair * 1000 / 2;
}

void registerDensePairs() {
    std::vector<std::filesystem::path> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(TOLVANE_DENSE_SEEDS))
        seeds.push_back(entry.path());
    std::sort(seeds.begin(), seeds.end());
    for (const auto& path : seeds) {
        std::ifstream file(path, std::ios::binary);
        std::string input{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (input.size() < 2)
            continue;
        benchmark::RegisterBenchmark(("validateCleanup/dense48k/" + path.stem().string()).c_str(),
                                     [input](benchmark::State& state) { validateDensePair(state, input); })
            ->Unit(benchmark::kMillisecond);
    }
}

void registerBySize() {
    for (const int words : {50, 500, 5'000}) {
        benchmark::RegisterBenchmark("icuRegexPass", icuRegexPass)->Arg(words)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("validateCleanup/high", validateCleanupHigh)
            ->Arg(words)
            ->Unit(benchmark::kMicrosecond);
    }
    // Without punctuation (the argument is the negated size): every marker's clause is the text.
    for (const int words : {5'000, 8'000}) {
        benchmark::RegisterBenchmark("icuRegexPass/unpunctuated", icuRegexPass)
            ->Arg(-words)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("validateCleanup/high/unpunctuated", validateCleanupHigh)
            ->Arg(-words)
            ->Unit(benchmark::kMicrosecond);
    }
}

} // namespace

int main(int argc, char** argv) {
    keepFreedMemoryForReuse();
    registerBySize();
    registerDensePairs();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
