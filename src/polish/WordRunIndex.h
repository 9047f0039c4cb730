#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <unicode/unistr.h>

namespace tolvane::validator {

// Where each maximal run of letters and numbers of a text begins, keyed by its case fold: the only
// places where a pattern guarded by "(?<![\p{L}\p{N}])" that opens on a letter or digit can begin,
// and (by the opening word's fold) the only places where one opening on a given word can.
//
// The validator runs a hundred and more such patterns over every text; trying each only where its
// first word stands, with Regex's *StartingAt operations, finds exactly what a scan of the whole
// text finds. The index is a filter and never decides: the runs are keyed by a hash, so a
// collision costs one more try of the pattern, never a match it would not make.
class WordRunIndex {
public:
    explicit WordRunIndex(const icu::UnicodeString& text);

    // The key of a word as the index folds it (full case folding, as "(?i)" compares).
    static std::uint64_t keyOf(std::u16string_view foldedWord);
    // The key of a phrase's opening word (its leading ASCII letters and digits, case-folded), or
    // none when the phrase opens on anything else.
    static std::optional<std::uint64_t> openingKey(std::string_view phrase);

    // The ascending starts of the runs whose fold has this key.
    std::vector<int32_t> startsOf(std::uint64_t key) const;
    // visit(start) for each of startsOf(key), in the same order, without building the list.
    template <typename Visit> void forEachStartOf(std::uint64_t key, Visit visit) const {
        for (int32_t run = buckets_[key & (buckets_.size() - 1)]; run >= 0;
             run = next_[static_cast<std::size_t>(run)])
            if (runs_[static_cast<std::size_t>(run)].first == key)
                visit(runs_[static_cast<std::size_t>(run)].second);
    }
    // The ascending starts of the runs whose fold has any of these keys.
    std::vector<int32_t> startsOfAny(const std::vector<std::uint64_t>& keys) const;

private:
    // (key, start) in text order, chained by key into buckets: building costs one pass, and each
    // chain is walked in text order.
    std::vector<std::pair<std::uint64_t, int32_t>> runs_;
    std::vector<int32_t> buckets_; // the first run of each bucket, or -1
    std::vector<int32_t> next_;    // the next run of the same bucket, or -1
};

} // namespace tolvane::validator
