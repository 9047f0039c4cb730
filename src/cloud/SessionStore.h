#pragma once

#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "cloud/SerialGate.h"
#include "cloud/UserSession.h"
#include "platform/SecretStore.h"

class QThreadPool;

namespace tolvane {

// The one thread of the process that calls the secret store: a call may wait on an unlock
// prompt for as long as the user leaves it open, and the Secret Service client keeps
// per-thread state. Calls run in the order asked. Never destroyed.
QThreadPool* secretStoreWorker();

// Keeps the one signed-in session as a JSON document in one secret-store item, and in memory
// after the first read. Secret-store calls may block on another process (an unlock prompt),
// so they run on one worker thread, in the order they were asked; one operation runs at a time.
class SessionStore {
public:
    static constexpr const char* defaultService = "com.orvesta.wendral.session";
    static constexpr const char* defaultAccount = "supabase";

    SessionStore(std::shared_ptr<SecretStore> secrets, std::string service = defaultService,
                 std::string account = defaultAccount);
    ~SessionStore();
    SessionStore(const SessionStore&) = delete;
    SessionStore& operator=(const SessionStore&) = delete;

    // The cached answer, or the stored item read once. Fails with KeychainError or a
    // DecodingError; a failure leaves nothing cached, so the next load reads again.
    QCoro::Task<std::optional<UserSession>> load();
    // Past the cache.
    QCoro::Task<std::optional<UserSession>> readFromKeychain();
    // Replaces the item (or adds it); afterwards the session is cached.
    QCoro::Task<void> save(UserSession session);
    // Deletes the item; a missing item is success. On failure the cache stays as it was.
    QCoro::Task<void> clear();
    // Forgets the session in this process whatever the item holds, so a sign-out holds even
    // when the item could not be deleted.
    void forgetInMemory();

    const std::string& service() const { return service_; }
    const std::string& account() const { return account_; }

private:
    QCoro::Task<std::optional<UserSession>> readUnlocked();

    std::shared_ptr<SecretStore> secrets_;
    std::string service_;
    std::string account_;
    QThreadPool* worker_; // shared by every store, never destroyed
    SerialGate gate_;
    // Not read yet (nullopt), read and no session (inner nullopt), or a session.
    std::optional<std::optional<UserSession>> cached_;
};

} // namespace tolvane
