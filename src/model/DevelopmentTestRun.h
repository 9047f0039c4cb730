#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "base/Clock.h"
#include "base/Decimal.h"
#include "base/Uuid.h"
#include "model/CleanupLevel.h"
#include "model/ModelCalibrationResult.h"
#include "model/WritingStyle.h"

namespace tolvane {

// The engines and settings of one guided development test.
struct DevelopmentTestConfiguration {
    std::string speechModelID;
    std::string cleanupModelID;
    CleanupLevel cleanupLevel{};
    WritingStyle writingStyle{};
    // Whether the prompts' expected key terms are offered to the speech engine as hints.
    bool keytermHintsEnabled = true;

    bool operator==(const DevelopmentTestConfiguration&) const = default;
};
BOOST_DESCRIBE_STRUCT(DevelopmentTestConfiguration, (),
                      (speechModelID, cleanupModelID, cleanupLevel, writingStyle, keytermHintsEnabled))

// The kind of sentence a prompt tests.
enum class DevelopmentPromptCategory { everyday, names, numbers, technical, conversational };
BOOST_DESCRIBE_ENUM(DevelopmentPromptCategory, everyday, names, numbers, technical, conversational)

// One sentence the user reads aloud during a guided test.
struct DevelopmentPrompt {
    Uuid id;
    DevelopmentPromptCategory category{};
    std::string text;
    // Terms the transcript should contain, in the order written; empty for plain sentences.
    std::vector<std::string> expectedKeyterms;

    bool operator==(const DevelopmentPrompt&) const = default;
};
BOOST_DESCRIBE_STRUCT(DevelopmentPrompt, (), (id, category, text, expectedKeyterms))

// One saved guided test. Stored sealed as its JSON form.
struct DevelopmentTestRun {
    Uuid id;
    Date createdAt;
    DevelopmentTestConfiguration configuration;
    std::vector<DevelopmentPrompt> prompts;
    std::vector<ModelCalibrationResult> results;

    bool operator==(const DevelopmentTestRun&) const = default;
};
BOOST_DESCRIBE_STRUCT(DevelopmentTestRun, (), (id, createdAt, configuration, prompts, results))

// Running totals of what guided tests spent.
struct DevelopmentSessionCostLedger {
    // Sum of the costs that had a price.
    Decimal knownSpendUSD;
    double measuredAudioSeconds = 0;
    // Set once some measured work had no price, so the total is known to be a floor.
    bool containsUnpricedSpend = false;

    bool operator==(const DevelopmentSessionCostLedger&) const = default;
};
BOOST_DESCRIBE_STRUCT(DevelopmentSessionCostLedger, (),
                      (knownSpendUSD, measuredAudioSeconds, containsUnpricedSpend))

// Where a guided test stands; `promptIndex` indexes the prompt list. Never stored.
struct DevelopmentCenterStage {
    struct Setup {
        bool operator==(const Setup&) const = default;
    };
    struct Ready {
        std::int64_t promptIndex = 0;
        bool operator==(const Ready&) const = default;
    };
    struct Recording {
        std::int64_t promptIndex = 0;
        bool operator==(const Recording&) const = default;
    };
    struct Processing {
        std::int64_t promptIndex = 0;
        bool operator==(const Processing&) const = default;
    };
    struct Review {
        std::int64_t promptIndex = 0;
        bool operator==(const Review&) const = default;
    };
    // The saved run's identifier.
    struct Completed {
        Uuid runID;
        bool operator==(const Completed&) const = default;
    };
    struct Failed {
        std::string message;
        bool operator==(const Failed&) const = default;
    };

    std::variant<Setup, Ready, Recording, Processing, Review, Completed, Failed> value;

    bool operator==(const DevelopmentCenterStage&) const = default;
};

} // namespace tolvane
