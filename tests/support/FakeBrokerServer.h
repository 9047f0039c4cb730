#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/Uuid.h"
#include "model/LibraryMutationResult.h"
#include "model/LibrarySync.h"
#include "support/FakeAuthServer.h"
#include "support/FakeHttpServer.h"

namespace tolvane::testing {

// The broker's protocol, in memory, under a path prefix (to exercise joining). Checks the
// contract headers and the bearer token against a FakeAuthServer, and keeps one library per
// account with revisions and conflicts, as the real service does.
class FakeBrokerServer final : public FakeHttpServer {
public:
    explicit FakeBrokerServer(FakeAuthServer* auth) : auth_(auth) {}

    static constexpr const char* prefix = "/functions/v1";
    QUrl baseURL() const;

    std::string anonKey = "sb_publishable_fake";

    struct Library {
        Uuid workspace = Uuid::random();
        std::map<Uuid, LibrarySyncRow> rows;
        std::map<Uuid, LibrarySyncConflict> conflicts;
        std::optional<std::int64_t> skippedConflictCount;
    };
    Library& library(const Uuid& account) { return libraries_[account]; }
    // Changes of these items are refused with this text (empty: no text).
    std::map<Uuid, std::string> rejections;
    // Replies to a push of more than this many mutations only this many: a batch limit of our own.
    int pushes = 0;
    int pulls = 0;

    // Puts an item into an account's library as if another device had pushed it.
    LibrarySyncRow putRow(const Uuid& account, LibraryEntityType type, const Uuid& id,
                          LibraryEntityPayload payload, bool deleted = false);

protected:
    FakeReply respond(const RecordedRequest& request) override;

private:
    FakeReply library(const Uuid& account, const RecordedRequest& request);
    LibraryMutationResult apply(const Uuid& account, const LibraryMutation& mutation);

    FakeAuthServer* auth_;
    std::map<Uuid, Library> libraries_;
};

} // namespace tolvane::testing
