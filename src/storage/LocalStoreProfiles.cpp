/*
 * Stores writing profiles and preferences. A profile is JSON sealed with the transcript key, next
 * to plain columns for its time and deletion; a preference is plain JSON bytes under a key. Code
 * that changes a profile opens the payload, raises the revision, stamps it, seals it again and
 * writes the same time to the column, so the two stay in step. The template pass runs as one write
 * and remembers the profiles it has handled in a preference of its own.
 */
#include <algorithm>
#include <chrono>
#include <limits>
#include <variant>

#include "base/Error.h"
#include "storage/StoreCore.h"
#include "storage/StoreInternals.h"

namespace tolvane {

using storeinternal::raisedRevision;
using storeinternal::stampFrom;
using storeinternal::storedProfilePayloads;

namespace {

constexpr auto transcriptKey = CryptoVault::KeyPurpose::transcript;
constexpr std::string_view styleEntity = "style";

// Replacing depends on the table holding key as unique; without that, a second write would add a
// row and not take the place of the first.
constexpr const char* insertPreference =
    "INSERT OR REPLACE INTO preferences (key, value, updated_at) VALUES (?, ?, ?)";

// Tells a preference that was never set from one that is damaged: the first gives nothing, the
// second throws from the decoder.
template <class T> std::optional<T> decodedPreference(const std::optional<Bytes>& data) {
    if (!data)
        return std::nullopt;
    return json::decodeFromString<T>(asText(*data), StoreCore::jsonOptions);
}

} // namespace

// The counterpart of sealWritingProfile: key purpose and JSON options must match on both sides.
// Throws when the bytes do not open or do not decode, and callers decide whether that costs one
// row or the whole call.
WritingProfile StoreCore::openWritingProfile(std::span<const std::uint8_t> sealed) const {
    const Bytes plaintext = vault_.open(sealed, transcriptKey);
    return json::decodeFromString<WritingProfile>(asText(plaintext), jsonOptions);
}

Bytes StoreCore::sealWritingProfile(const WritingProfile& profile) const {
    return vault_.seal(json::encodeToString(profile, jsonOptions), transcriptKey);
}

std::vector<WritingProfile> StoreCore::writingProfiles() {
    // A payload, or why it could not even be fetched; profiles are opened after the read so a
    // secret-store prompt never holds a reader connection.
    using Fetched = std::variant<Bytes, std::string>;
    const auto fetched = read([](ReadTransaction& transaction) {
        std::vector<Fetched> payloads;
        auto rows = transaction.query(
            "SELECT * FROM writing_profiles WHERE deleted_at IS NULL ORDER BY updated_at DESC");
        while (rows.next()) {
            // Caught row by row, so a damaged column becomes a message in its place and the
            // remaining profiles are still fetched.
            try {
                payloads.emplace_back(rows.blob("payload_ciphertext"));
            } catch (const DecodingError& error) {
                payloads.emplace_back(userMessageOf(error));
            }
        }
        return payloads;
    });

    std::vector<WritingProfile> profiles;
    profiles.reserve(fetched.size());
    for (const auto& payload : fetched) {
        std::string problem;
        if (const auto* bytes = std::get_if<Bytes>(&payload)) {
            try {
                profiles.push_back(openWritingProfile(*bytes));
                // Skips the log line at the end of the loop, which both kinds of failure reach
                // with their reason in problem.
                continue;
            } catch (const std::exception& error) {
                // A failure that is not the row's own fault must not pass for damage, or the
                // caller would get a short list that looks complete.
                storeinternal::rethrowUnlessRowDamage();
                problem = userMessageOf(error);
            }
        } else {
            problem = std::get<std::string>(payload);
        }
        logger().error("Skipping one unreadable writing profile: " + problem);
    }
    return profiles;
}

// Sealing comes before the write, so a profile that cannot be sealed leaves the database untouched
// and the write does no vault work.
void StoreCore::saveWritingProfile(const WritingProfile& profile) {
    const Bytes sealed = sealWritingProfile(profile);
    write([&](WriteTransaction& transaction) { saveWritingProfile(transaction, profile, sealed); });
}

// The sealed bytes must come from the same profile, since nothing here compares them with the id
// and time written beside them.
void StoreCore::saveWritingProfile(WriteTransaction& transaction, const WritingProfile& profile,
                                   std::span<const std::uint8_t> sealed) {
    // On a conflict deleted_at keeps the value it had, so saving a deleted profile updates its
    // bytes but does not bring it back.
    transaction.execute("INSERT INTO writing_profiles\n"
                        "(id, updated_at, payload_ciphertext, deleted_at)\n"
                        "VALUES (?, ?, ?, NULL)\n"
                        "ON CONFLICT(id) DO UPDATE SET\n"
                        "    updated_at = excluded.updated_at,\n"
                        "    payload_ciphertext = excluded.payload_ciphertext,\n"
                        "    deleted_at = writing_profiles.deleted_at",
                        profile.id, profile.updatedAt, sealed);
}

void StoreCore::deleteWritingProfile(const Uuid& id) {
    // The deletion opens and reseals the payload inside the transaction, so the key has to be at
    // hand before the write starts.
    loadKeyBeforeWrite();
    write([&](WriteTransaction& transaction) { deleteWritingProfile(transaction, id, now()); });
}

// A soft deletion: the row stays, and one stamp goes into deleted_at, updated_at and the resealed
// payload so that all three agree. An id that is unknown or already deleted changes nothing.
void StoreCore::deleteWritingProfile(WriteTransaction& transaction, const Uuid& id, Date time) {
    const Date stamp = stampFrom(time);
    std::optional<Bytes> payload;
    {
        // The inner block ends this query before the update below touches the same row.
        auto rows = transaction.query(
            "SELECT payload_ciphertext FROM writing_profiles WHERE id = ? AND deleted_at IS NULL", id);
        if (rows.next()) {
            // A payload that cannot be read still lets the profile go; it keeps its old bytes.
            try {
                WritingProfile profile = openWritingProfile(rows.blob("payload_ciphertext"));
                profile.revision = raisedRevision(profile.revision);
                profile.updatedAt = stamp;
                payload = sealWritingProfile(profile);
            } catch (const std::exception&) {
                storeinternal::rethrowUnlessRowDamage();
                payload.reset();
            }
        }
    }
    // A null payload makes COALESCE keep the stored bytes. The check on deleted_at keeps the time
    // of the first deletion when the call is repeated.
    transaction.execute("UPDATE writing_profiles\n"
                        "SET deleted_at = ?, updated_at = ?,\n"
                        "    payload_ciphertext = COALESCE(?, payload_ciphertext)\n"
                        "WHERE id = ? AND deleted_at IS NULL",
                        stamp, stamp, payload, id);
}

// An empty set stands for a preference that was never written as well as for one that cannot be
// read. In both cases the pass starts over.
std::set<Uuid> StoreCore::templateInferenceSet(ReadTransaction& transaction) {
    auto rows = transaction.query("SELECT value FROM preferences WHERE key = ?", templateInferencePreference);
    if (!rows.next())
        return {};
    try {
        const Bytes value = rows.blob("value");
        const auto ids = json::decodeFromString<std::vector<Uuid>>(asText(value), jsonOptions);
        return {ids.begin(), ids.end()};
    } catch (const std::exception&) {
        // A damaged set only means the pass looks at every profile again; the flag in each
        // profile still keeps it from changing one twice.
        return {};
    }
}

void StoreCore::storeTemplateInferenceSet(WriteTransaction& transaction, const std::set<Uuid>& ids) {
    // The byte order of identifiers is the order of their upper-case text, so the set's own
    // order is the stored order.
    const std::vector<Uuid> sorted(ids.begin(), ids.end());
    const std::string value = json::encodeToString(sorted, jsonOptions);
    transaction.execute(insertPreference, templateInferencePreference, asBytes(value), now());
}

// Gives older profiles a template, once each, and returns how many ended up with one. Profiles and
// the set of handled ids are written in the same transaction, so a failure cannot record a profile
// as handled without its change.
std::int64_t StoreCore::inferWritingProfileTemplates() {
    loadKeyBeforeWrite();
    return write([&](WriteTransaction& transaction) {
        const std::set<Uuid> original = templateInferenceSet(transaction);
        std::set<Uuid> processed = original;

        // The row's own key, so a payload can only ever be written back where it was read.
        const auto payloads =
            storedProfilePayloads(transaction, "SELECT * FROM writing_profiles WHERE deleted_at IS NULL");

        const Date now = stampFrom(this->now());
        std::int64_t counter = 0;
        for (const auto& [rowID, payload] : payloads) {
            WritingProfile profile;
            try {
                profile = openWritingProfile(payload);
            } catch (const std::exception&) {
                storeinternal::rethrowUnlessRowDamage();
                // The id is not added to the set, so an unreadable profile is tried again on the
                // next pass.
                continue;
            }
            if (processed.contains(profile.id))
                continue;

            std::optional<std::int64_t> serverRevision;
            {
                // The block closes this lookup before the updates further down change the same
                // table.
                auto record = transaction.query("SELECT server_revision\n"
                                                "FROM library_sync_records\n"
                                                "WHERE entity_type = ? AND entity_id = ?",
                                                styleEntity, profile.id);
                if (record.next())
                    serverRevision = record.integer("server_revision");
            }
            // Added before the checks that may skip the profile, so one that needs no change is
            // not looked up again next time.
            processed.insert(profile.id);
            // A revision above 0 leaves the profile as it is: with 3 it is skipped, while 0 or no
            // record at all lets the pass go on.
            if (profile.legacyTemplateInferenceCompleted || (serverRevision && *serverRevision > 0))
                continue;

            // A template already chosen wins over the inferred one. It still counts as a result,
            // so such a profile also gets a new revision and time.
            const auto templateID = profile.templateID ? profile.templateID : profile.inferredTemplateID();
            profile.templateID = templateID;
            // Set even when no template was found, which is why the profile is resealed in that
            // case too, though with its old revision and time.
            profile.legacyTemplateInferenceCompleted = true;
            if (templateID) {
                profile.revision = raisedRevision(profile.revision);
                profile.updatedAt = now;
            }

            const Bytes sealed = sealWritingProfile(profile);
            transaction.execute("UPDATE writing_profiles\n"
                                "SET updated_at = ?, payload_ciphertext = ?\n"
                                "WHERE id = ?",
                                profile.updatedAt, sealed, rowID);
            if (templateID) {
                // Only a synced record goes back to pending, so the new version is sent; a
                // rejected one stays rejected. The time moves in either case.
                transaction.execute("UPDATE library_sync_records\n"
                                    "SET state = CASE\n"
                                    "        WHEN state = 'synced' THEN 'pending'\n"
                                    "        ELSE state\n"
                                    "    END,\n"
                                    "    updated_at = ?\n"
                                    "WHERE entity_type = ? AND entity_id = ?",
                                    profile.updatedAt, styleEntity, profile.id);
                ++counter;
            }
        }

        // A pass that met nothing new leaves the preference row and its time alone.
        if (processed != original)
            storeTemplateInferenceSet(transaction, processed);
        return counter;
    });
}

std::optional<Bytes> StoreCore::preferenceData(std::string_view key) {
    return read([&](ReadTransaction& transaction) -> std::optional<Bytes> {
        auto rows = transaction.query("SELECT value FROM preferences WHERE key = ?", key);
        if (!rows.next())
            return std::nullopt;
        return rows.blob("value");
    });
}

// Expects bytes that are JSON already and stores them unchecked; anything else shows up only when
// a typed reader decodes it and throws.
void StoreCore::setPreference(std::string_view key, std::span<const std::uint8_t> json) {
    const Date now = this->now();
    write([&](WriteTransaction& transaction) { transaction.execute(insertPreference, key, json, now); });
}

void StoreCore::setPreference(std::string_view key, bool value) {
    const std::string encoded = json::encodeToString(value, jsonOptions);
    setPreference(key, asBytes(encoded));
}

std::optional<Uuid> StoreCore::preferenceUUID(std::string_view key) {
    return decodedPreference<Uuid>(preferenceData(key));
}

std::optional<bool> StoreCore::preferenceBool(std::string_view key) {
    return decodedPreference<bool>(preferenceData(key));
}

std::optional<std::int64_t> StoreCore::preferenceInt(std::string_view key) {
    return decodedPreference<std::int64_t>(preferenceData(key));
}

} // namespace tolvane
