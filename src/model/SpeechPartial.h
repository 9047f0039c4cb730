#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe/class.hpp>

#include "base/Clock.h"
#include "base/Uuid.h"

namespace tolvane {

// One transcript update from a speech engine. `receivedAt` is a monotonic instant for
// measuring latency; it means nothing outside this process and is never stored.
struct SpeechPartial {
    std::string text{};
    bool isFinal = false;
    ContinuousInstant receivedAt{};
    // The take's samples, from its first, that the decode giving this text heard; where the
    // engine says.
    std::optional<std::int64_t> heardSampleCount{};

    bool operator==(const SpeechPartial&) const = default;
};
BOOST_DESCRIBE_STRUCT(SpeechPartial, (), (text, isFinal, receivedAt, heardSampleCount))

// A pending offer to replace the text the dictation `sessionID` inserted with its Ultra rewrite.
struct UltraPolishOffer {
    Uuid sessionID{};
    std::string text{};
    Date createdAt{};

    bool operator==(const UltraPolishOffer&) const = default;
};
BOOST_DESCRIBE_STRUCT(UltraPolishOffer, (), (sessionID, text, createdAt))

} // namespace tolvane
