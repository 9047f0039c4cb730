#pragma once

#include <filesystem>
#include <mutex>

#include "platform/SecretStore.h"

namespace tolvane {

// The fallback when no Secret Service answers: one file per item, mode 0600, in a
// folder of mode 0700. Weaker than a keyring (anyone who can read the user's files can
// read the keys), which is why the composition root logs a warning when it picks it.
// An item that is a link, not ours, or open to other users is refused with ioError (and
// a log line naming why), never read and never taken for a missing or duplicate item.
// The first call removes temporary files that a writer which died left behind.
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
    // success, itemNotFound (missing and not `create`), or an error; sweeps once.
    std::int32_t checkFolder(bool create);
    // success for a trustworthy item, itemNotFound, or ioError for one we refuse.
    std::int32_t inspect(const std::filesystem::path& path) const;
    std::int32_t write(const std::filesystem::path& target, const std::vector<std::uint8_t>& data,
                       bool replace);

    std::filesystem::path folder_;
    std::mutex mutex_;
    bool swept_ = false;
};

} // namespace tolvane
