// Audio of dictations that could not be finished, sealed with the recovery key and kept
// for 24 hours from the recording's start beside a history row that says it waits for a retry.
#include <chrono>
#include <algorithm>
#include <cmath>

#include "storage/InvalidRecoveryAudioError.h"
#include "storage/RecoveryCommitError.h"
#include "storage/StoreCore.h"

namespace tolvane {

namespace {

constexpr std::chrono::seconds recoveryLifetime = HistoryStore::recoveryAudioLifetime;
constexpr std::string_view deterministicCleanupModelID = "deterministic.local";

// One row per session. Saving a session again replaces the audio, model and duration but keeps the
// row's id, tries and spent models, as the update does not name them. MIN means a second save can
// never extend the lifetime: with an expiry of 10:00 stored and 10:05 offered, 10:00 stays.
constexpr std::string_view upsertRecoverySql =
    "INSERT INTO recovery_audio (\n"
    "    id, session_id, created_at, expires_at, model_id, duration, ciphertext\n"
    ") VALUES (?, ?, ?, ?, ?, ?, ?)\n"
    "ON CONFLICT(session_id) DO UPDATE SET\n"
    "    created_at = MIN(recovery_audio.created_at, excluded.created_at),\n"
    "    expires_at = MIN(recovery_audio.expires_at, excluded.expires_at),\n"
    "    model_id = excluded.model_id,\n"
    "    duration = excluded.duration,\n"
    "    ciphertext = excluded.ciphertext";
constexpr std::string_view markWaitingSql = "UPDATE dictations SET recoverability_state = ? WHERE id = ?";
// Soonest to expire comes first. The ciphertext is left out, so listing needs neither the key nor
// the audio in memory.
constexpr std::string_view listRecoverySql =
    "SELECT id, session_id, created_at, expires_at, model_id, duration, tries, next_try_at, spent_model_ids\n"
    "FROM recovery_audio\n"
    "ORDER BY expires_at ASC";
constexpr std::string_view recoveryAudioSql = "SELECT ciphertext FROM recovery_audio WHERE id = ?";
// The number of rows deleted is the answer: 1 means the audio was still there, belonged to this
// session and had not expired. At the exact moment of expiry the row falls to the sweep, which
// uses <= where this uses >.
constexpr std::string_view commitSql = "DELETE FROM recovery_audio\n"
                                       "WHERE id = ? AND session_id = ? AND expires_at > ?";
// The cost is written only while live audio for the same dictation exists, so a late attempt
// cannot change a row that has expired or been committed.
constexpr std::string_view attemptCostSql = "UPDATE dictations\n"
                                            "SET provider_trace = ?, estimated_cost = ?\n"
                                            "WHERE id = ?\n"
                                            "  AND EXISTS (\n"
                                            "      SELECT 1 FROM recovery_audio\n"
                                            "      WHERE id = ? AND session_id = ? AND expires_at > ?\n"
                                            "  )";
// The count goes up inside the statement, so no earlier read of tries can be written back over a
// newer one.
constexpr std::string_view recordTrySql = "UPDATE recovery_audio\n"
                                          "SET tries = tries + 1, next_try_at = ?, spent_model_ids = ?\n"
                                          "WHERE id = ?";
// Finds its dictations through the audio rows, so it must run before those are deleted. The check
// on the current state leaves alone a dictation that no longer waits for a retry.
constexpr std::string_view expireHistorySql =
    "UPDATE dictations\n"
    "SET recoverability_state = ?\n"
    "WHERE recoverability_state = ?\n"
    "  AND id IN (\n"
    "    SELECT session_id FROM recovery_audio WHERE expires_at <= ?\n"
    "  )";
constexpr std::string_view expireAudioSql = "DELETE FROM recovery_audio WHERE expires_at <= ?";
constexpr std::string_view discardHistorySql = "UPDATE dictations\n"
                                               "SET recoverability_state = ?\n"
                                               "WHERE recoverability_state = ?\n"
                                               "  AND id IN (SELECT session_id FROM recovery_audio)";
constexpr std::string_view discardAudioSql = "DELETE FROM recovery_audio";

// Model identifiers hold no line breaks, so a line apiece keeps the column plain text.
std::string joinedLines(const std::vector<std::string>& lines) {
    std::string joined;
    for (const auto& line : lines) {
        // Such an identifier could not come back from splitLines as it went in, so it is dropped.
        // The list a, empty, b becomes a and b on two lines.
        if (line.empty() || line.find('\n') != std::string::npos)
            continue;
        joined += (joined.empty() ? "" : "\n") + line;
    }
    return joined;
}

std::vector<std::string> splitLines(const std::string& joined) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < joined.size()) {
        // Without a further line break find returns npos, and min turns that into the end of the
        // text. For "a\n\nb" the loop takes a, passes over the empty line, takes b, and then start
        // lies beyond the end and stops it.
        const std::size_t end = std::min(joined.find('\n', start), joined.size());
        if (end > start)
            lines.push_back(joined.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool isMoment(double secondsSince1970) {
    return isRepresentableSecondsSince1970(secondsSince1970);
}

// Price per audio hour × hours, whatever the model's billing basis; nothing for a model the
// catalogue does not know or does not price.
Decimal recordingCost(const std::optional<SpeechModelDescriptor>& model, double durationSeconds) {
    if (!model || !model->pricePerAudioHourUSD)
        return Decimal(0);
    // NaN needs its own check because std::max would hand it back unchanged: a comparison with NaN
    // is false. Negative lengths become 0.
    const double seconds = std::isnan(durationSeconds) ? 0.0 : std::max(durationSeconds, 0.0);
    // With a price of 0.40 per hour, 90 seconds are 0.025 hours and cost 0.01. A length that has
    // no decimal form costs 0 and does not fail the save.
    const auto hours = Decimal::fromDouble(seconds / 3600.0);
    return hours ? *model->pricePerAudioHourUSD * *hours : Decimal(0);
}

// Builds the history row for a recording that has no text. It takes the session's id, which is how
// the audio row and the dictation find each other in the statements above.
DictationResult failedDictation(const CapturedAudioSession& session, const std::string& speechModelID,
                                double durationSeconds, Decimal cost) {
    DictationResult result;
    result.id = session.id;
    result.createdAt = session.startedAt;
    result.timings = StageTimings::forThisProcess();
    result.timings.recordWordCounts("", "");
    result.estimatedCostUSD = cost;
    result.insertionOutcome = InsertionOutcome::notAttempted;
    result.recoverabilityState = RecoverabilityState::audioEncryptedForRetry;
    result.audioDurationSeconds = durationSeconds;
    result.speechModelID = speechModelID;
    result.cleanupModelID = std::string(deterministicCleanupModelID);
    result.cleanupLevel = CleanupLevel::none;
    result.cleanupOutcome = CleanupOutcome::notRequested;
    result.operation = DictationOperation::dictation;
    return result;
}

} // namespace

// Checks, seals and encodes first and writes last, so a refused recording or a failed sealing
// leaves no trace. Audio, history row and state then go in as one write.
void StoreCore::saveRecoverableFailure(const CapturedAudioSession& session, const std::string& speechModelID,
                                       const SpeechModelCatalogue& catalogue) {
    const QByteArray pcm = session.concatenatedPCM();
    // Restoring refuses such audio, so keeping it would only promise a retry that cannot happen.
    if (pcm.isEmpty() || pcm.size() % 2 != 0)
        throw InvalidRecoveryAudioError();
    const auto sealedAudio = vault_.seal(std::span(reinterpret_cast<const std::uint8_t*>(pcm.constData()),
                                                   static_cast<std::size_t>(pcm.size())),
                                         CryptoVault::KeyPurpose::recoveryAudio);
    // Counted from the start of the recording and not from this call, so a late save has less time
    // left.
    const Date expiresAt = session.startedAt + std::chrono::duration_cast<Date::duration>(recoveryLifetime);
    const double duration = session.capturedDurationSeconds();
    // The catalogue may be an empty function; the model is then unknown and the cost 0.
    const auto model = catalogue ? catalogue(speechModelID) : std::nullopt;
    const auto history = failedDictation(session, speechModelID, duration, recordingCost(model, duration));
    const auto encoded = encodeDictation(history);

    write([&](WriteTransaction& transaction) {
        transaction.execute(upsertRecoverySql, Uuid::random(), session.id, session.startedAt, expiresAt,
                            speechModelID, duration, sealedAudio);
        // A row the controller already wrote for this session keeps its texts.
        insertDictationIfAbsent(transaction, history, encoded);
        // The insert above does nothing when the row exists, so the state has to be set separately
        // for a dictation that was already written.
        transaction.execute(markWaitingSql, RecoverabilityState::audioEncryptedForRetry, session.id);
    });
}

// Expired recordings are listed too until the sweep removes them, so a caller has to look at
// expiresAt itself.
std::vector<RecoveryAudioItem> StoreCore::recoveryAudioItems() {
    return read([](ReadTransaction& transaction) {
        std::vector<RecoveryAudioItem> items;
        auto statement = transaction.query(listRecoverySql);
        while (statement.next()) {
            // A damaged row is left out quietly; the sweep still removes it once it expires.
            try {
                auto id = Uuid::parse(statement.text("id"));
                auto sessionID = Uuid::parse(statement.text("session_id"));
                if (!id || !sessionID)
                    continue;
                const double createdAt = statement.real("created_at");
                const double expiresAt = statement.real("expires_at");
                // Checked before the conversion, which needs a number of seconds that a date can
                // hold.
                if (!isMoment(createdAt) || !isMoment(expiresAt))
                    continue;
                RecoveryAudioItem item{*id, *sessionID, dateFromSecondsSince1970(createdAt),
                                       dateFromSecondsSince1970(expiresAt), statement.text("model_id"),
                                       statement.real("duration")};
                // Clamped while still 64 bits wide, so a huge stored count becomes 1000 and cannot
                // overflow the int.
                item.tries = static_cast<int>(std::clamp<std::int64_t>(statement.integer("tries"), 0, 1000));
                // A damaged time to wait for only makes the recording due now.
                const auto nextTry = statement.optionalReal("next_try_at");
                if (nextTry && isMoment(*nextTry))
                    item.nextTryAt = dateFromSecondsSince1970(*nextTry);
                item.spentModelIDs = splitLines(statement.text("spent_model_ids"));
                items.push_back(std::move(item));
            } catch (const DecodingError&) {
            }
        }
        return items;
    });
}

// Nothing means there is no such row; audio that is there but does not open throws. The vault is
// used only after the read, and expiry is not checked here.
std::optional<Bytes> StoreCore::openRecoveryAudio(const Uuid& recoveryID) {
    auto sealed = read([&](ReadTransaction& transaction) -> std::optional<Bytes> {
        auto statement = transaction.query(recoveryAudioSql, recoveryID);
        if (!statement.next())
            return std::nullopt;
        return statement.blob("ciphertext");
    });
    if (!sealed)
        return std::nullopt;
    return vault_.open(*sealed, CryptoVault::KeyPurpose::recoveryAudio);
}

// The result must carry the session's id, because the delete matches on it. When the audio is gone
// this throws before the dictation is stored.
void StoreCore::commitRecoveredDictation(WriteTransaction& transaction, const Uuid& recoveryID,
                                         const DictationResult& result, Date now,
                                         const EncodedDictation& encoded) {
    // Deleting first makes the audio's removal the commit's condition: a sweep, a sign-out
    // or an earlier commit that got there first leaves nothing to delete.
    if (transaction.execute(commitSql, recoveryID, result.id, now) != 1)
        throw RecoveryCommitError::noLongerPending();
    insertDictation(transaction, result, encoded);
}

// The total replaces the stored cost and is not added to it, so the caller passes the sum of all
// attempts.
void StoreCore::recordRecoveryAttemptCost(WriteTransaction& transaction,
                                          std::span<const std::uint8_t> providerTrace,
                                          const Decimal& totalCost, const Uuid& dictationID,
                                          const Uuid& recoveryID, Date now) {
    // The dictation id is bound twice: once for the row to change, once for the session the audio
    // must belong to.
    const int changed = transaction.execute(attemptCostSql, providerTrace, totalCost.toString(), dictationID,
                                            recoveryID, dictationID, now);
    if (changed != 1)
        throw RecoveryCommitError::noLongerPending();
}

// Changes nothing and reports nothing when the recording has gone. The spent models are replaced
// as a whole, so the caller passes the full list and not just the newest one.
void StoreCore::recordRecoveryTry(WriteTransaction& transaction, const Uuid& recoveryID, const RecoveryTry& tried) {
    transaction.execute(recordTrySql, tried.nextTryAt, joinedLines(tried.spentModelIDs), recoveryID);
}

// Returns how many recordings were deleted, not how many dictations were marked. Both statements
// need the same time, or audio could go while its dictation still promises a retry.
int StoreCore::expireRecoveryAudio(WriteTransaction& transaction, Date now) {
    transaction.execute(expireHistorySql, RecoverabilityState::expired,
                        RecoverabilityState::audioEncryptedForRetry, now);
    return transaction.execute(expireAudioSql, now);
}

// Takes every recording whatever time it has left. As in the sweep, the dictations are marked
// first, while the audio rows that point to them still exist.
void StoreCore::discardAllRecoveryAudio(WriteTransaction& transaction) {
    transaction.execute(discardHistorySql, RecoverabilityState::expired,
                        RecoverabilityState::audioEncryptedForRetry);
    transaction.execute(discardAudioSql);
}

} // namespace tolvane
