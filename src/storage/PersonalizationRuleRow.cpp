/*
 * Copies one database row into a plain struct, turning decoding errors into data so that one
 * damaged row need not end a read of many.
 */
#include "storage/PersonalizationRuleRow.h"

#include "base/Error.h"
#include "storage/SqlStatement.h"

namespace tolvane {

namespace {

// NULL and a value of the wrong kind both come back as nullopt, so the caller cannot tell them
// apart.
std::optional<std::string> textOrNone(const SqlStatement& row, const char* column) {
    try {
        return row.optionalText(column);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

} // namespace

PersonalizationRuleRow PersonalizationRuleRow::fetch(const SqlStatement& row) {
    PersonalizationRuleRow fetched;
    fetched.id = textOrNone(row, "id");
    fetched.category = textOrNone(row, "category");
    // The first column that fails ends the copy, and the fields after it keep their defaults: text
    // in confidence leaves both counts at 0. Check readError before using these fields. The id and
    // category are read earlier, so they survive.
    try {
        fetched.sourceCiphertext = row.blob("source_ciphertext");
        fetched.replacementCiphertext = row.blob("replacement_ciphertext");
        fetched.contextCiphertext = row.optionalBlob("context_ciphertext");
        fetched.lastAppliedAt = row.optionalDate("last_applied_at");
        fetched.targetBundleIdentifier = row.optionalText("target_bundle_id");
        fetched.isEnabled = row.boolean("is_enabled");
        fetched.confidence = row.real("confidence");
        fetched.confirmationCount = row.integer("confirmation_count");
        fetched.applicationCount = row.integer("application_count");
        fetched.createdAt = row.date("created_at");
        fetched.updatedAt = row.date("updated_at");
        fetched.learningOrigin = row.optionalText("learning_origin").value_or("");
        fetched.negativeFeedbackCount = row.integer("negative_feedback_count");
        fetched.manuallyReviewed = row.optionalBoolean("manually_reviewed");
    } catch (const DecodingError& error) {
        fetched.readError = error.userMessage();
    }
    return fetched;
}

} // namespace tolvane
