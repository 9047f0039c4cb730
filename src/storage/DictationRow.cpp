/*
 * Copies the current row of a statement, column by column and by name, into a struct that owns its
 * values, so nothing in the result depends on the statement afterwards.
 */
#include "storage/DictationRow.h"

#include "storage/SqlStatement.h"

namespace tolvane {

DictationRow DictationRow::fetch(const SqlStatement& statement, Columns columns) {
    DictationRow row;
    row.id = statement.text("id");
    row.createdAt = statement.real("created_at");
    row.targetBundleID = statement.optionalText("target_bundle_id");
    // A summary statement does not select these columns, so they are not asked for; the optionals
    // then stay empty, which differs from a fetched blob of zero length.
    if (columns == Columns::all) {
        row.rawCiphertext = statement.blob("raw_ciphertext");
        row.finalCiphertext = statement.blob("final_ciphertext");
    }
    row.providerTrace = statement.blob("provider_trace");
    row.timings = statement.blob("timings");
    row.estimatedCost = statement.text("estimated_cost");
    row.insertionOutcome = statement.text("insertion_outcome");
    row.recoverabilityState = statement.text("recoverability_state");
    row.audioDuration = statement.real("audio_duration");
    row.speechModelID = statement.text("speech_model_id");
    row.cleanupModelID = statement.text("cleanup_model_id");
    row.cleanupLevel = statement.optionalText("cleanup_level");
    row.cleanupOutcome = statement.optionalText("cleanup_outcome");
    // This column may also be NULL, so an empty value alone does not tell "no profile" from "not
    // fetched".
    if (columns == Columns::all)
        row.writingProfileID = statement.optionalText("writing_profile_id");
    row.operation = statement.text("operation");
    return row;
}

} // namespace tolvane
