// Seals one text with a fresh vault, so a test can start two processes that both need the
// first key at the same moment. Usage:
//   tests_first_key_helper file|keyring SERVICE LOCK_FILE STORE_FOLDER OUT_FILE
// After its first lookup it prints "looked" and waits for a line on stdin: the test lets
// both go only once both have seen no key, the worst moment for them to race. Then it
// writes the sealed blob to OUT_FILE.
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "platform/linux/secrets/FileSecretStore.h"
#include "platform/linux/secrets/LibsecretSecretStore.h"
#include "storage/CryptoVault.h"

using namespace tolvane;

namespace {

class PausingStore final : public SecretStore {
public:
    explicit PausingStore(std::shared_ptr<SecretStore> inner) : inner_(std::move(inner)) {}

    Capability probe() override { return inner_->probe(); }
    SecretLookup find(const std::string& service, const std::string& account) override {
        auto answer = inner_->find(service, account);
        if (!paused_) {
            paused_ = true;
            std::cout << "looked" << std::endl;
            std::string go;
            std::getline(std::cin, go);
        }
        return answer;
    }
    std::int32_t add(const std::string& service, const std::string& account,
                     const std::vector<std::uint8_t>& data) override {
        return inner_->add(service, account, data);
    }
    std::int32_t update(const std::string& service, const std::string& account,
                        const std::vector<std::uint8_t>& data) override {
        return inner_->update(service, account, data);
    }
    std::int32_t remove(const std::string& service, const std::string& account) override {
        return inner_->remove(service, account);
    }

private:
    std::shared_ptr<SecretStore> inner_;
    bool paused_ = false;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: " << argv[0] << " file|keyring SERVICE LOCK_FILE STORE_FOLDER OUT_FILE\n";
        return 2;
    }
    const std::string kind = argv[1];
    std::shared_ptr<SecretStore> store;
    if (kind == "file")
        store = std::make_shared<FileSecretStore>(argv[4]);
    else
        store = std::make_shared<LibsecretSecretStore>();
    auto vault = CryptoVault::keychainBacked(std::make_shared<PausingStore>(store), argv[2],
                                             std::filesystem::path(argv[3]));
    try {
        const auto blob =
            vault.seal("sealed by process " + std::string(argv[5]), CryptoVault::KeyPurpose::transcript);
        std::ofstream out(argv[5], std::ios::binary);
        out.write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
        return out ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << "seal failed: " << error.what() << "\n";
        return 1;
    }
}
