#pragma once

#include <filesystem>
#include <mutex>

#include "platform/SecretStore.h"

namespace tolvane {

// The fallback when no Secret Service answers: one file per item, mode 0600, in a
// folder of mode 0700. Weaker than a keyring (anyone who can read the user's files can
// read the keys), which is why the composition root logs a warning when it picks it.
class FileSecretStore final : public SecretStore {
public:
    explicit FileSecretStore(std::filesystem::path folder);

    Capability probe() override;
    SecretLookup find(const std::string& service, const std::string& account) override;
    std::int32_t add(const std::string& service, const std::string& account,
                     const std::vector<std::uint8_t>& data) override;
    std::int32_t update(const std::string& service, const std::string& account,
                        const std::vector<std::uint8_t>& data) override;
    std::int32_t remove(const std::string& service, const std::string& account) override;

    std::filesystem::path pathFor(const std::string& service, const std::string& account) const;

private:
    bool ensureFolder() const;
    std::int32_t write(const std::filesystem::path& target, const std::vector<std::uint8_t>& data,
                       bool replace);

    std::filesystem::path folder_;
    std::mutex mutex_;
};

} // namespace tolvane
