/*
 * Supplies guided-test sentences by copying one category's rows from a constant table, shuffling
 * the copy, cutting or padding it to two, and turning each row into a prompt with its own id. The
 * list builder at the end repeats this for the five categories in a fixed order. Randomness enters
 * as a function argument, so a caller can make the order repeatable; the overload without one uses
 * the system source. What calls share is constant, so one call does not affect the next.
 */
#include "model/DevelopmentPromptGenerator.h"

#include <map>
#include <random>
#include <utility>

namespace tolvane {

namespace {

using Candidate = DevelopmentPromptGenerator::Candidate;
using Table = std::map<DevelopmentPromptCategory, std::vector<Candidate>>;

// Each row pairs a sentence with the key terms that end up as the prompt's expected terms. The
// terms are spelled exactly as in the sentence and listed in the order they occur there, so an
// edit to a sentence must be carried over to its list.
const Table& candidateTable() {
    // A function-local static: built once, safely, even under concurrent first calls.
    static const Table table{
        {DevelopmentPromptCategory::everyday,
         {
             {"After lunch, please remind me to call Linnea and review the updated project notes.",
              {"Linnea"}},
             {"Please move the blue notebook beside the window before our afternoon meeting.", {}},
             {"I will finish the first draft tonight and send it for review tomorrow morning.", {}},
         }},
        {DevelopmentPromptCategory::names,
         {
             {"Tamsin uses Tolvane with Claude, ChatGPT, Cursor, and VS Code.",
              {"Tamsin", "Tolvane", "Claude", "ChatGPT", "Cursor", "VS Code"}},
             {"Northstar Studio organized the campaign in Notion before sharing it with Linnea.",
              {"Northstar Studio", "Notion", "Linnea"}},
             {"Parakeet MLX helps Tamsin dictate messages while Claude reviews the final wording.",
              {"Parakeet MLX", "Tamsin", "Claude"}},
         }},
        {DevelopmentPromptCategory::numbers,
         {
             {"The meeting moved to Tuesday, August 12, at 3:45 p.m.", {"August 12", "3:45"}},
             {"The revised estimate is $4,275.50, including a 12 percent contingency.",
              {"$4,275.50", "12 percent"}},
             {"Please order 18 folders, 6 markers, and 2 boxes before Friday.", {"18", "6", "2"}},
         }},
        {DevelopmentPromptCategory::technical,
         {
             {"The API returned a 429 error, so the background task retried after two seconds.",
              {"API", "429"}},
             {"Open the Swift package in Xcode, run the unit tests, and inspect the JSON response.",
              {"Swift", "Xcode", "JSON"}},
             {"The Supabase function validates the user ID before writing encrypted data to PostgreSQL.",
              {"Supabase", "PostgreSQL"}},
         }},
        {DevelopmentPromptCategory::conversational,
         {
             {"Honestly, I think the shorter version sounds clearer, but we can compare both options "
              "tomorrow.",
              {}},
             {"That looks much better now, although I would still make the headline a little smaller.", {}},
             {"Okay, let us try it once more and see whether the result feels natural this time.", {}},
         }},
    };
    return table;
}

} // namespace

const std::vector<Candidate>& DevelopmentPromptGenerator::candidates(DevelopmentPromptCategory category) {
    // The function returns a reference, so the empty answer for a category without a row needs
    // static storage; a plain local would leave the caller with a dangling reference.
    static const std::vector<Candidate> none;
    const auto& table = candidateTable();
    auto it = table.find(category);
    return it == table.end() ? none : it->second;
}

const Candidate& DevelopmentPromptGenerator::fallbackCandidate() {
    static const Candidate fallback{"Please read this sentence exactly as it appears.", {}};
    return fallback;
}

std::size_t DevelopmentPromptGenerator::systemRandomIndex(std::size_t bound) {
    // std::random_device reads the kernel's random source on Linux and needs no lock.
    std::random_device source;
    // The distribution includes both ends, hence the minus one: a bound of 3 draws 0, 1 or 2. A
    // bound of 0 would wrap to the largest size_t, so callers must pass at least 1; the shuffle
    // below passes 2 or more.
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(source);
}

std::vector<DevelopmentPrompt> DevelopmentPromptGenerator::promptsFromCandidates(
    DevelopmentPromptCategory category, std::vector<Candidate> candidates, const RandomIndex& randomIndex) {
    // Fisher–Yates, so every order is equally likely.
    for (std::size_t i = candidates.size(); i > 1; --i) {
        // An out-of-range draw from an injected source leaves the element where it is.
        const std::size_t j = randomIndex(i);
        // With three candidates, the first pass swaps slot 2 with one of slots 0 to 2, and the
        // second swaps slot 1 with slot 0 or itself. Slot 0 is then settled without a draw.
        std::swap(candidates[i - 1], candidates[j < i ? j : i - 1]);
    }
    // Cutting must follow the shuffle. Done first, it would keep the first two rows of the table
    // each time, and the third could never be drawn.
    if (candidates.size() > 2)
        candidates.resize(2);
    // A single candidate gains one fallback, and an empty list becomes the fallback twice. The two
    // copies still become separate prompts, because ids are given out below.
    while (candidates.size() < 2)
        candidates.push_back(fallbackCandidate());

    std::vector<DevelopmentPrompt> prompts;
    prompts.reserve(candidates.size());
    // The strings are moved out of the by-value parameter, so the caller's list, or the static
    // table behind it, keeps its text.
    for (auto& candidate : candidates)
        prompts.push_back(
            {Uuid::random(), category, std::move(candidate.text), std::move(candidate.keyterms)});
    return prompts;
}

std::vector<DevelopmentPrompt>
DevelopmentPromptGenerator::promptsForCategory(DevelopmentPromptCategory category,
                                               const RandomIndex& randomIndex) {
    // The table row comes back as a const reference and is copied into the by-value parameter
    // here, which lets the shuffle reorder and empty it freely.
    return promptsFromCandidates(category, candidates(category), randomIndex);
}

std::vector<DevelopmentPrompt>
DevelopmentPromptGenerator::promptsForCategory(DevelopmentPromptCategory category) {
    return promptsForCategory(category, systemRandomIndex);
}

std::vector<DevelopmentPrompt> makeDevelopmentPrompts() {
    std::vector<DevelopmentPrompt> prompts;
    for (auto category : {DevelopmentPromptCategory::everyday, DevelopmentPromptCategory::names,
                          DevelopmentPromptCategory::numbers, DevelopmentPromptCategory::technical,
                          DevelopmentPromptCategory::conversational}) {
        // Each pass adds exactly two prompts, so the order of this list alone fixes which
        // positions a category takes: everyday gets 0 and 1, names 2 and 3.
        auto some = DevelopmentPromptGenerator::promptsForCategory(category);
        prompts.insert(prompts.end(), std::make_move_iterator(some.begin()),
                       std::make_move_iterator(some.end()));
    }
    return prompts;
}

} // namespace tolvane
