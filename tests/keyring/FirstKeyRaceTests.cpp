/*
 * Checks that two processes which both find no stored key still end up sharing one. Each test
 * hands its store to one routine, which runs two helper processes per round on the same service
 * name and lock file and steps them through their standard output and input. A vault in the test's
 * own process then has to open what both of them sealed.
 */
#include "storage/CryptoVault.h"

#include "base/Uuid.h"
#include "platform/linux/secrets/FileSecretStore.h"
#include "platform/linux/secrets/LibsecretSecretStore.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <fstream>
#include <iterator>

using namespace tolvane;

namespace {

// A file that cannot be opened reads as empty, with no error raised here.
Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Two processes are held after their first lookup until both have seen no key, then let go
// together; whichever key survives must open what each of them sealed.
void raceForTheFirstKey(const std::string& kind, const std::shared_ptr<SecretStore>& store,
                        const std::filesystem::path& folder) {
    const auto lockFile = folder / CryptoVault::creationLockFileName;
    for (int round = 0; round < 20; ++round) {
        // A new service name each round means no key exists under it yet, so every round is again
        // about a first key.
        const std::string service = "com.orvesta.wendral.keys.race." + Uuid::random().toString();
        std::vector<std::unique_ptr<QProcess>> processes;
        std::vector<std::filesystem::path> outputs;
        for (int i = 0; i < 2; ++i) {
            outputs.push_back(folder / (service + "." + std::to_string(i)));
            auto process = std::make_unique<QProcess>();
            process->start(TOLVANE_FIRST_KEY_HELPER,
                           {QString::fromStdString(kind), QString::fromStdString(service),
                            QString::fromStdString(lockFile.string()),
                            QString::fromStdString((folder / "secrets").string()),
                            QString::fromStdString(outputs.back().string())});
            ASSERT_TRUE(process->waitForStarted());
            processes.push_back(std::move(process));
        }
        for (auto& process : processes) {
            // The wait has no time limit but returns false once the helper has ended, so a helper
            // that dies early fails the test instead of hanging it.
            while (!process->canReadLine())
                ASSERT_TRUE(process->waitForReadyRead(-1)) << process->readAllStandardError().toStdString();
            ASSERT_EQ(process->readLine().trimmed(), "looked");
        }
        // Neither helper is released until both have reported, so each goes on from a lookup made
        // before the other could store a key.
        for (auto& process : processes)
            process->write("go\n");
        for (auto& process : processes) {
            ASSERT_TRUE(process->waitForFinished(-1));
            ASSERT_EQ(process->exitCode(), 0)
                << "round " << round << ": " << process->readAllStandardError().toStdString();
        }

        auto nextRun = CryptoVault::keychainBacked(store, service, lockFile);
        // The expected text ends in the output's own path, with .0 or .1 telling which helper
        // sealed it.
        for (const auto& output : outputs)
            EXPECT_EQ(nextRun.openText(readFile(output), CryptoVault::KeyPurpose::transcript),
                      "sealed by process " + output.string())
                << "round " << round;
        // Keyring items outlive the process, so each round takes its key away again.
        store->remove(service, "transcript-v1");
    }
}

} // namespace

TEST(FirstKeyRace, TwoProcessesShareTheFileStoresFirstKey) {
    QTemporaryDir dir;
    const std::filesystem::path folder = dir.path().toStdString();
    // This must be the same subfolder that the race passes to the helpers, or the vault would look
    // in a different store from theirs.
    raceForTheFirstKey("file", std::make_shared<FileSecretStore>(folder / "secrets"), folder);
}

TEST(FirstKeyRace, TwoProcessesShareTheKeyringsFirstKey) {
    auto store = std::make_shared<LibsecretSecretStore>();
    if (auto capability = store->probe(); !capability.available)
        GTEST_SKIP() << capability.reason;
    QTemporaryDir dir;
    raceForTheFirstKey("keyring", store, dir.path().toStdString());
}
