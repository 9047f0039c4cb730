// Arbitrary bytes as a transcript and a provider's output (split at the first NUL byte, or in
// the middle when there is none), validated at every polish level and for every voice-edit
// intent. Provider output is outside data: the validator must never crash on it, and every
// outcome must be well formed, a rejection with its category and reason, an acceptance with
// neither, and never the category only the dictation pipeline assigns, nor a rejection by the
// patterns' time limit.
//
// The marker phrases are tried only where a run of letters and numbers folds like their opening
// word, and read by hand where text and phrase are plain ASCII; on the same bytes, that must find
// exactly what a scan of the whole text finds. So must the hand-read dotted identifiers (the other
// identifier patterns backtrack too far to be run on fuzzed text).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/Enum.h"
#include "base/Text.h"
#include "polish/IdentifierScan.h"
#include "polish/OutputValidator.h"
#include "polish/ValidatorTables.h"
#include "polish/ValidatorTokens.h"
#include "polish/WordRunIndex.h"

using namespace tolvane;

namespace {

// The patterns' time limit is a last guard: every pattern is linear in its text, so on texts this
// short no validation may reach it, and a verdict it decided would not be the validator's own.
void checkWellFormed(const ValidationOutcome& outcome) {
    const bool consistent = outcome.accepted
                                ? !outcome.category && !outcome.reason && !outcome.detail
                                : outcome.category && outcome.reason && !outcome.reason->empty() &&
                                      *outcome.category != RejectCategory::learnedCorrection;
    if (!consistent || outcome.detail == "time limit")
        std::abort();
}

void checkPhraseFiltering(std::string_view input) {
    using namespace validator;
    static const std::vector<const PhraseList*> lists = [] {
        std::vector<const PhraseList*> all{&negationPhrases(), &hedgeMarkers(), &evaluativeMarkers()};
        for (const PhraseList& family : qualifierFamilies())
            all.push_back(&family);
        for (const PhraseList& family : attributionFamilies())
            all.push_back(&family);
        for (const PhraseList& row : relationshipPhraseLists())
            all.push_back(&row);
        return all;
    }();
    const icu::UnicodeString text = text::toUnicode(input);
    std::vector<Utf16Range> dotted;
    for (const RegexMatch& match : identifierPatterns()[4].findAll(text))
        dotted.push_back(match.range());
    if (dottedIdentifierMatches(text) != dotted)
        std::abort();
    const WordRunIndex runs(text);
    for (const PhraseList* list : lists)
        for (const std::string& phrase : *list)
            if (const PhrasePattern* pattern = cachedPhrase(phrase); pattern && pattern->openingKey) {
                const std::vector<RegexMatch> scanned = pattern->regex.findAll(text);
                if (pattern->regex.findAllStartingAt(text, runs.startsOf(*pattern->openingKey)) != scanned)
                    std::abort();
                // The marker reader compares plain ASCII by hand: it must find what the pattern finds.
                const PhraseList single{phrase};
                const std::vector<MarkerMatch> read = markerMatches(std::span<const PhraseList>(&single, 1), text, runs);
                std::vector<Utf16Range> expected;
                for (const RegexMatch& match : scanned)
                    if (match.range().length > 0)
                        expected.push_back(match.range());
                if (read.size() != expected.size())
                    std::abort();
                for (std::size_t i = 0; i < read.size(); ++i)
                    if (read[i].range != expected[i])
                        std::abort();
            }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t split = input.find('\0');
    std::size_t outputStart = split + 1;
    if (split == std::string_view::npos) {
        split = size / 2;
        outputStart = split;
    }
    const std::string_view source = input.substr(0, split);
    const std::string_view output = input.substr(outputStart);

    checkPhraseFiltering(input);
    for (const CleanupLevel level : allCases<CleanupLevel>())
        checkWellFormed(OutputValidator::validateCleanup(source, output, level));
    for (const VoiceEditIntent intent : allCases<VoiceEditIntent>())
        checkWellFormed(OutputValidator::validateVoiceEdit(source, output, intent));
    return 0;
}
