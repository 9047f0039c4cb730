#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QUrl>

#include "base/Clock.h"
#include "base/Error.h"
#include "model/ProviderTokenBroker.h"
#include "platform/SecretStore.h"

namespace tolvane {

// The Mistral client's errors and the sentences the user reads.
class MistralError : public Error {
public:
    enum class Case { requestFailed, notConfigured, invalidCredential, invalidResponse };

    static MistralError requestFailed(int status) { return MistralError(Case::requestFailed, status); }
    static MistralError notConfigured() { return MistralError(Case::notConfigured); }
    static MistralError invalidCredential() { return MistralError(Case::invalidCredential); }
    static MistralError invalidResponse() { return MistralError(Case::invalidResponse); }

    Case kind() const { return kind_; }

private:
    explicit MistralError(Case kind, int status = 0);
    Case kind_;
};

// The keychain item that holds the user's own Mistral API key. Read only.
struct MistralCredentialStore {
    std::string service = "com.orvesta.wendral.credentials";
    std::string account = "mistral-api-key";

    // The stored key exactly as stored, or none when there is no item. Throws KeychainError for
    // any other status, and with status 0 for an empty or non-UTF-8 item. Blocks for as long
    // as the store does: never on the main thread.
    std::optional<std::string> readKey(SecretStore& store) const;
    // The same judgement of a lookup already made.
    static std::optional<std::string> keyOf(const SecretLookup& lookup);
};

// The credential source of the Mistral realtime model: the user's own key when one is stored,
// the broker otherwise. The key is read anew on every call, on the secret-store worker (an
// unlock prompt may keep the store waiting), and is never logged.
class MistralClient final : public ProviderTokenBroker {
public:
    static constexpr const char* modelID = "mistral.voxtral-mini-realtime";

    // `realtimeHost` is the vendor's API host: configuration, injectable for tests.
    MistralClient(std::shared_ptr<SecretStore> secrets, std::shared_ptr<ProviderTokenBroker> fallbackBroker,
                  std::string realtimeHost = "api.mistral.ai",
                  std::shared_ptr<WallClockSource> wallClock = WallClockSource::system());

    QCoro::Task<ProviderAvailability> isConfigured(std::string modelID) override;
    QCoro::Task<TemporaryProviderCredential> providerToken(std::string modelID,
                                                           std::vector<std::string> keyterms) override;

    // A key with a line break or another control character cannot travel in a header.
    TemporaryProviderCredential directCredential(const std::string& key, Date now) const;

private:
    QCoro::Task<std::optional<std::string>> readKey();

    std::shared_ptr<SecretStore> secrets_;
    std::shared_ptr<ProviderTokenBroker> fallbackBroker_;
    std::string realtimeHost_;
    std::shared_ptr<WallClockSource> wallClock_;
    MistralCredentialStore credentialStore_;
};

} // namespace tolvane
