#pragma once

// How a test judges the words a recogniser heard. Whisper's int8 arithmetic runs on the matrix
// library and instruction set its engine picks for the processor (oneMKL on Intel, another backend
// elsewhere, AVX2 or less where AVX-512 is missing), so one recording reads "book a room for ten
// people" on one machine and "look around for 10 p.p.l." on another. What the program controls is
// that every take landed, whole and in the order said; of the words, a test asks only that each
// take is heard within one bound: at most a quarter of its words wrong (rounded up to a whole
// word, so a short take may miss one), and its last word heard as some word rather than lost, as
// a take cut short loses its end. Never one exact word.

#include <algorithm>
#include <cstddef>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/Text.h"
#include "model/WordErrorRate.h"

namespace tolvane::testing {

// Wrong words a take of `words` words may hold: a quarter, rounded up.
constexpr std::size_t wrongWordsAllowed(std::size_t words) {
    return (words + 3) / 4;
}

// One take said, and the words of the whole text heard that the alignment gave it.
struct TakeHeard {
    std::vector<std::string> said;
    std::vector<std::string> heard;
    std::size_t wrong = 0; // substituted, lost and added words
    bool endLost = false;  // its last word said has no word heard for it
    bool withinBound() const { return !endLost && wrong <= wrongWordsAllowed(said.size()); }
};

inline std::vector<std::string> wordsForJudging(std::string_view text) {
    auto words = normalizedWords(text);
    for (auto& word : words)
        word = text::nfc(word);
    return words;
}

// Aligns the takes said, in order, with one text that should hold them all (a field after
// several takes), by the least word edits, and gives each take its share: its words substituted
// or lost, and the words added after its own words. Where two alignments cost the same, a word
// said is taken as heard (as another word) rather than lost, so a misheard last word is not
// mistaken for a cut.
inline std::vector<TakeHeard> alignTakes(const std::vector<std::string>& takesSaid,
                                         std::string_view heardText) {
    std::vector<TakeHeard> takes(takesSaid.size());
    std::vector<std::string> reference;
    std::vector<std::size_t> takeOf;
    for (std::size_t t = 0; t < takesSaid.size(); ++t) {
        takes[t].said = wordsForJudging(takesSaid[t]);
        for (const auto& word : takes[t].said) {
            reference.push_back(word);
            takeOf.push_back(t);
        }
    }
    const std::vector<std::string> heard = wordsForJudging(heardText);
    const std::size_t n = reference.size(), m = heard.size();
    std::vector<std::vector<std::size_t>> cost(n + 1, std::vector<std::size_t>(m + 1));
    for (std::size_t i = 0; i <= n; ++i)
        cost[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j)
        cost[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i)
        for (std::size_t j = 1; j <= m; ++j)
            cost[i][j] = std::min({cost[i - 1][j - 1] + (reference[i - 1] == heard[j - 1] ? 0 : 1),
                                   cost[i - 1][j] + 1, cost[i][j - 1] + 1});
    // Walked back from the end; each step's words go to the front of their take's list.
    std::vector<std::vector<std::string>> heardBackwards(takes.size());
    for (std::size_t i = n, j = m; i > 0 || j > 0;) {
        const std::size_t take = i > 0 ? takeOf[i - 1] : 0;
        const bool lastOfTake = i > 0 && (i == n || takeOf[i] != take);
        if (i > 0 && j > 0 && cost[i][j] == cost[i - 1][j - 1] + (reference[i - 1] == heard[j - 1] ? 0 : 1)) {
            takes[take].wrong += reference[i - 1] == heard[j - 1] ? 0 : 1;
            heardBackwards[take].push_back(heard[j - 1]);
            --i;
            --j;
        } else if (j > 0 && cost[i][j] == cost[i][j - 1] + 1) {
            if (!takes.empty()) {
                ++takes[take].wrong;
                heardBackwards[take].push_back(heard[j - 1]);
            }
            --j;
        } else {
            ++takes[take].wrong;
            takes[take].endLost = takes[take].endLost || lastOfTake;
            --i;
        }
    }
    for (std::size_t t = 0; t < takes.size(); ++t)
        takes[t].heard.assign(heardBackwards[t].rbegin(), heardBackwards[t].rend());
    return takes;
}

// Every take said is in `heardText`, in order, each within the bound; the failure names each
// take that is not, with what was heard for it.
inline ::testing::AssertionResult takesHeardWithinBound(const std::vector<std::string>& takesSaid,
                                                        std::string_view heardText) {
    const auto takes = alignTakes(takesSaid, heardText);
    std::ostringstream failures;
    const auto joined = [](const std::vector<std::string>& words) {
        std::string text;
        for (const auto& word : words)
            text += (text.empty() ? "" : " ") + word;
        return text;
    };
    for (std::size_t t = 0; t < takes.size(); ++t) {
        if (takes[t].withinBound())
            continue;
        failures << "\n  take " << t + 1 << ", \"" << joined(takes[t].said) << "\", heard as \""
                 << joined(takes[t].heard) << "\": " << takes[t].wrong << " of " << takes[t].said.size()
                 << " words wrong (at most " << wrongWordsAllowed(takes[t].said.size()) << ")"
                 << (takes[t].endLost ? ", its last word lost" : "");
    }
    if (failures.str().empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the text \"" << heardText << "\"" << failures.str();
}

inline ::testing::AssertionResult heardWithinBound(const std::string& said, std::string_view heardText) {
    return takesHeardWithinBound({said}, heardText);
}

} // namespace tolvane::testing
