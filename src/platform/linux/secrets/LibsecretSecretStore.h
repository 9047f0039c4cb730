#pragma once

#include <string>

#include "platform/SecretStore.h"

namespace tolvane {

// The desktop's Secret Service (GNOME Keyring, KWallet, KeePassXC) through libsecret.
// Items carry two attributes, service and account, under our own schema. Calls are
// synchronous D-Bus round trips that may wait on an unlock prompt; callers keep them off
// the event loop (the key vault warms its keys on a worker thread).
//
// libsecret's own lookup answers "no item" when an unlock prompt is dismissed, and its store
// replaces an item with the same attributes; together they turn a locked keyring into a
// lost key. So every call searches locked items too and unlocks them itself: an item that
// stays locked is userCanceled or authFailed, and `add` creates without replacing.
class LibsecretSecretStore final : public SecretStore {
public:
    // What a keyring manager lists for the item of `account` ("Tolvane history encryption key").
    // Only the label: lookups go by the service and account attributes, which never change, so
    // an item stored under an earlier label is still found (and given this one when it is read).
    static std::string itemLabel(const std::string& account);

    Capability probe() override;
    SecretLookup find(const std::string& service, const std::string& account) override;
    std::int32_t add(const std::string& service, const std::string& account,
                     const std::vector<std::uint8_t>& data) override;
    std::int32_t update(const std::string& service, const std::string& account,
                        const std::vector<std::uint8_t>& data) override;
    std::int32_t remove(const std::string& service, const std::string& account) override;
};

} // namespace tolvane
