#include "polish/SharedReadings.h"

#include <deque>
#include <functional>
#include <unordered_map>

#include "polish/TextNormalization.h"
#include "polish/ValidatorTables.h"

namespace tolvane::validator {

namespace {

struct Readings {
    icu::UnicodeString text; // shares the caller's buffer: ICU counts references
    std::shared_ptr<const std::vector<WordToken>> tokens;
    std::shared_ptr<const WordRunIndex> runs;
    std::shared_ptr<const std::vector<MarkerMatch>> relationshipMatches;
    std::shared_ptr<const TechnicalReplacement> technical;
    std::shared_ptr<const std::vector<WordToken>> properNames;
    std::shared_ptr<const icu::UnicodeString> unframed;
    std::shared_ptr<const icu::UnicodeString> caseFolded;
    std::shared_ptr<const std::string> narrowCaseFolded;
};

// A validation reads about a dozen distinct texts; anything past this many is read afresh, so a
// caller that shares pieces by mistake cannot make the lookups quadratic.
constexpr std::size_t maximumTexts = 48;

// The distinct words whose folds are kept; a validation's texts hold far fewer, and past this
// many a word is folded afresh.
constexpr std::size_t maximumWordFolds = 1 << 16;

// Looked up by std::string_view without making a string of it.
struct WordHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view word) const { return std::hash<std::string_view>{}(word); }
};

} // namespace

// A deque: a reading being made may ask for another text's readings, which must not move the
// entry the first one is filling in.
struct SharedReadings::Store {
    std::deque<Readings> texts;
    std::unordered_map<std::string, std::string, WordHash, std::equal_to<>> wordFolds;
};

namespace {

thread_local SharedReadings::Store* current = nullptr;

} // namespace

SharedReadings::SharedReadings() : store_(std::make_unique<Store>()), outer_(current) {
    current = store_.get();
}

SharedReadings::~SharedReadings() {
    current = outer_;
}

namespace {

Readings* readingsOf(const icu::UnicodeString& text) {
    if (!current)
        return nullptr;
    for (Readings& readings : current->texts)
        if (readings.text == text)
            return &readings;
    if (current->texts.size() >= maximumTexts)
        return nullptr;
    return &current->texts.emplace_back(Readings{text, {}, {}, {}, {}, {}, {}, {}, {}});
}

template <typename T, typename Make>
std::shared_ptr<const T> shared(const icu::UnicodeString& text, std::shared_ptr<const T> Readings::*slot,
                                Make make) {
    Readings* readings = readingsOf(text);
    if (!readings)
        return std::make_shared<const T>(make());
    if (!(readings->*slot))
        readings->*slot = std::make_shared<const T>(make());
    return readings->*slot;
}

} // namespace

std::shared_ptr<const std::vector<WordToken>> sharedWordTokens(const icu::UnicodeString& text) {
    return shared(text, &Readings::tokens, [&] { return wordTokens(text); });
}

std::shared_ptr<const WordRunIndex> sharedWordRunIndex(const icu::UnicodeString& text) {
    return shared(text, &Readings::runs, [&] { return WordRunIndex(text); });
}

std::shared_ptr<const std::vector<MarkerMatch>> sharedRelationshipMatches(const icu::UnicodeString& text) {
    return shared(text, &Readings::relationshipMatches,
                  [&] { return markerMatches(relationshipPhraseLists(), text, *sharedWordRunIndex(text)); });
}

std::shared_ptr<const TechnicalReplacement> sharedTechnicalReplacement(const icu::UnicodeString& text) {
    return shared(text, &Readings::technical, [&] { return replaceTechnicalTokens(text); });
}

std::shared_ptr<const std::vector<WordToken>> sharedProperNames(const icu::UnicodeString& text) {
    return shared(text, &Readings::properNames, [&] { return properNameOccurrences(text); });
}

std::shared_ptr<const icu::UnicodeString> sharedWithoutSpeechFraming(const icu::UnicodeString& text) {
    return shared(text, &Readings::unframed, [&] { return withoutSpeechFraming(text); });
}

std::string sharedWordFold(std::string_view word) {
    if (!current)
        return TextNormalization::comparisonFold(word);
    if (const auto found = current->wordFolds.find(word); found != current->wordFolds.end())
        return found->second;
    std::string folded = TextNormalization::comparisonFold(word);
    if (current->wordFolds.size() < maximumWordFolds)
        current->wordFolds.emplace(std::string(word), folded);
    return folded;
}

std::shared_ptr<const icu::UnicodeString> sharedCaseFolded(const icu::UnicodeString& text) {
    return shared(text, &Readings::caseFolded, [&] {
        icu::UnicodeString folded(text);
        folded.foldCase();
        return folded;
    });
}

std::shared_ptr<const std::string> sharedNarrowCaseFolded(const icu::UnicodeString& text) {
    return shared(text, &Readings::narrowCaseFolded, [&] {
        const auto folded = sharedCaseFolded(text);
        std::string narrow(static_cast<std::size_t>(folded->length()), '\xFF');
        const char16_t* units = folded->getBuffer();
        for (int32_t at = 0; at < folded->length(); ++at)
            if (units[at] < 0x80)
                narrow[static_cast<std::size_t>(at)] = static_cast<char>(units[at]);
        return narrow;
    });
}

} // namespace tolvane::validator
