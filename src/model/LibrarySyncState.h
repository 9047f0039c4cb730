/*
 * Pairs a case tag with at most one payload: a date for synced, a count for waitingToSync and
 * needsAttention, a text for failed, nothing for the rest. The constructor is private, so other
 * code gets its states from the named factories, and these keep tag and payload matched. Readers
 * look at kind() first and then take the payload through the accessor of its type.
 */
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include <boost/describe/enum.hpp>

#include "base/Clock.h"
#include "model/LibrarySync.h"

namespace tolvane {

// The one state of the whole library's synchronisation, as the status card shows it.
class LibrarySyncState {
public:
    enum class Case {
        synced,
        waitingToSync,
        needsAttention,
        failed,
        signedOut,
        idle,
        syncing,
        accountMismatch
    };
    // Must list the same cases as the enum: a case left out here still compiles but is missing
    // from reflection.
    BOOST_DESCRIBE_NESTED_ENUM(Case, synced, waitingToSync, needsAttention, failed, signedOut, idle, syncing,
                               accountMismatch)

    static LibrarySyncState synced(Date at) { return LibrarySyncState(Case::synced, at); }
    static LibrarySyncState waitingToSync(std::int64_t pending) {
        return LibrarySyncState(Case::waitingToSync, pending);
    }
    static LibrarySyncState needsAttention(std::int64_t conflicts) {
        return LibrarySyncState(Case::needsAttention, conflicts);
    }
    static LibrarySyncState failed(std::string message) {
        return LibrarySyncState(Case::failed, std::move(message));
    }
    static LibrarySyncState signedOut() { return LibrarySyncState(Case::signedOut, std::monostate{}); }
    static LibrarySyncState idle() { return LibrarySyncState(Case::idle, std::monostate{}); }
    static LibrarySyncState syncing() { return LibrarySyncState(Case::syncing, std::monostate{}); }
    static LibrarySyncState accountMismatch() {
        return LibrarySyncState(Case::accountMismatch, std::monostate{});
    }

    Case kind() const { return kind_; }
    // Points into this object, so it must not be used after the state is destroyed or assigned
    // over. A failure with an empty text still gives a non-null pointer.
    const std::string* message() const { return std::get_if<std::string>(&value_); }
    // Two cases carry a count, so the pointer alone does not tell them apart: waitingToSync(3) and
    // needsAttention(3) both lead to 3.
    const std::int64_t* count() const { return std::get_if<std::int64_t>(&value_); }
    const Date* date() const { return std::get_if<Date>(&value_); }

    // The short status line of the library-sync card.
    std::string statusText() const;

    bool operator==(const LibrarySyncState&) const = default;

private:
    using Value = std::variant<std::monostate, Date, std::int64_t, std::string>;
    // Does not check that the payload fits the tag; a new factory has to pass the type its
    // accessor reads.
    LibrarySyncState(Case kind, Value value) : kind_(kind), value_(std::move(value)) {}
    Case kind_;
    Value value_;
};

// The texts of the conflict review: a title, and one line for each side.
std::string conflictTitle(const LibrarySyncConflict& conflict);
std::string conflictCloudSummary(const LibrarySyncConflict& conflict);
std::string conflictLocalSummary(const LibrarySyncConflict& conflict);
// "Dictionary entry", "Snippet", "Writing profile".
std::string entityTypeLabel(LibraryEntityType type);

} // namespace tolvane
