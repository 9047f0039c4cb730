#include "cloud/SessionStore.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace tolvane {

SessionStore::SessionStore(std::shared_ptr<SecretStore> secrets, std::string service, std::string account)
    : secrets_(std::move(secrets)), service_(std::move(service)), account_(std::move(account)),
      worker_(std::make_unique<QThreadPool>()) {
    // One thread, first come first served: the calls reach the store in the order asked.
    worker_->setMaxThreadCount(1);
    worker_->setExpiryTimeout(-1);
}

SessionStore::~SessionStore() { worker_->waitForDone(); }

QCoro::Task<std::optional<UserSession>> SessionStore::load() {
    auto turn = co_await gate_.enter();
    if (cached_)
        co_return *cached_;
    auto session = co_await readUnlocked();
    cached_ = session;
    co_return session;
}

QCoro::Task<std::optional<UserSession>> SessionStore::readFromKeychain() {
    auto turn = co_await gate_.enter();
    co_return co_await readUnlocked();
}

QCoro::Task<std::optional<UserSession>> SessionStore::readUnlocked() {
    auto lookup = co_await QtConcurrent::run(worker_.get(), [secrets = secrets_, service = service_, account = account_] {
        return secrets->find(service, account);
    });
    if (lookup.status == SecretStatus::itemNotFound)
        co_return std::nullopt;
    if (lookup.status != SecretStatus::success || !lookup.data)
        throw KeychainError(lookup.status == SecretStatus::success ? SecretStatus::ioError : lookup.status);
    const QByteArray document(reinterpret_cast<const char*>(lookup.data->data()), static_cast<qsizetype>(lookup.data->size()));
    co_return UserSession::decode(document);
}

QCoro::Task<void> SessionStore::save(UserSession session) {
    auto turn = co_await gate_.enter();
    const QByteArray document = session.encoded();
    std::vector<std::uint8_t> data(document.begin(), document.end());
    const std::int32_t status = co_await QtConcurrent::run(
        worker_.get(), [secrets = secrets_, service = service_, account = account_, data = std::move(data)] {
            std::int32_t updated = secrets->update(service, account, data);
            if (updated == SecretStatus::itemNotFound)
                return secrets->add(service, account, data);
            return updated;
        });
    if (status != SecretStatus::success)
        throw KeychainError(status);
    cached_ = std::optional<UserSession>(std::move(session));
}

QCoro::Task<void> SessionStore::clear() {
    auto turn = co_await gate_.enter();
    const std::int32_t status = co_await QtConcurrent::run(
        worker_.get(), [secrets = secrets_, service = service_, account = account_] { return secrets->remove(service, account); });
    if (status != SecretStatus::success && status != SecretStatus::itemNotFound)
        throw KeychainError(status);
    cached_ = std::optional<UserSession>();
}

void SessionStore::forgetInMemory() { cached_ = std::optional<UserSession>(); }

} // namespace tolvane
