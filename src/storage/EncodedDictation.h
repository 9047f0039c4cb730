#pragma once

#include <boost/describe/class.hpp>

#include "storage/Bytes.h"

namespace tolvane {

// The sealed and serialised columns of one DictationResult. Made before a write opens, so
// a key or encoding failure never leaves a transaction half done; every seal takes a fresh
// nonce, so the same result encodes differently each time.
struct EncodedDictation {
    Bytes rawCiphertext{};   // rawText, sealed with the transcript key
    Bytes finalCiphertext{}; // finalText, sealed the same way
    Bytes providerTrace{};   // JSON array, not sealed
    Bytes timings{};         // JSON object, not sealed

    bool operator==(const EncodedDictation&) const = default;
};
BOOST_DESCRIBE_STRUCT(EncodedDictation, (), (rawCiphertext, finalCiphertext, providerTrace, timings))

} // namespace tolvane
