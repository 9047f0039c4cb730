#pragma once

#include "platform/SecretStore.h"

namespace tolvane {

// The desktop's Secret Service (GNOME Keyring, KWallet, KeePassXC) through libsecret.
// Items carry two attributes, service and account, under our own schema. Calls are
// synchronous D-Bus round trips; callers keep them off hot paths (keys are cached).
class LibsecretSecretStore final : public SecretStore {
public:
    Capability probe() override;
    SecretLookup find(const std::string& service, const std::string& account) override;
    std::int32_t add(const std::string& service, const std::string& account,
                     const std::vector<std::uint8_t>& data) override;
    std::int32_t update(const std::string& service, const std::string& account,
                        const std::vector<std::uint8_t>& data) override;
    std::int32_t remove(const std::string& service, const std::string& account) override;

private:
    std::int32_t store(const std::string& service, const std::string& account,
                       const std::vector<std::uint8_t>& data);
};

} // namespace tolvane
