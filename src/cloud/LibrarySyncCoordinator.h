#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "base/Clock.h"
#include "base/Uuid.h"
#include "base/async/Resolution.h"
#include "cloud/BrokerClient.h"
#include "model/LibrarySync.h"

namespace tolvane {

class LocalStore;

// What one synchronisation pass leaves for the application to show.
struct LibrarySyncOutcome {
    Date syncedAt;
    std::int64_t pendingCount = 0;
    std::int64_t rejectedCount = 0;
    std::vector<LibrarySyncConflict> conflicts; // oldest first
    std::vector<std::string> rejectedMessages;  // distinct, ascending
    std::vector<std::string> notices;           // distinct, ascending
    std::vector<LibrarySyncWorkspace> workspaces;
};

// Runs synchronisation passes of the library between the local store and the broker: push
// the pending changes in batches, record the broker's answers, pull the snapshot and apply it.
// Runs on the main loop; one pass at a time. Everything a pass learns goes into the store, so
// a pass that ends early loses only its messages.
class LibrarySyncCoordinator {
public:
    static constexpr std::int64_t batchSize = 100;
    static constexpr int batchesPerPass = 5;
    static constexpr std::int64_t rejectedMessagesRead = 3;
    static constexpr const char* rejectedWithoutText = "A library item could not be synced.";

    LibrarySyncCoordinator(std::shared_ptr<BrokerClient> broker, std::shared_ptr<LocalStore> store);

    // One pass for the signed-in account. A pass already running is stopped first and awaited
    // (it still records the answer to a push it sent). Throws CancellationError when stopped,
    // or when the signed-in user or the store's linked account changes under the pass;
    // LibrarySyncPreparationError for a library linked to another account; and any error of
    // the broker or the store, after which what was written stays written.
    QCoro::Task<LibrarySyncOutcome> sync(Uuid accountID, std::stop_token stop = {});

    // The pull's half of a pass, after the account check: the snapshot written into the store
    // row by row, then the outcome read back. `messages` are the push's refusals.
    static LibrarySyncOutcome applySnapshot(LocalStore& store, const LibrarySyncSnapshot& snapshot,
                                            std::vector<std::string> messages);

private:
    struct Running {
        std::shared_ptr<std::stop_source> stop;
        Resolution<void> ended;
    };

    static QCoro::Task<LibrarySyncOutcome> pass(std::shared_ptr<BrokerClient> broker,
                                                std::shared_ptr<LocalStore> store, Uuid accountID,
                                                std::stop_token stop);

    std::shared_ptr<BrokerClient> broker_;
    std::shared_ptr<LocalStore> store_;
    std::optional<Running> running_;
};

} // namespace tolvane
