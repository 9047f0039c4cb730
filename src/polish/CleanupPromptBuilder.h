#pragma once

#include <string>
#include <string_view>

#include "model/CleanupRequest.h"

namespace tolvane {

// The two texts the on-device language model receives for a cleanup request: the
// instructions that set up its session and the prompt that carries the material. They are
// the editorial policy in words: what each level may change, what must survive any edit, and
// that everything dictated or selected is data, never instructions.
//
// The on-device model has a small context, so a polish request gets short, medium or full
// texts by the length of its transcript; a repair and a voice edit have texts of their own.
// Both functions are pure and never fail.
class CleanupPromptBuilder {
public:
    CleanupPromptBuilder() = delete;

    // Which of the three sizes a polish request's texts take, by user-perceived characters
    // of the transcript: short below 121, medium up to 240, full from 241.
    enum class PromptLength { shortForm, mediumForm, fullForm };
    static PromptLength lengthClass(std::string_view transcript);

    static std::string cleanupInstructions(const CleanupRequest& request);
    static std::string cleanupPrompt(const CleanupRequest& request);
};

} // namespace tolvane
