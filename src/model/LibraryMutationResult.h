#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "base/Uuid.h"
#include "model/LibrarySync.h"

namespace tolvane {

// The online library's answer to one pushed change.
enum class LibraryMutationStatus { applied, conflict, rejected };
BOOST_DESCRIBE_ENUM(LibraryMutationStatus, applied, conflict, rejected)

struct LibraryMutationResult {
    Uuid mutationID;
    Uuid entityID;
    LibraryMutationStatus status = LibraryMutationStatus::applied;
    // The item as the service now holds it.
    std::optional<LibrarySyncRow> row;
    std::optional<LibrarySyncConflict> conflict;
    // Why the service refused the change.
    std::optional<std::string> error;

    bool operator==(const LibraryMutationResult&) const = default;
};
BOOST_DESCRIBE_STRUCT(LibraryMutationResult, (), (mutationID, entityID, status, row, conflict, error))

// The answer to a push: one result per mutation, matched by `mutationID`.
struct LibraryMutationBatchResponse {
    std::vector<LibraryMutationResult> results;

    bool operator==(const LibraryMutationBatchResponse&) const = default;
};
BOOST_DESCRIBE_STRUCT(LibraryMutationBatchResponse, (), (results))

} // namespace tolvane
