#include "polish/DeterministicCleanupEngine.h"

#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/Text.h"
#include "polish/RuleEngineText.h"

namespace tolvane {

using rule_engine::isCombiningMark;
using rule_engine::isWhiteSpace;
using rule_engine::isWordCharacter;
using rule_engine::trimmed;

namespace {

// Dictionary triggers and learned phrases recur from one dictation to the next, so their
// compiled patterns are kept, keyed by the phrase itself: a dictation looks up hundreds of
// them, and building a pattern only to look it up cost more than the search. When it is full
// the phrase used longest ago makes room, so a user with more phrases than it holds still finds
// the ones their dictations use (clearing it whole made every later call recompile them all).
class PhrasePatternCache {
public:
    // `pattern` gives the phrase's pattern source, or none.
    template <typename PatternOf>
    std::optional<Regex> get(const icu::UnicodeString& phrase, PatternOf pattern) {
        std::u16string key(phrase.getBuffer(), static_cast<std::size_t>(phrase.length()));
        {
            std::lock_guard lock(mutex_);
            if (const auto found = index_.find(key); found != index_.end()) {
                byUse_.splice(byUse_.begin(), byUse_, found->second);
                return found->second->pattern;
            }
        }
        // Compiled outside the lock: two threads may both compile a new phrase, which is harmless.
        std::optional<Regex> result;
        if (const std::optional<icu::UnicodeString> source = pattern(phrase)) {
            Regex compiled(*source);
            if (compiled.isValid())
                result = std::move(compiled);
        }
        std::lock_guard lock(mutex_);
        if (index_.contains(key))
            return result;
        if (byUse_.size() >= maximumEntries) {
            index_.erase(byUse_.back().phrase);
            byUse_.pop_back();
        }
        byUse_.push_front({key, result});
        index_.emplace(std::move(key), byUse_.begin());
        return result;
    }

private:
    struct Entry {
        std::u16string phrase;
        std::optional<Regex> pattern;
    };
    static constexpr std::size_t maximumEntries = 4096;
    std::mutex mutex_;
    std::list<Entry> byUse_; // most recently used first
    std::unordered_map<std::u16string, std::list<Entry>::iterator> index_;
};

PhrasePatternCache& phrasePatterns() {
    static PhrasePatternCache cache;
    return cache;
}

std::optional<icu::UnicodeString> exactPhrasePattern(const icu::UnicodeString& phrase) {
    const icu::UnicodeString words = trimmed(phrase);
    if (words.isEmpty())
        return std::nullopt;
    icu::UnicodeString joined;
    int32_t at = 0;
    while (at < words.length()) {
        int32_t end = at;
        while (end < words.length() && !isWhiteSpace(words.char32At(end)))
            end = words.moveIndex32(end, 1);
        if (end > at) {
            if (!joined.isEmpty())
                joined.append(u"\\s+");
            joined.append(Regex::escaped(icu::UnicodeString(words, at, end - at)));
        }
        at = end;
        while (at < words.length() && isWhiteSpace(words.char32At(at)))
            at = words.moveIndex32(at, 1);
    }
    // Only the words ignore case: under (?i) ICU closes each property set over case when
    // compiling, which took milliseconds per pattern, and all it added to letters and numbers
    // was U+0345, a combining mark and no letter.
    // A combining mark after the last letter still belongs to that word: without \p{M} a
    // rule for "cafe" would match the letters of a decomposed "café" and strand its accent
    // on the replacement's last letter.
    icu::UnicodeString pattern(u"(?<![\\p{L}\\p{N}])(?i:");
    pattern.append(joined).append(u")(?![\\p{L}\\p{M}\\p{N}])");
    return pattern;
}

} // namespace

std::string DeterministicCleanupEngine::rulePrePass(std::string_view transcript, CleanupLevel level,
                                                    const std::vector<DictionaryRule>& dictionaryRules,
                                                    const std::vector<SnippetRule>& snippetRules) {
    return text::toUtf8(rulePrePass(text::toUnicode(transcript), level, dictionaryRules, snippetRules));
}

icu::UnicodeString DeterministicCleanupEngine::rulePrePass(const icu::UnicodeString& transcript,
                                                           CleanupLevel level,
                                                           const std::vector<DictionaryRule>& dictionaryRules,
                                                           const std::vector<SnippetRule>& snippetRules) {
    using rule_engine::withinTimeLimit;
    icu::UnicodeString text = withinTimeLimit("spoken-command", trimmed(transcript), [](const auto& t) {
        return applySpokenCommands(t);
    });
    if (level != CleanupLevel::none) {
        // Filler removal guards each of its own steps.
        text = withinTimeLimit("punctuation", removeSpeechFillers(text),
                               [](const auto& t) { return repairPunctuationSpacing(t); });
    }
    return withinTimeLimit("dictionary", trimmed(text), [&](const auto& t) {
        return applyExactReplacements(t, dictionaryRules, snippetRules);
    });
}

std::optional<Regex> DeterministicCleanupEngine::exactPhraseRegex(std::string_view phrase) {
    return exactPhraseRegex(text::toUnicode(phrase));
}

std::optional<Regex> DeterministicCleanupEngine::exactPhraseRegex(const icu::UnicodeString& phrase) {
    return phrasePatterns().get(phrase, exactPhrasePattern);
}

std::vector<std::string> DeterministicCleanupEngine::wordTokens(std::string_view text) {
    std::vector<std::string> result;
    for (const auto& token : wordTokens(text::toUnicode(text)))
        result.push_back(text::toUtf8(token));
    return result;
}

std::vector<icu::UnicodeString> DeterministicCleanupEngine::wordTokens(const icu::UnicodeString& text) {
    std::vector<icu::UnicodeString> tokens;
    int32_t start = -1;
    for (int32_t at = 0; at < text.length();) {
        const UChar32 c = text.char32At(at);
        // A combining mark belongs to the character before it, so it extends a word it follows.
        const bool inWord = isWordCharacter(c) || (start >= 0 && isCombiningMark(c));
        if (inWord && start < 0)
            start = at;
        if (!inWord && start >= 0) {
            tokens.emplace_back(text, start, at - start);
            start = -1;
        }
        at += U16_LENGTH(c);
    }
    if (start >= 0)
        tokens.emplace_back(text, start, text.length() - start);
    return tokens;
}

} // namespace tolvane
