/*
 * Answers the broker's requests from memory. respond() checks headers, key, path and bearer token
 * in turn, then gives canned replies for most endpoints and passes library requests to library().
 * There a GET returns a snapshot, while a posted batch goes through apply() one mutation at a
 * time. apply() compares revisions and either stores a row through putRow() or records a conflict,
 * which a later "resolveConflict" request removes. Tests reach the same libraries through the
 * public methods, so a row they put there affects the client's next push or pull.
 */
#include "support/FakeBrokerServer.h"

#include <chrono>

#include "base/Json.h"

namespace tolvane::testing {

namespace {

FakeReply error(int status, const std::string& message) {
    json::Value body = json::Value::object();
    body["error"] = message;
    return FakeReply::json(status, QByteArray::fromStdString(json::dump(body)));
}

// Replies are encoded with the broker's reply options, whereas library() decodes mutations with
// the request options. Keep the two apart, since each describes one direction of the protocol.
template <class T> FakeReply reply(const T& value) {
    return FakeReply::json(200,
                           QByteArray::fromStdString(json::encodeToString(value, json::brokerReplyOptions)));
}

// The system clock may tick more finely than Date, and such a time point doesn't convert
// implicitly, hence the explicit cast, which drops the excess.
Date now() {
    return std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now());
}

std::vector<LibrarySyncRow> rowsOf(const FakeBrokerServer::Library& library, LibraryEntityType type) {
    std::vector<LibrarySyncRow> rows;
    for (const auto& [id, row] : library.rows)
        if (row.entityType == type && !row.deletedAt)
            rows.push_back(row);
    return rows;
}

} // namespace

QUrl FakeBrokerServer::baseURL() const {
    QUrl url = origin();
    url.setPath(QString::fromLatin1(prefix));
    return url;
}

// Stores the row without any revision check, so each call moves the item on by one. If a client
// last saw revision 3 and a test calls this, the row stands at 4 and the client's push expecting 3
// becomes a conflict.
LibrarySyncRow FakeBrokerServer::putRow(const Uuid& account, LibraryEntityType type, const Uuid& id,
                                        LibraryEntityPayload payload, bool deleted) {
    Library& lib = libraries_[account];
    LibrarySyncRow row;
    // Starting from the stored row keeps its creation time, its revision and the fields not set
    // below, such as the scope.
    if (auto it = lib.rows.find(id); it != lib.rows.end())
        row = it->second;
    else
        row.createdAt = now();
    row.entityType = type;
    row.entityID = id;
    row.workspaceID = lib.workspace;
    row.ownerID = account;
    row.ownedByCurrentUser = true;
    row.revision += 1;
    row.updatedAt = now();
    // Deleting just stamps the row. Putting the item again without `deleted` clears the stamp and
    // brings it back, with the revision still counting upwards.
    row.deletedAt = deleted ? std::optional<Date>(now()) : std::nullopt;
    row.payload = std::move(payload);
    lib.rows[id] = row;
    return row;
}

