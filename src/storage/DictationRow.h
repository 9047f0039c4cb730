#pragma once

#include <optional>
#include <string>

#include "storage/Bytes.h"

namespace tolvane {

class SqlStatement;

// The columns of one `dictations` row as fetched, before any text is opened or JSON
// decoded. List reads copy rows out inside their read transaction and decode them after it
// ends, so a long history never holds a read open while it decrypts.
struct DictationRow {
    // Which columns the statement selected: every column, or the summary list that leaves
    // out both texts and the writing profile.
    enum class Columns { all, summary };

    std::string id{};
    double createdAt = 0;
    std::optional<std::string> targetBundleID{};
    std::optional<Bytes> rawCiphertext{};   // absent in summary rows
    std::optional<Bytes> finalCiphertext{}; // absent in summary rows
    Bytes providerTrace{};
    Bytes timings{};
    std::string estimatedCost{};
    std::string insertionOutcome{};
    std::string recoverabilityState{};
    double audioDuration = 0;
    std::string speechModelID{};
    std::string cleanupModelID{};
    std::optional<std::string> cleanupLevel{};
    std::optional<std::string> cleanupOutcome{};
    std::optional<std::string> writingProfileID{};
    std::string operation{};

    bool operator==(const DictationRow&) const = default;

    // Copies the current row of `statement`. A NULL in a required column or a value of the
    // wrong storage kind throws DecodingError: such a row is as unreadable as a bad identifier.
    static DictationRow fetch(const SqlStatement& statement, Columns columns);
};

} // namespace tolvane
