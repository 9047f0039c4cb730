#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "base/Clock.h"
#include "base/Enum.h"
#include "base/Uuid.h"
#include "model/LibraryProfilePayload.h"
#include "model/LibraryScope.h"

// What the online library and this machine exchange about dictionary entries, snippets and
// writing profiles. Plain values with the generic JSON form: keys are the field names, absent
// optionals are left out, dates take the encoder's form (ISO 8601 in broker replies,
// milliseconds since 1970 where the store keeps a copy). Hash any of them with hashOf.
namespace tolvane {

// The kind of a synchronised item; the raw texts are also what the sync tables store.
enum class LibraryEntityType { dictionaryEntry, snippet, style };
BOOST_DESCRIBE_ENUM(LibraryEntityType, dictionaryEntry, snippet, style)

template <> struct EnumRawValues<LibraryEntityType> {
    static constexpr std::array<std::pair<LibraryEntityType, std::string_view>, 3> values{{
        {LibraryEntityType::dictionaryEntry, "dictionary_entry"},
        {LibraryEntityType::snippet, "snippet"},
        {LibraryEntityType::style, "style"},
    }};
};

struct LibrarySyncWorkspace {
    enum class Kind { personal, team };
    BOOST_DESCRIBE_NESTED_ENUM(Kind, personal, team)

    Uuid id;
    std::string name;
    Kind kind = Kind::personal;

    bool operator==(const LibrarySyncWorkspace&) const = default;
};
BOOST_DESCRIBE_STRUCT(LibrarySyncWorkspace, (), (id, name, kind))

// The content of one item of any kind: a dictionary entry fills `trigger` and `replacement`,
// a snippet `trigger` and `content`, a writing profile `profile`.
struct LibraryEntityPayload {
    std::optional<std::string> trigger;
    std::optional<std::string> replacement;
    std::optional<std::string> content;
    std::optional<LibraryProfilePayload> profile;

    bool operator==(const LibraryEntityPayload&) const = default;
};
BOOST_DESCRIBE_STRUCT(LibraryEntityPayload, (), (trigger, replacement, content, profile))

// One change of one item pushed from this machine. A deletion carries the item's last content.
struct LibraryMutation {
    Uuid mutationID;
    std::optional<Uuid> deviceID;
    LibraryEntityType entityType = LibraryEntityType::dictionaryEntry;
    Uuid entityID;
    std::optional<Uuid> workspaceID;
    // The revision this machine last received; 0 for an item the service has never acknowledged.
    std::int64_t expectedRevision = 0;
    LibraryScope scope = LibraryScope::personal;
    bool deleted = false;
    LibraryEntityPayload payload;

    bool operator==(const LibraryMutation&) const = default;
};
BOOST_DESCRIBE_STRUCT(LibraryMutation, (),
                      (mutationID, deviceID, entityType, entityID, workspaceID, expectedRevision, scope,
                       deleted, payload))

// A mutation as the store prepared it, with the item row's `updated_at` (seconds since 1970)
// at the moment it was read, so an answer can tell whether the user edited the item meanwhile.
struct PreparedLibraryMutation {
    LibraryMutation mutation;
    double localUpdatedAt = 0;

    bool operator==(const PreparedLibraryMutation&) const = default;
};
BOOST_DESCRIBE_STRUCT(PreparedLibraryMutation, (), (mutation, localUpdatedAt))

// One item as the service holds it.
struct LibrarySyncRow {
    LibraryEntityType entityType = LibraryEntityType::dictionaryEntry;
    Uuid entityID;
    Uuid workspaceID;
    Uuid ownerID;
    bool ownedByCurrentUser = false;
    LibraryScope scope = LibraryScope::personal;
    std::int64_t revision = 0;
    Date createdAt;
    Date updatedAt;
    std::optional<Date> deletedAt;
    LibraryEntityPayload payload;

    bool operator==(const LibrarySyncRow&) const = default;
};
BOOST_DESCRIBE_STRUCT(LibrarySyncRow, (),
                      (entityType, entityID, workspaceID, ownerID, ownedByCurrentUser, scope, revision,
                       createdAt, updatedAt, deletedAt, payload))

// A pushed change the service did not apply because its copy had moved on. `entityID` is the
// service's item, `localEntityID` this machine's; they differ when the service matched the
// change to an item it already had.
struct LibrarySyncConflict {
    Uuid id;
    LibraryEntityType entityType = LibraryEntityType::dictionaryEntry;
    Uuid entityID;
    Uuid localEntityID;
    std::int64_t expectedRevision = 0;
    std::int64_t currentRevision = 0;
    // Absent when the service's copy no longer exists.
    std::optional<LibrarySyncRow> current;
    LibraryMutation proposed;
    Date createdAt;

    bool operator==(const LibrarySyncConflict&) const = default;
};
BOOST_DESCRIBE_STRUCT(LibrarySyncConflict, (),
                      (id, entityType, entityID, localEntityID, expectedRevision, currentRevision, current,
                       proposed, createdAt))

enum class LibraryConflictResolution { keepCloud, useMine };
BOOST_DESCRIBE_ENUM(LibraryConflictResolution, keepCloud, useMine)

struct LibraryConflictResolutionResponse {
    bool resolved = false;
    LibraryConflictResolution resolution = LibraryConflictResolution::keepCloud;
    // A local item the resolution discards.
    std::optional<Uuid> discardedLocalEntityID;
    // The item as the service holds it after the resolution.
    std::optional<LibrarySyncRow> row;

    bool operator==(const LibraryConflictResolutionResponse&) const = default;
};
BOOST_DESCRIBE_STRUCT(LibraryConflictResolutionResponse, (),
                      (resolved, resolution, discardedLocalEntityID, row))

// Everything the account can see, as the service answers a pull.
struct LibrarySyncSnapshot {
    std::vector<LibrarySyncWorkspace> workspaces;
    std::vector<LibrarySyncRow> dictionaryEntries;
    std::vector<LibrarySyncRow> snippets;
    std::vector<LibrarySyncRow> styles;
    std::vector<LibrarySyncConflict> conflicts;
    // Open conflicts the service left out of `conflicts`, and which ones.
    std::optional<std::int64_t> skippedConflictCount;
    std::optional<std::vector<Uuid>> skippedConflictIDs;
    Date syncedAt;

    bool operator==(const LibrarySyncSnapshot&) const = default;
};
BOOST_DESCRIBE_STRUCT(LibrarySyncSnapshot, (),
                      (workspaces, dictionaryEntries, snippets, styles, conflicts, skippedConflictCount,
                       skippedConflictIDs, syncedAt))

} // namespace tolvane