FakeReply FakeBrokerServer::respond(const RecordedRequest& request) {
    // Both headers are compared exactly and are required of every request, a GET without a body
    // included. A content type with a charset added is refused.
    if (request.header("Content-Type").value_or("") != "application/json" ||
        request.header("X-Tolvane-Contract-Version").value_or("") != "1")
        return error(400, "Missing contract headers");
    // Clearing `anonKey` turns this check off.
    if (!anonKey.empty() && request.header("apikey").value_or("").toStdString() != anonKey)
        return error(401, "Invalid API key");
    // The slash belongs to the prefix, so "/functions/v1/account" leaves "account", and a longer
    // name such as "/functions/v1x" isn't taken for it.
    const QString prefixText = QString::fromLatin1(prefix) + QLatin1Char('/');
    if (!request.path.startsWith(prefixText))
        return error(404, "Not found");
    const QString path = request.path.mid(prefixText.size());

    std::optional<FakeAuthServer::Account> account;
    const std::string bearer = request.header("Authorization").value_or("").toStdString();
    // The token is looked up anew for each request, so a logout at the auth server takes effect on
    // the next one. Without an auth server nobody is signed in and the reply is 401.
    if (bearer.starts_with("Bearer ") && auth_)
        account = auth_->accountForAccessToken(bearer.substr(7));
    if (!account)
        return error(401, "Sign in to use Tolvane's cloud.");

    json::Value body = json::Value::object();
    if (!request.body.isEmpty()) {
        try {
            body = json::parse(request.body.toStdString());
        } catch (const std::exception&) {
            return error(400, "Malformed JSON");
        }
    }
    if (path == QStringLiteral("cleanup")) {
        // The transcript comes back behind a fixed prefix, so a test can tell polished text from
        // its input: "hello" becomes "Polished: hello".
        json::Value out = json::Value::object();
        out["text"] = "Polished: " + body.value("transcript", std::string());
        out["provider"] = "fake-vendor";
        out["modelID"] = body.value("modelID", std::string());
        out["inputTokens"] = 12;
        return FakeReply::json(200, QByteArray::fromStdString(json::dump(out)));
    }
    if (path == QStringLiteral("provider-token"))
        return FakeReply::json(
            200,
            R"({"token":"engine-token","connectionURL":"wss://engine.test/v1/listen","expiresAt":"2026-08-03T14:05:09.250Z"})");
    if (path == QStringLiteral("usage-report")) {
        FakeReply empty;
        empty.status = 204;
        return empty;
    }
    if (path == QStringLiteral("account")) {
        // The confirmation must be exactly "DELETE". The reply is all that depends on it: neither
        // the account nor its library is changed.
        if (request.method == "DELETE")
            return FakeReply::json(200, body.value("confirmation", std::string()) == "DELETE"
                                            ? R"({"deleted":true})"
                                            : R"({"deleted":false})");
        json::Value out = json::Value::object();
        out["userID"] = account->id.toString();
        out["email"] = account->email;
        out["plan"] = "beta";
        return FakeReply::json(200, QByteArray::fromStdString(json::dump(out)));
    }
    if (path == QStringLiteral("account-export"))
        return FakeReply::json(200, R"({"dictations":[]})");
    if (path == QStringLiteral("library-sync"))
        return library(account->id, request);
    return error(404, "Not found");
}

FakeReply FakeBrokerServer::library(const Uuid& account, const RecordedRequest& request) {
    Library& lib = libraries_[account];
    if (request.method == "GET") {
        // Tests read this counter to see how often a client pulled; pushes are counted per batch,
        // not per mutation.
        ++pulls;
        LibrarySyncSnapshot snapshot;
        snapshot.workspaces = {
            LibrarySyncWorkspace{lib.workspace, "Personal", LibrarySyncWorkspace::Kind::personal}};
        snapshot.dictionaryEntries = rowsOf(lib, LibraryEntityType::dictionaryEntry);
        snapshot.snippets = rowsOf(lib, LibraryEntityType::snippet);
        snapshot.styles = rowsOf(lib, LibraryEntityType::style);
        for (const auto& [id, conflict] : lib.conflicts)
            snapshot.conflicts.push_back(conflict);
        snapshot.skippedConflictCount = lib.skippedConflictCount;
        snapshot.syncedAt = now();
        return reply(snapshot);
    }
    const json::Value body = json::parse(request.body.toStdString());
    const std::string action = body.value("action", std::string());
    if (action == "mutate") {
        ++pushes;
        const auto mutations =
            json::decode<std::vector<LibraryMutation>>(body.at("mutations"), json::brokerRequestOptions);
        LibraryMutationBatchResponse response;
        // Results keep the order of the mutations. Each one sees the effect of those before it: if
        // two change an item at revision 2, the first must expect 2 and the second 3.
        for (const auto& mutation : mutations)
            response.results.push_back(apply(account, mutation));
        return reply(response);
    }
    if (action == "resolveConflict") {
        const auto id = Uuid::parse(body.value("conflictID", std::string()));
        // An id that cannot be parsed is treated like an unknown one. Since resolving erases the
        // conflict, a second attempt gets this 404 too.
        auto it = id ? lib.conflicts.find(*id) : lib.conflicts.end();
        if (it == lib.conflicts.end())
            return error(404, "That conflict is already resolved.");
        LibraryConflictResolutionResponse response;
        response.resolved = true;
        // Copied before the erase, which destroys the stored conflict that the code below still
        // needs.
        const LibrarySyncConflict conflict = it->second;
        lib.conflicts.erase(it);
        if (body.value("resolution", std::string()) == "useMine") {
            response.resolution = LibraryConflictResolution::useMine;
            // The proposal is written over whatever is stored now, without comparing revisions,
            // and so gets the next revision.
            response.row = putRow(account, conflict.entityType, conflict.entityID, conflict.proposed.payload,
                                  conflict.proposed.deleted);
        } else {
            // Any resolution other than "useMine" lands here. The stored row is left alone and
            // returned, or no row if the item doesn't exist.
            response.resolution = LibraryConflictResolution::keepCloud;
            if (auto row = lib.rows.find(conflict.entityID); row != lib.rows.end())
                response.row = row->second;
        }
        return reply(response);
    }
    return error(400, "Unknown action");
}

LibraryMutationResult FakeBrokerServer::apply(const Uuid& account, const LibraryMutation& mutation) {
    Library& lib = libraries_[account];
    LibraryMutationResult result;
    result.mutationID = mutation.mutationID;
    result.entityID = mutation.entityID;
    // Rejections come first and go by item id alone, for whichever account is pushing. Neither the
    // row nor the conflicts change, and the error stays unset when the text is empty.
    if (auto rejected = rejections.find(mutation.entityID); rejected != rejections.end()) {
        result.status = LibraryMutationStatus::rejected;
        if (!rejected->second.empty())
            result.error = rejected->second;
        return result;
    }
    auto current = lib.rows.find(mutation.entityID);
    // A missing item counts as revision 0, so a client creates one by expecting 0. Expecting 2 for
    // an item that isn't there is a conflict with no current row.
    const std::int64_t revision = current == lib.rows.end() ? 0 : current->second.revision;
    if (revision != mutation.expectedRevision) {
        LibrarySyncConflict conflict;
        conflict.id = Uuid::random();
        conflict.entityType = mutation.entityType;
        conflict.entityID = mutation.entityID;
        conflict.localEntityID = mutation.entityID;
        conflict.expectedRevision = mutation.expectedRevision;
        conflict.currentRevision = revision;
        if (current != lib.rows.end())
            conflict.current = current->second;
        // The whole mutation is kept, because "useMine" may have to apply its payload or deletion
        // later.
        conflict.proposed = mutation;
        conflict.createdAt = now();
        // The stored row stays untouched. The conflict is filed under the same id that the client
        // receives, and pulls list it until it is resolved.
        lib.conflicts[conflict.id] = conflict;
        result.status = LibraryMutationStatus::conflict;
        result.conflict = conflict;
        return result;
    }
    result.status = LibraryMutationStatus::applied;
    result.row = putRow(account, mutation.entityType, mutation.entityID, mutation.payload, mutation.deleted);
    // putRow() takes no scope and returns a copy, so the scope is set twice: in the reply and in
    // the stored row. Without the second, the next pull would disagree with this answer.
    result.row->scope = mutation.scope;
    lib.rows[mutation.entityID].scope = mutation.scope;
    return result;
}

} // namespace tolvane::testing
