/*
 * Watches a freshly inserted text for a correction the user types over it, and returns the
 * inserted text paired with the corrected reading. readBackInsertedText polls the input epoch
 * until typing has occurred and then paused, reads the field from the insertion point at several
 * lengths, and lets bestEditedCandidate pick among the readings. If none qualifies, it waits for
 * more typing, until the time limit, a stop request or lost focus ends it.
 */
#include "context/TextInsertionService.h"

#include <algorithm>
#include <cstdlib>

#include "base/Text.h"
#include "base/async/Cancellation.h"
#include "context/ReadBackChoice.h"
#include "context/TextArithmetic.h"
#include "polish/PersonalizationEngine.h"

namespace tolvane {

std::optional<std::pair<std::string, std::string>> bestEditedCandidate(const std::string& expected,
                                                                       const std::vector<std::string>& candidates) {
    const auto n = fieldtext::utf16Length(expected);
    if (expected.empty() || n > kReadBackLimit)
        return std::nullopt;
    struct Kept {
        std::size_t size;
        std::int64_t drift;
        std::size_t characters;
        std::size_t index;
    };
    std::optional<Kept> best;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto& candidate = candidates[i];
        // An identical reading shows no edit, so it says nothing about a correction.
        if (candidate == expected)
            continue;
        const auto suggestion = PersonalizationEngine::deriveSuggestions(expected, candidate);
        if (!suggestion || !PersonalizationEngine::isLearnableCorrection(*suggestion, expected, candidate))
            continue;
        // Size is the longer side of the correction, so replacing 3 characters by 5 counts as 5.
        // Drift is how far the reading's UTF-16 length lies from the inserted one.
        Kept kept{std::max(text::graphemeCount(suggestion->source), text::graphemeCount(suggestion->replacement)),
                  std::abs(fieldtext::utf16Length(candidate) - n), text::graphemeCount(candidate), i};
        // Smallest correction first, then least drift, then most characters. For 10 inserted
        // units, readings of 9 and 11 units both drift by 1, and the one with more characters
        // wins. A full tie keeps the earlier candidate.
        const bool better = !best || kept.size < best->size || (kept.size == best->size && kept.drift < best->drift) ||
                            (kept.size == best->size && kept.drift == best->drift && kept.characters > best->characters);
        if (better)
            best = kept;
    }
    if (!best)
        return std::nullopt;
    return std::make_pair(expected, candidates[best->index]);
}

QCoro::Task<std::optional<std::pair<std::string, std::string>>>
TextInsertionService::readBackInsertedText(InsertionReceipt receipt, std::string text, FocusedTargetRef target,
                                           double timeLimitMilliseconds, std::stop_token token) {
    const auto self = shared_from_this();
    // The inserted range covers the spaces added around the text, so they belong to the comparison
    // too.
    const std::string expected = receipt.boundaryPrefix + text + receipt.boundarySuffix;
    const auto n = fieldtext::utf16Length(expected);
    if (expected.empty() || n > kReadBackLimit || receipt.strategy != InsertionStrategy::accessibility)
        co_return std::nullopt;
    const auto deadline = ports_.clock->now() + std::chrono::microseconds(static_cast<std::int64_t>(timeLimitMilliseconds * 1000));
    auto lastEpoch = receipt.inputEpochAfterInsert;
    // Stays empty until the epoch first moves, so an untouched field is never read.
    std::optional<ContinuousInstant> quietSince;
    for (;;) {
        if (ports_.clock->now() >= deadline)
            co_return std::nullopt;
        // A cancelled sleep is swallowed here because the stop check below turns it into an empty
        // result.
        try {
            co_await ports_.sleeps->sleepFor(std::chrono::milliseconds(100), token);
        } catch (const CancellationError&) {
        }
        if (token.stop_requested() || shutdown_.stop_requested())
            co_return std::nullopt;
        const auto epoch = inputEpochs_->epoch(receipt.processIdentifier);
        if (epoch != lastEpoch) {
            quietSince = ports_.clock->now();
            lastEpoch = epoch;
            continue;
        }
        // With a poll each 100 ms, 650 ms of quiet keeps half-typed words from being taken as
        // corrections.
        if (!quietSince || millisecondsBetween(*quietSince, ports_.clock->now()) < 650)
            continue;
        if (!co_await ports_.reader->isTargetStillFocused(target))
            co_return std::nullopt;
        std::vector<std::string> candidates;
        // The edit may have changed the length, so the end of the text is unknown and several
        // lengths are tried.
        for (const auto length : fieldtext::candidateLengths(n, kReadBackLimit)) {
            // A reading that would cut a surrogate pair is no reading: the port answers absent.
            auto reading = co_await ports_.accessibility->stringForRange(receipt.element,
                                                                            {receipt.insertedRange.location, length});
            if (reading)
                candidates.push_back(std::move(*reading));
        }
        if (auto chosen = bestEditedCandidate(expected, candidates))
            co_return chosen;
        // Without this reset the same unchanged field would be read again at each poll; now new
        // input must come first.
        quietSince.reset();
    }
}

} // namespace tolvane
