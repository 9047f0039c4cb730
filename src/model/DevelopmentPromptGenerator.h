#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "model/DevelopmentTestRun.h"

namespace tolvane {

// The sentences a guided development test asks the user to read aloud: two per
// category, drawn at random from a fixed table.
class DevelopmentPromptGenerator {
public:
    // A uniformly random index in [0, bound); bound is at least 1.
    using RandomIndex = std::function<std::size_t(std::size_t bound)>;

    struct Candidate {
        std::string text;
        std::vector<std::string> keyterms;
        bool operator==(const Candidate&) const = default;
    };

    // The two prompts of one category, each with a fresh random id.
    static std::vector<DevelopmentPrompt> promptsForCategory(DevelopmentPromptCategory category);
    static std::vector<DevelopmentPrompt> promptsForCategory(DevelopmentPromptCategory category,
                                                             const RandomIndex& randomIndex);

    // Shuffles `candidates`, keeps at most two and tops up with the fallback sentence.
    static std::vector<DevelopmentPrompt> promptsFromCandidates(DevelopmentPromptCategory category,
                                                                std::vector<Candidate> candidates,
                                                                const RandomIndex& randomIndex);

    // The fixed table for one category, in table order.
    static const std::vector<Candidate>& candidates(DevelopmentPromptCategory category);
    static const Candidate& fallbackCandidate();

    // Draws from the operating system's random source.
    static std::size_t systemRandomIndex(std::size_t bound);
};

// Ten prompts: two each of everyday, names, numbers, technical and conversational, in that order.
std::vector<DevelopmentPrompt> makeDevelopmentPrompts();

} // namespace tolvane
