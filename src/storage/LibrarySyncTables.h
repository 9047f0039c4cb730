#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "base/Enum.h"
#include "base/Error.h"
#include "base/Uuid.h"
#include "model/LibrarySync.h"

// Small pieces the library-sync parts of the store share; not for use outside storage/.
namespace tolvane::librarysync {

// The table that holds the items of one entity type.
inline std::string_view itemTable(LibraryEntityType type) {
    switch (type) {
    case LibraryEntityType::dictionaryEntry:
        return "dictionary_entries";
    case LibraryEntityType::snippet:
        return "snippets";
    case LibraryEntityType::style:
        return "writing_profiles";
    }
    return "dictionary_entries";
}

// The record states a row from the service never overwrites.
inline bool isLocalChangeState(std::string_view state) {
    return state == "pending" || state == "conflict" || state == "rejected" || state == "local-only";
}

// Matches a stored record (its texts as they are) with a service row (type name and the
// identifier's canonical text).
inline std::string recordKey(std::string_view entityType, std::string_view entityID) {
    std::string key(entityType);
    key += ':';
    key += entityID;
    return key;
}

inline std::string recordKey(LibraryEntityType type, const Uuid& id) {
    return recordKey(rawValue(type), id.toString());
}

// A record's type and identifier when both are well formed.
struct RecordIdentity {
    LibraryEntityType type;
    Uuid id;
};

inline std::optional<RecordIdentity> recordIdentity(std::string_view entityType, std::string_view entityID) {
    const auto type = enumFromRaw<LibraryEntityType>(entityType);
    const auto id = Uuid::parse(entityID);
    if (!type || !id)
        return std::nullopt;
    return RecordIdentity{*type, *id};
}

} // namespace tolvane::librarysync
