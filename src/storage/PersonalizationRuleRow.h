#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/Clock.h"
#include "storage/Bytes.h"

namespace tolvane {

class SqlStatement;

// One row of `personalization_rules` as it came out of the database, before anything is
// opened or checked. Rules are fetched inside the read and opened after it, so the read
// holds its connection no longer than the copy takes.
struct PersonalizationRuleRow {
    // Absent when the column is NULL or not text; such a row is left out like a bad identifier.
    std::optional<std::string> id;
    std::optional<std::string> category;
    // Set when another column could not be read as the kind it must have (NULL where a value
    // is required, text where a number belongs): the rule is unreadable and the text says why.
    std::optional<std::string> readError;

    Bytes sourceCiphertext;
    Bytes replacementCiphertext;
    std::optional<std::string> targetBundleIdentifier;
    bool isEnabled = false;
    double confidence = 0;
    std::int64_t confirmationCount = 0;
    std::int64_t applicationCount = 0;
    Date createdAt;
    Date updatedAt;
    std::optional<Date> lastAppliedAt;
    std::optional<Bytes> contextCiphertext;
    std::string learningOrigin;
    std::int64_t negativeFeedbackCount = 0;
    std::optional<bool> manuallyReviewed;

    // Copies the current row of a "SELECT *" over the table. Never throws for a damaged
    // value: that ends up in `readError` (or as an absent id or category).
    static PersonalizationRuleRow fetch(const SqlStatement& row);
};

} // namespace tolvane
