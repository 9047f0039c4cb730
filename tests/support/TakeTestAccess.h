#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dictation/Take.h"

namespace tolvane {

// What tests plant in a take, or read of it, where no road of the program reaches from outside:
// a record built by hand to price, a text already in the field when a sleep comes, a recording
// of nothing, the request a shortcut's overrides made.
struct TakeTestAccess {
    // What the steps note on it, as they would have.
    static TakeRecord& record(Take& take) { return take; }
    static DictationRequest& request(Take& take) { return take.request; }
    static std::optional<CapturedAudioSession>& recording(Take& take) { return take.audio; }
    static void textLanded(Take& take, std::string text, InsertionOutcome outcome) {
        take.initialInsertedText = std::move(text);
        take.initialInsertionOutcome = outcome;
    }

    // Its books, as its engines and polish would have written them.
    static std::string& speechModel(Take& take) { return take.actualSpeechModelID; }
    static std::string& cleanupModel(Take& take) { return take.actualCleanupModelID; }
    static std::optional<double>& audioSeconds(Take& take) { return take.audioDurationSeconds; }
    static StageTimings& timings(Take& take) { return take.timings; }
    static std::vector<DictionaryRule>& dictionaryRules(Take& take) { return take.speculationRules; }
    static std::optional<Decimal>& speechCost(Take& take) { return take.speechCostUSD; }
    static std::optional<Decimal>& cleanupCost(Take& take) { return take.cleanupCostUSD; }
};

} // namespace tolvane
