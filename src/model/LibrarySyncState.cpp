/*
 * Produces the texts that show the sync state and its conflicts to the user. The status line
 * depends on the state's kind alone, except that waiting conflicts are also counted. A conflict's
 * title and two summaries are drawn from the service's copy and the proposed change, through
 * helpers that take the first filled field of a payload.
 */
#include "model/LibrarySyncState.h"

namespace tolvane {

std::string LibrarySyncState::statusText() const {
    switch (kind_) {
    case Case::synced:
        return "Up to date";
    case Case::waitingToSync:
        return "Finishing sync";
    case Case::needsAttention: {
        // Relies on `count()` holding a value whenever the kind is `needsAttention`.
        const std::int64_t n = *count();
        // Only exactly 1 is singular: 1 gives "1 conflict to review", 3 gives "3 conflicts to
        // review".
        return std::to_string(n) + " conflict" + (n == 1 ? "" : "s") + " to review";
    }
    case Case::failed:
        return "Sync needs attention";
    case Case::signedOut:
        return "Sign in to sync";
    case Case::idle:
        return "Ready to sync";
    case Case::syncing:
        return "Syncing\u2026";
    case Case::accountMismatch:
        return "This computer is linked to another account";
    }
    // Reached only if the kind matches no case above.
    return {};
}

std::string entityTypeLabel(LibraryEntityType type) {
    switch (type) {
    case LibraryEntityType::dictionaryEntry:
        return "Dictionary entry";
    case LibraryEntityType::snippet:
        return "Snippet";
    case LibraryEntityType::style:
        return "Voice";
    }
    return {};
}

namespace {

// Uses the trigger, then the profile's name, and the type's label only when neither is present. A
// trigger that is present but empty is still returned.
std::string titleOf(const LibraryEntityPayload& payload, LibraryEntityType type) {
    if (payload.trigger)
        return *payload.trigger;
    if (payload.profile)
        return payload.profile->name;
    return entityTypeLabel(type);
}

std::optional<std::string> summaryOf(const LibraryEntityPayload& payload) {
    if (payload.replacement)
        return payload.replacement;
    if (payload.content)
        return payload.content;
    if (payload.profile)
        return payload.profile->instructions;
    return std::nullopt;
}

} // namespace

std::string conflictTitle(const LibrarySyncConflict& conflict) {
    if (conflict.current)
        return titleOf(conflict.current->payload, conflict.current->entityType);
    // Without a service copy the title comes from this machine's proposed content.
    return titleOf(conflict.proposed.payload, conflict.entityType);
}

std::string conflictCloudSummary(const LibrarySyncConflict& conflict) {
    if (!conflict.current)
        return "This cloud copy was removed.";
    // A service copy with no replacement, content or profile gives an empty summary, unlike a
    // removed copy, which gets the sentence above.
    return summaryOf(conflict.current->payload).value_or("");
}

std::string conflictLocalSummary(const LibrarySyncConflict& conflict) {
    if (auto summary = summaryOf(conflict.proposed.payload))
        return *summary;
    return conflict.proposed.deleted ? "Delete this item" : "My saved version";
}

} // namespace tolvane
