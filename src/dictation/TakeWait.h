#pragma once

#include <optional>
#include <string>

namespace tolvane {

// Where a take waits until a store that lasts holds it, whenever that is not the plain case (a
// store on file, its take folder written): what the user is told of it, in the pill once a run
// for each kind, and what the dashboard keeps saying while it lasts.
struct TakeWait {
    enum class Kind {
        // A store on file whose take folder refused the journal at a key-down: the take lives
        // in memory only until its row is written.
        notSafe,
        // The take folder refused the journal in the middle of a take (the disk full, gone
        // read-only): the rest of the take goes on in memory.
        stoppedMidTake,
        // A session on temporary memory journals its takes in `folder` (its data folder's take
        // folder) for the first start that opens the database.
        waitsForDatabase,
        // The same in the program's folder under the user's runtime folder, which goes at the
        // end of the login session.
        waitsUntilLogout,
        // A session on temporary memory whose keyring has not given the lasting keys: no journal
        // can be sealed, and its takes die with the process.
        noLastingKeys,
    };
    Kind kind = Kind::notSafe;
    std::string folder;
    // The system's word for a refusal ("No space left on device").
    std::string reason;
    // Whether the store outlives the process.
    bool storeLasts = true;

    // What the pill says, once a run for each kind.
    std::string told() const;
    // What the dashboard keeps saying while it lasts, where it keeps saying anything.
    std::optional<std::string> standing() const;
};

} // namespace tolvane
