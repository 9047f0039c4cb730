/*
 * Supplies the connection details for the Mistral realtime model, either built from the user's
 * stored key or obtained from a fallback broker. Both public calls check the model name first,
 * then look the key up on a worker and leave the judgement of the result to keyOf, which tells a
 * missing item from a failing store. A missing key leads to the broker, if there is one. A failing
 * store does so only in isConfigured, while providerToken lets the KeychainError reach its caller.
 */
#include "speech/MistralClient.h"

#include <QUrlQuery>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "base/Text.h"
#include "cloud/SessionStore.h"
#include "model/WendralError.h"

namespace tolvane {

namespace {

std::string messageOf(MistralError::Case kind, int status) {
    switch (kind) {
    case MistralError::Case::requestFailed:
        return "Mistral returned HTTP " + std::to_string(status) + ".";
    case MistralError::Case::notConfigured:
        return "Mistral is not configured.";
    case MistralError::Case::invalidCredential:
        return "Enter a valid Mistral API key.";
    // Leaves the switch for the return below it, which also serves a value outside the enum, so no
    // path ends without a sentence.
    case MistralError::Case::invalidResponse:
        break;
    }
    return "Mistral returned an unreadable response.";
}

bool hasControlCharacter(const std::string& text) {
    // The bytes are read as unsigned: where plain char is signed, a UTF-8 byte such as 0xC3 would
    // be negative, fall below 0x20 and be taken for a control character.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

// A plain function, so no lambda is built inside a coroutine frame (GCC 12 miscompiles
// init-captures there).
QFuture<SecretLookup> findOn(std::shared_ptr<SecretStore> secrets, MistralCredentialStore item) {
    return QtConcurrent::run(secretStoreWorker(),
                             [secrets, item] { return secrets->find(item.service, item.account); });
}

} // namespace

MistralError::MistralError(Case kind, int status) : Error(messageOf(kind, status)), kind_(kind) {}

std::optional<std::string> MistralCredentialStore::readKey(SecretStore& store) const {
    return keyOf(store.find(service, account));
}

std::optional<std::string> MistralCredentialStore::keyOf(const SecretLookup& lookup) {
    // Only a missing item means that there is no key. Other failures throw, or a store that could
    // not answer would look like a user who never entered a key.
    if (lookup.status == SecretStatus::itemNotFound)
        return std::nullopt;
    if (lookup.status != SecretStatus::success)
        throw KeychainError(lookup.status);
    if (!lookup.data || lookup.data->empty())
        throw KeychainError(SecretStatus::success);
    std::string key(lookup.data->begin(), lookup.data->end());
    if (!text::isValidUtf8(key))
        throw KeychainError(SecretStatus::success);
    return key;
}

MistralClient::MistralClient(std::shared_ptr<SecretStore> secrets, std::shared_ptr<ProviderTokenBroker> fallbackBroker,
                             std::string realtimeHost, std::shared_ptr<WallClockSource> wallClock)
    : secrets_(std::move(secrets)), fallbackBroker_(std::move(fallbackBroker)), realtimeHost_(std::move(realtimeHost)),
      wallClock_(std::move(wallClock)) {}

QCoro::Task<std::optional<std::string>> MistralClient::readKey() {
    QFuture<SecretLookup> finding = findOn(secrets_, credentialStore_);
    const SecretLookup lookup = co_await finding;
    co_return MistralCredentialStore::keyOf(lookup);
}

QCoro::Task<ProviderAvailability> MistralClient::isConfigured(std::string requestedModel) {
    if (requestedModel != modelID)
        co_return ProviderAvailability::unavailable("Unsupported Mistral model");
    std::optional<std::string> key;
    try {
        key = co_await readKey();
    } catch (const KeychainError&) {
        key.reset(); // the broker may still serve the model
    }
    if (key) {
        // A key that cannot be sent is reported as invalid and does not lead to the broker,
        // because providerToken would use this key and fail on it.
        if (hasControlCharacter(*key))
            co_return ProviderAvailability::unavailable(MistralError::invalidCredential().userMessage());
        co_return ProviderAvailability::available();
    }
    if (!fallbackBroker_)
        co_return ProviderAvailability::requiresConfiguration();
    co_return co_await fallbackBroker_->isConfigured(requestedModel);
}

QCoro::Task<TemporaryProviderCredential> MistralClient::providerToken(std::string requestedModel,
                                                                      std::vector<std::string> keyterms) {
    if (requestedModel != modelID)
        throw WendralError::providerUnavailable("Unsupported Mistral model");
    const auto key = co_await readKey();
    if (!key) {
        if (!fallbackBroker_)
            throw MistralError::notConfigured();
        co_return co_await fallbackBroker_->providerToken(requestedModel, std::move(keyterms));
    }
    co_return directCredential(*key, wallClock_->now());
}

TemporaryProviderCredential MistralClient::directCredential(const std::string& key, Date now) const {
    // keyOf lets no empty key through, but this method is public and can be called with any
    // string.
    if (key.empty() || hasControlCharacter(key))
        throw MistralError::invalidCredential();
    QUrl url;
    url.setScheme("wss");
    url.setHost(QString::fromStdString(realtimeHost_));
    url.setPath("/v1/audio/transcriptions/realtime");
    QUrlQuery query;
    query.addQueryItem("model", "voxtral-mini-transcribe-realtime-2602");
    url.setQuery(query);
    // The host is configuration, so one that QUrl cannot accept is caught here, before a
    // credential with an unusable address goes out.
    if (!url.isValid() || url.host().isEmpty())
        throw MistralError::invalidResponse();
    TemporaryProviderCredential credential;
    // A fixed label: the key itself goes into the Authorization header below.
    credential.token = "direct-api-key";
    credential.connectionURL = url;
    // Counted from the time passed in: a credential made at 12:00:00 expires at 12:20:00.
    credential.expiresAt = now + std::chrono::seconds(1200);
    credential.headers = std::map<std::string, std::string>{{"Authorization", "Bearer " + key}};
    return credential;
}

} // namespace tolvane
