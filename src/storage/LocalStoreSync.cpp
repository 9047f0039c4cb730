/*
 * Tracks which library items still have to be sent to the server and turns them into mutations.
 * Each item has a record whose state moves between pending, synced, rejected and local-only; an
 * edit and its pending mark are saved in one write. Preparation ties the store to one account,
 * gives it a device id and adds missing records, and it has to come before pending mutations are
 * asked for. Each mutation carries the item's local time, so that a refusal can be matched with
 * the version it was meant for.
 */
#include <algorithm>
#include <chrono>
#include <limits>
#include <variant>

#include "base/Text.h"
#include "storage/LibrarySyncPreparationError.h"
#include "storage/LibrarySyncTables.h"
#include "storage/StorageError.h"
#include "storage/StoreCore.h"
#include "storage/StoreInternals.h"

namespace tolvane {

using storeinternal::raisedRevision;
using storeinternal::stampFrom;
using storeinternal::storedProfilePayloads;

namespace {

constexpr std::size_t rejectionMessageLimit = 500;

// One pending record as it will be pushed.
struct PendingRecord {
    LibraryEntityType entityType;
    Uuid id;
    // Stays 0 for a record created here, as both statements that insert records below write 0.
    std::int64_t serverRevision = 0;
    std::optional<Uuid> workspaceID;
    LibraryScope scope = LibraryScope::personal;
    bool deleted = false;
    LibraryEntityPayload payload;
    // The item's own updated_at as the raw stored number, because a refusal is later compared with
    // it for exact equality.
    double localUpdatedAt = 0;
};

// A pending writing profile that cannot be opened on this machine.
struct UnreadableStyle {
    Uuid id;
};

using ReadResult = std::variant<PendingRecord, UnreadableStyle>;

// What is needed from a sync record once the query that found it has been closed.
struct RecordRow {
    librarysync::RecordIdentity identity;
    std::int64_t serverRevision = 0;
    std::optional<Uuid> workspaceID;
};

std::optional<RecordRow> pendingRecordRow(const SqlStatement& rows) {
    try {
        const auto identity = librarysync::recordIdentity(rows.text("entity_type"), rows.text("entity_id"));
        // Covers a type or id that is not recognised; such a record is passed over like a damaged
        // one.
        if (!identity)
            return std::nullopt;
        std::optional<Uuid> workspace;
        if (const auto text = rows.optionalText("workspace_id"))
            workspace = Uuid::parse(*text);
        return RecordRow{*identity, rows.integer("server_revision"), workspace};
    } catch (const DecodingError&) {
        // A damaged record stays pending and counted; it is simply never sent.
        return std::nullopt;
    }
}

// A dictionary entry or snippet row as a pending record; none when the row is missing or damaged.
std::optional<PendingRecord> plainItemRecord(ReadTransaction& transaction, const RecordRow& record) {
    // Writing profiles must not come here: anything that is not a dictionary entry is looked up as
    // a snippet. The caller sorts them out first.
    const bool isEntry = record.identity.type == LibraryEntityType::dictionaryEntry;
    // Deleted rows are not filtered out, since a removal has to be sent as well; it goes out with
    // the deleted flag set.
    auto item = transaction.query(isEntry ? "SELECT * FROM dictionary_entries WHERE id = ?"
                                          : "SELECT * FROM snippets WHERE id = ?",
                                  record.identity.id);
    if (!item.next())
        return std::nullopt;
    try {
        const auto scope = enumFromRaw<LibraryScope>(item.text("scope"));
        if (!scope)
            return std::nullopt;
        LibraryEntityPayload payload;
        payload.trigger = item.text("trigger");
        if (isEntry)
            payload.replacement = item.text("replacement");
        else
            payload.content = item.text("content");
        return PendingRecord{record.identity.type,
                             record.identity.id,
                             record.serverRevision,
                             record.workspaceID,
                             *scope,
                             !item.isNull("deleted_at"),
                             std::move(payload),
                             item.real("updated_at")};
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

} // namespace

void StoreCore::markLibraryItemPending(LibraryEntityType type, const Uuid& id) {
    write([&](WriteTransaction& transaction) { markLibraryItemPending(transaction, type, id); });
}

// Meant to run in the transaction that changes the item, so that no edit is saved without being
// queued.
void StoreCore::markLibraryItemPending(WriteTransaction& transaction, LibraryEntityType type,
                                       const Uuid& id) {
    // A new record starts at revision 0. An existing one keeps its revision, owner and workspace
    // and turns pending with its error cleared, so an edited item that was rejected is tried
    // again. The exception is a local-only record whose error is the unavailable shared workspace:
    // it keeps both state and error. Both CASE expressions see the old row, as SQLite works out
    // all new values before it assigns them.
    transaction.execute("INSERT INTO library_sync_records (\n"
                        "    entity_type, entity_id, server_revision, owner_id,\n"
                        "    workspace_id, owned_by_current_user, state,\n"
                        "    last_error, updated_at\n"
                        ") VALUES (?, ?, 0, NULL, NULL, 1, 'pending', NULL, ?)\n"
                        "ON CONFLICT(entity_type, entity_id) DO UPDATE SET\n"
                        "    state = CASE\n"
                        "        WHEN library_sync_records.state = 'local-only'\n"
                        "            AND library_sync_records.last_error = ?\n"
                        "        THEN 'local-only'\n"
                        "        ELSE 'pending'\n"
                        "    END,\n"
                        "    last_error = CASE\n"
                        "        WHEN library_sync_records.state = 'local-only'\n"
                        "            AND library_sync_records.last_error = ?\n"
                        "        THEN library_sync_records.last_error\n"
                        "        ELSE NULL\n"
                        "    END,\n"
                        "    updated_at = excluded.updated_at",
                        type, id, now(), sharedWorkspaceUnavailable, sharedWorkspaceUnavailable);
    // A conflict recorded for this item concerns the version before the edit, so it goes with it.
    transaction.execute("DELETE FROM library_sync_conflicts\n"
                        "WHERE entity_type = ? AND local_entity_id = ?",
                        type, id);
}

// Applies one edit and marks its item as pending in the same write, so either both are stored or
// neither is.
void StoreCore::commitLibraryEdit(const LibraryEdit& edit) {
    // Sealing, and the key a profile's deletion opens its payload with, come before the write.
    std::optional<Bytes> sealedProfile;
    if (const auto* profile = std::get_if<WritingProfile>(&edit.change))
        sealedProfile = sealWritingProfile(*profile);
    else if (edit.entityType() == LibraryEntityType::style)
        loadKeyBeforeWrite();

    // One overload for each kind of change, picked by std::visit. The sealed bytes are present
    // whenever the change holds a profile, as both follow from the same variant, so the
    // dereference in that overload holds.
    struct Apply {
        StoreCore& store;
        WriteTransaction& transaction;
        const std::optional<Bytes>& sealedProfile;

        void operator()(const DictionaryRule& rule) const { saveDictionaryRule(transaction, rule); }
        void operator()(const SnippetRule& snippet) const { saveSnippet(transaction, snippet); }
        void operator()(const WritingProfile& profile) const {
            saveWritingProfile(transaction, profile, *sealedProfile);
        }
        void operator()(const LibraryEdit::Removal& removal) const {
            switch (removal.type) {
            case LibraryEntityType::dictionaryEntry:
                softDeleteDictionaryRule(transaction, removal.id, removal.time);
                break;
            case LibraryEntityType::snippet:
                softDeleteSnippet(transaction, removal.id, removal.time);
                break;
            case LibraryEntityType::style:
                // The only call that needs the store itself, because this deletion opens and seals
                // the payload through the vault.
                store.deleteWritingProfile(transaction, removal.id, removal.time);
                break;
            }
        }
    };
    write([&](WriteTransaction& transaction) {
        std::visit(Apply{*this, transaction, sealedProfile}, edit.change);
        markLibraryItemPending(transaction, edit.entityType(), edit.entityID());
    });
}

// Can be repeated for the same account: the link and the device id are set only when absent. The
// steps are separate writes, so a failure halfway leaves the earlier ones in place.
void StoreCore::prepareLibrarySync(const Uuid& accountID) {
    // Checked before anything is written, so a store linked to another account is left exactly as
    // it was.
    if (const auto linked = preferenceUUID(libraryAccountPreference); linked && *linked != accountID)
        throw LibrarySyncPreparationError::differentAccount();

    loadKeyBeforeWrite();
    // Marks changed profiles only where a sync record exists; those without one get theirs,
    // already pending, from the backfill at the end.
    write([&](WriteTransaction& transaction) { sanitizeStoredWritingProfiles(transaction); });

    if (!preferenceUUID(libraryAccountPreference))
        setPreference(libraryAccountPreference, asBytes(json::encodeToString(accountID, jsonOptions)));
    // Made once and then kept, so later mutations from this store carry the same device id.
    if (!preferenceUUID(libraryDevicePreference))
        setPreference(libraryDevicePreference, asBytes(json::encodeToString(Uuid::random(), jsonOptions)));

    write([&](WriteTransaction& transaction) { backfillLibrarySyncRecords(transaction, now()); });
}

// Rewrites stored profiles that differ from their sanitized form and returns how many did. The
// query has no filter on deleted_at, so deleted profiles are covered too.
std::int64_t StoreCore::sanitizeStoredWritingProfiles(WriteTransaction& transaction) {
    const auto stored =
        storedProfilePayloads(transaction, "SELECT id, payload_ciphertext FROM writing_profiles");

    const Date now = stampFrom(this->now());
    std::int64_t count = 0;
    for (const auto& [rowID, payload] : stored) {
        WritingProfile profile;
        try {
            profile = openWritingProfile(payload);
        } catch (const std::exception&) {
            storeinternal::rethrowUnlessRowDamage();
            continue;
        }
        WritingProfile sanitized = profile.sanitized();
        // Compared before revision and time are touched; afterwards every profile would differ and
        // be queued again on each run.
        if (sanitized == profile)
            continue;
        sanitized.revision = raisedRevision(profile.revision);
        sanitized.updatedAt = now;
        const Bytes sealed = sealWritingProfile(sanitized);
        transaction.execute("UPDATE writing_profiles\n"
                            "SET updated_at = ?, payload_ciphertext = ?\n"
                            "WHERE id = ?",
                            sanitized.updatedAt, sealed, rowID);
        // Only synced goes back to pending. Other states stay, so a rejected or local-only profile
        // is not sent merely because it was cleaned.
        transaction.execute("UPDATE library_sync_records\n"
                            "SET state = CASE\n"
                            "        WHEN state = 'synced' THEN 'pending'\n"
                            "        ELSE state\n"
                            "    END,\n"
                            "    updated_at = ?\n"
                            "WHERE entity_type = ? AND entity_id = ?",
                            sanitized.updatedAt, LibraryEntityType::style, rowID);
        ++count;
    }
    return count;
}

// Adds a pending record for each item that has none, deleted items included, and leaves existing
// records alone. Running it twice adds nothing the second time.
void StoreCore::backfillLibrarySyncRecords(WriteTransaction& transaction, Date now) {
    for (const LibraryEntityType type : allCases<LibraryEntityType>()) {
        // A table name cannot be bound as a parameter, so it is joined into the text; it comes
        // from the entity type and not from stored data.
        const std::string sql = "INSERT INTO library_sync_records (\n"
                                "    entity_type, entity_id, server_revision, owner_id,\n"
                                "    workspace_id, owned_by_current_user, state,\n"
                                "    last_error, updated_at\n"
                                ")\n"
                                "SELECT ?, source.id, 0, NULL, NULL, 1, 'pending', NULL, ?\n"
                                "FROM " +
                                std::string(librarysync::itemTable(type)) +
                                " source\n"
                                "WHERE NOT EXISTS (\n"
                                "    SELECT 1 FROM library_sync_records sync\n"
                                "    WHERE sync.entity_type = ? AND sync.entity_id = source.id\n"
                                ")";
        // The type is bound twice: first as a value to insert, last in the check for an existing
        // record.
        transaction.execute(sql, type, now, type);
    }
}

// Collects the records that have waited longest as mutations to push. The states are not changed,
// except that unreadable writing profiles become rejected, so asking again returns the same items
// until something else settles them.
std::vector<PreparedLibraryMutation> StoreCore::pendingLibraryMutations(std::int64_t limit) {
    const auto deviceID = preferenceUUID(libraryDevicePreference);
    // The device id is set by prepareLibrarySync; without it nothing can be sent, and this throws.
    if (!deviceID)
        throw StorageError::fileReadCorrupt();

    const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, 100);
    const auto results = read([&](ReadTransaction& transaction) {
        // The records are gathered first so that their query is closed before each item is looked
        // up. Passed-over records count towards the limit, so fewer mutations than asked for may
        // come back.
        std::vector<RecordRow> records;
        {
            auto rows = transaction.query("SELECT * FROM library_sync_records\n"
                                          "WHERE state = 'pending'\n"
                                          "ORDER BY updated_at ASC\n"
                                          "LIMIT ?",
                                          clamped);
            while (rows.next())
                if (auto record = pendingRecordRow(rows))
                    records.push_back(*record);
        }

        std::vector<ReadResult> found;
        for (const auto& record : records) {
            if (record.identity.type != LibraryEntityType::style) {
                if (auto pending = plainItemRecord(transaction, record))
                    found.emplace_back(std::move(*pending));
                continue;
            }
            auto item = transaction.query("SELECT * FROM writing_profiles WHERE id = ?", record.identity.id);
            // A record whose profile row no longer exists is passed over and stays pending.
            if (!item.next())
                continue;
            bool deleted = false;
            double updatedAt = 0;
            // Damage to these columns only passes the record over, and it stays pending. Damage to
            // the payload below is final for this machine and gets the record rejected.
            try {
                deleted = !item.isNull("deleted_at");
                updatedAt = item.real("updated_at");
            } catch (const DecodingError&) {
                continue;
            }
            try {
                // The scope comes from the opened profile, while the deletion mark and time come
                // from the row's columns.
                const WritingProfile profile = openWritingProfile(item.blob("payload_ciphertext"));
                found.emplace_back(
                    PendingRecord{LibraryEntityType::style, record.identity.id, record.serverRevision,
                                  record.workspaceID, profile.scope, deleted,
                                  LibraryEntityPayload{std::nullopt, std::nullopt, std::nullopt,
                                                       LibraryProfilePayload::from(profile)},
                                  updatedAt});
            } catch (const std::exception& error) {
                // A vault failure that has nothing to do with this row must not go on, or a
                // readable profile would be marked as rejected.
                storeinternal::rethrowUnlessRowDamage();
                logger().error("Rejecting one unreadable pending writing profile: " + userMessageOf(error));
                found.emplace_back(UnreadableStyle{record.identity.id});
            }
        }
        return found;
    });

    // Checked first so that a pass without unreadable profiles opens no write at all.
    const bool metUnreadable = std::any_of(results.begin(), results.end(), [](const ReadResult& result) {
        return std::holds_alternative<UnreadableStyle>(result);
    });
    if (metUnreadable) {
        const Date now = this->now();
        // The read has ended by now, so the record may have changed in between. The update
        // therefore applies only to records that are still pending.
        write([&](WriteTransaction& transaction) {
            for (const auto& result : results) {
                if (const auto* unreadable = std::get_if<UnreadableStyle>(&result))
                    transaction.execute("UPDATE library_sync_records\n"
                                        "SET state = 'rejected',\n"
                                        "    last_error = 'This writing profile could not be read on this "
                                        "computer.',\n"
                                        "    updated_at = ?\n"
                                        "WHERE entity_type = ? AND entity_id = ?\n"
                                        "    AND state = 'pending'",
                                        now, LibraryEntityType::style, unreadable->id);
            }
        });
    }

    // Every call gives each mutation a new random id, so the same pending item gets a different
    // one when it is prepared again.
    std::vector<PreparedLibraryMutation> mutations;
    for (const auto& result : results) {
        const auto* record = std::get_if<PendingRecord>(&result);
        if (!record)
            continue;
        mutations.push_back(
            {LibraryMutation{Uuid::random(), deviceID, record->entityType, record->id, record->workspaceID,
                             record->serverRevision, record->scope, record->deleted, record->payload},
             record->localUpdatedAt});
    }
    return mutations;
}

// Parks a record the server refused, but only if the item is still the version that was sent.
void StoreCore::markLibraryMutationRejected(WriteTransaction& transaction, std::string_view message,
                                            const PreparedLibraryMutation& prepared) {
    const auto& mutation = prepared.mutation;
    // An item edited (or removed) while the refused mutation was in flight keeps its record as
    // the edit left it, so the newer version is pushed instead of being parked as refused.
    const auto updatedAt = localLibraryItemUpdatedAt(transaction, mutation.entityType, mutation.entityID);
    // An item sent with time 100 and edited at 105 no longer matches and stays pending. A missing
    // item has no time and is left alone too.
    if (!updatedAt || *updatedAt != prepared.localUpdatedAt)
        return;
    // The message is cut by graphemes and not by bytes, so the cut cannot split a character. The
    // new time also puts this message first among the rejected ones.
    transaction.execute("UPDATE library_sync_records\n"
                        "SET state = 'rejected', last_error = ?, updated_at = ?\n"
                        "WHERE entity_type = ? AND entity_id = ?",
                        text::truncatedToGraphemeCount(message, rejectionMessageLimit), now(),
                        mutation.entityType, mutation.entityID);
}

std::int64_t StoreCore::pendingLibraryChangeCount() {
    return read([](ReadTransaction& transaction) -> std::int64_t {
        // Also counts records that pendingLibraryMutations passes over as damaged, so the number
        // can stay above 0 when nothing is left to send.
        auto rows = transaction.query("SELECT count(*) FROM library_sync_records WHERE state = 'pending'");
        // The value is looked up by the name SQLite gives the column, which is the expression as
        // written in the query; changing one means changing the other.
        return rows.next() ? rows.optionalInteger("count(*)").value_or(0) : 0;
    });
}

std::int64_t StoreCore::rejectedLibraryChangeCount() {
    return read([](ReadTransaction& transaction) -> std::int64_t {
        auto rows = transaction.query("SELECT count(*) FROM library_sync_records WHERE state = 'rejected'");
        return rows.next() ? rows.optionalInteger("count(*)").value_or(0) : 0;
    });
}

// Lists each distinct message once, the most recently used first: three items refused with the
// same text give one entry, placed by the latest of the three.
std::vector<std::string> StoreCore::rejectedLibraryMessages(std::int64_t limit) {
    return read([&](ReadTransaction& transaction) {
        std::vector<std::string> messages;
        // The limit is passed on as given. In SQLite 0 returns no rows and a negative value means
        // no limit.
        auto rows = transaction.query("SELECT last_error\n"
                                      "FROM library_sync_records\n"
                                      "WHERE state = 'rejected' AND last_error IS NOT NULL\n"
                                      "GROUP BY last_error\n"
                                      "ORDER BY max(updated_at) DESC\n"
                                      "LIMIT ?",
                                      limit);
        while (rows.next())
            messages.push_back(rows.text("last_error"));
        return messages;
    });
}

} // namespace tolvane
