/*
 * Runs the session's reads, writes and deletes on the single secret-store thread and remembers the
 * last answer. Each gated operation first takes a turn from gate_, then hands copies of its
 * arguments to a worker task and awaits the future. Results reach cached_ only after the store has
 * answered well, so a failure leaves the earlier answer in place. forgetInMemory is the exception:
 * it takes no turn and never calls the store.
 */
#include "cloud/SessionStore.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace tolvane {

namespace {

// Plain functions, so no lambda is built inside a coroutine frame (GCC 12 miscompiles
// init-captures there).
QFuture<SecretLookup> findOn(QThreadPool* pool, std::shared_ptr<SecretStore> secrets, std::string service,
                             std::string account) {
    return QtConcurrent::run(pool, [secrets, service, account] { return secrets->find(service, account); });
}

QFuture<std::int32_t> writeOn(QThreadPool* pool, std::shared_ptr<SecretStore> secrets, std::string service,
                              std::string account, std::vector<std::uint8_t> data) {
    // The update and the add that may follow are one task, so on the one-thread pool no other
    // store call runs between them. The add is tried only when the item is missing; other failures
    // are returned as they are.
    return QtConcurrent::run(pool, [secrets, service, account, data] {
        const std::int32_t updated = secrets->update(service, account, data);
        return updated == SecretStatus::itemNotFound ? secrets->add(service, account, data) : updated;
    });
}

QFuture<std::int32_t> removeOn(QThreadPool* pool, std::shared_ptr<SecretStore> secrets, std::string service,
                               std::string account) {
    return QtConcurrent::run(pool, [secrets, service, account] { return secrets->remove(service, account); });
}

} // namespace

// One thread for the process, first come first served: the calls reach the secret store in
// the order asked. It lives as long as the process, because the Secret Service client keeps
// per-thread state that a thread ending would leave behind.
QThreadPool* secretStoreWorker() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        // A negative timeout keeps the idle thread from ending; by default Qt would end it after a
        // while and start a new one later.
        p->setExpiryTimeout(-1);
        return p;
    }();
    return pool;
}

SessionStore::SessionStore(std::shared_ptr<SecretStore> secrets, std::string service, std::string account)
    : secrets_(std::move(secrets)), service_(std::move(service)), account_(std::move(account)),
      worker_(secretStoreWorker()) {}

SessionStore::~SessionStore() = default;

QCoro::Task<std::optional<UserSession>> SessionStore::load() {
    auto turn = co_await gate_.enter();
    // Tests the outer optional only, so a remembered "no session" is answered from memory too.
    if (cached_)
        // A copy made here: QCoro 0.8 moves from an lvalue handed to co_return.
        co_return std::optional<UserSession>(*cached_);
    auto session = co_await readUnlocked();
    cached_ = session;
    co_return session;
}

// Leaves cached_ as it is, so a later load may still give the older answer.
QCoro::Task<std::optional<UserSession>> SessionStore::readFromKeychain() {
    auto turn = co_await gate_.enter();
    co_return co_await readUnlocked();
}

// The caller must already hold a turn. Entering the gate here would wait for the caller's own turn
// to end, which it cannot do before this returns.
QCoro::Task<std::optional<UserSession>> SessionStore::readUnlocked() {
    QFuture<SecretLookup> finding = findOn(worker_, secrets_, service_, account_);
    const SecretLookup lookup = co_await finding;
    if (lookup.status == SecretStatus::itemNotFound)
        co_return std::nullopt;
    // Success without data is turned into ioError, so the exception never carries a success
    // status.
    if (lookup.status != SecretStatus::success || !lookup.data)
        throw KeychainError(lookup.status == SecretStatus::success ? SecretStatus::ioError : lookup.status);
    const QByteArray document(reinterpret_cast<const char*>(lookup.data->data()),
                              static_cast<qsizetype>(lookup.data->size()));
    co_return UserSession::decode(document);
}

QCoro::Task<void> SessionStore::save(UserSession session) {
    auto turn = co_await gate_.enter();
    const QByteArray document = session.encoded();
    std::vector<std::uint8_t> data(document.begin(), document.end());
    QFuture<std::int32_t> writing = writeOn(worker_, secrets_, service_, account_, std::move(data));
    const std::int32_t status = co_await writing;
    if (status != SecretStatus::success)
        throw KeychainError(status);
    // Reached only once the item is written.
    cached_ = std::optional<UserSession>(std::move(session));
}

QCoro::Task<void> SessionStore::clear() {
    auto turn = co_await gate_.enter();
    QFuture<std::int32_t> removing = removeOn(worker_, secrets_, service_, account_);
    const std::int32_t status = co_await removing;
    if (status != SecretStatus::success && status != SecretStatus::itemNotFound)
        throw KeychainError(status);
    // Stores the inner nullopt, "read, no session", so the next load does not go back to the
    // store.
    cached_ = std::optional<UserSession>();
}

// Takes effect at once, even while a turn is waiting on an unlock prompt. Resetting to "not read
// yet" instead would let the next load bring back an item that still exists.
void SessionStore::forgetInMemory() {
    cached_ = std::optional<UserSession>();
}

} // namespace tolvane
