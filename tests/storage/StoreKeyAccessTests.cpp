// A keyring that is locked, dismissed or slow is not damaged data: operations that need the
// transcript key fail and change nothing until it answers, and waiting for it never holds
// the writer.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <QSemaphore>
#include <QThreadPool>

#include "LibrarySyncFixture.h"
#include "platform/SecretStore.h"
#include "storage/CryptoVault.h"
#include "support/EventLoop.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;

namespace {

constexpr auto style = LibraryEntityType::style;
constexpr auto entry = LibraryEntityType::dictionaryEntry;

// The test's keyring: answers every lookup with `lockedStatus` while it is set, and, while
// `holding`, parks each lookup until released (a prompt the user has not answered yet).
class GatedSecretStore final : public SecretStore {
public:
    explicit GatedSecretStore(std::shared_ptr<FakeSecretStore> items) : items_(std::move(items)) {}

    // Only `find` is gated; the probe and the writes go straight through.
    Capability probe() override { return items_->probe(); }
    SecretLookup find(const std::string& service, const std::string& account) override {
        {
            std::unique_lock lock(mutex_);
            // Checked before `holding`, so a locked keyring answers at once and never counts as
            // parked.
            if (lockedStatus)
                return {*lockedStatus, std::nullopt};
            // Set under the mutex before waiting, so a test that sees it true knows the lookup has
            // already arrived.
            waiting_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return !holding; });
        }
        return items_->find(service, account);
    }
    std::int32_t add(const std::string& s, const std::string& a,
                     const std::vector<std::uint8_t>& d) override {
        return items_->add(s, a, d);
    }
    std::int32_t update(const std::string& s, const std::string& a,
                        const std::vector<std::uint8_t>& d) override {
        return items_->update(s, a, d);
    }
    std::int32_t remove(const std::string& s, const std::string& a) override { return items_->remove(s, a); }

    // Waits (at most `guard`, so a fault cannot hang the suite) until a lookup is parked.
    bool waitUntilParked(std::chrono::seconds guard) {
        std::unique_lock lock(mutex_);
        // False means the guard ran out with no lookup seen. `waiting_` is never cleared, so this
        // tells only of the first lookup; a test that needs to see another one takes a new gate.
        return changed_.wait_for(lock, guard, [&] { return waiting_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        holding = false;
        changed_.notify_all();
    }

    // The tests write this and `holding` without the mutex, so both are set before another thread
    // can reach `find`; only `release` changes `holding` later, under the lock.
    std::optional<std::int32_t> lockedStatus;
    bool holding = false;

private:
    std::shared_ptr<FakeSecretStore> items_;
    std::mutex mutex_;
    // Shared by the parked lookup and the waiting test, which wait for different conditions; hence
    // notify_all, as waking just one could pick the wrong waiter.
    std::condition_variable changed_;
    bool waiting_ = false;
};

class StoreKeyAccessTest : public LibrarySyncTest {
protected:
    std::shared_ptr<GatedSecretStore> gate = std::make_shared<GatedSecretStore>(secrets);

    // A second store over the same file whose vault has not loaded its key yet.
    std::unique_ptr<LocalStore> openBehindGate() {
        LocalStore::Options options;
        options.dataFolder = std::filesystem::path(dir.path().toStdString());
        options.secretStore = gate;
        options.keyService = "library-sync-tests";
        options.clock = clock;
        return LocalStore::open(options);
    }

    // Saves through the fixture's own store, not the gated one, so the row is in the file before
    // the keyring starts refusing. The random id lets a test call this repeatedly.
    WritingProfile saveProfile() {
        WritingProfile profile;
        profile.id = Uuid::random();
        profile.name = "Field notes";
        profile.instructions = "Keep my shorthand.";
        profile.revision = 1;
        profile.createdAt = syncEpoch - 1h;
        profile.updatedAt = syncEpoch - 1h;
        store->profiles().saveWritingProfile(profile);
        return profile;
    }
};

TEST_F(StoreKeyAccessTest, AKeyThatCannotBeHadFailsTheOperationAndChangesNothing) {
    const auto profile = saveProfile();
    store->library().prepareLibrarySync(accountID);
    const Uuid entryID = Uuid::random();
    putItem(entry, entryID);
    putRecord(entry, entryID, "synced", 1, accountID, personalWorkspace);
    ASSERT_TRUE(recordConflict(conflictFor(entryID, Uuid::random(), 2, std::nullopt), std::nullopt));
    LearnedCorrectionRule rule;
    rule.id = Uuid::random();
    rule.source = "teh";
    rule.replacement = "the";
    store->library().savePersonalizationRule(rule);
    // Snapshot of the whole sync record, compared again after the refusals and after the unlocked
    // reads, so a change to any compared field shows, not just one to the state.
    const auto pendingBefore = record(style, profile.id);
    ASSERT_EQ(pendingBefore->state, "pending");

    for (const std::int32_t status : {SecretStatus::userCanceled, SecretStatus::authFailed}) {
        SCOPED_TRACE(status);
        gate->lockedStatus = status;
        // Opening sits outside the try block below: it has to succeed even when the key cannot be
        // had, and only the operations may fail. A new store for each status starts with a vault
        // that has loaded nothing.
        auto locked = openBehindGate();
        // `storeLibraryConflicts` gets empty arguments and must still fail: the key is required
        // even when there is nothing to store.
        const std::vector<std::pair<const char*, std::function<void()>>> operations = {
            {"pendingLibraryMutations", [&] { locked->library().pendingLibraryMutations(100); }},
            {"storeLibraryConflicts", [&] { locked->library().storeLibraryConflicts({}, {}); }},
            {"libraryConflicts", [&] { locked->library().libraryConflicts(); }},
            {"writingProfiles", [&] { locked->profiles().writingProfiles(); }},
            {"deleteWritingProfile", [&] { locked->profiles().deleteWritingProfile(profile.id); }},
            {"inferWritingProfileTemplates", [&] { locked->profiles().inferWritingProfileTemplates(); }},
            {"prepareLibrarySync", [&] { locked->library().prepareLibrarySync(accountID); }},
            {"keepRejectedLibraryChangesLocal", [&] { locked->library().keepRejectedLibraryChangesLocal(); }},
            {"personalizationRules", [&] { locked->library().personalizationRules(10); }},
        };
        for (const auto& [name, operation] : operations) {
            SCOPED_TRACE(name);
            // Caught by hand because the status matters too: the keyring's own code has to reach
            // the caller unchanged. An error of another type escapes and fails the test.
            try {
                operation();
                ADD_FAILURE() << "no error";
            } catch (const KeychainError& error) {
                EXPECT_EQ(error.status(), status);
            }
        }
        EXPECT_EQ(record(style, profile.id), pendingBefore);
        EXPECT_EQ(count("SELECT count(*) FROM library_sync_conflicts"), 1);
        // Deletion marks `deleted_at` rather than dropping the row, so a plain row count would
        // miss a delete that went through.
        EXPECT_EQ(count("SELECT count(*) FROM writing_profiles WHERE deleted_at IS NULL"), 1);
    }

    gate->lockedStatus.reset();
    // Same file and same gate, now answering: the rows opening here shows that the refused
    // operations left the sealed data readable.
    auto unlocked = openBehindGate();
    EXPECT_EQ(unlocked->profiles().writingProfiles().size(), 1u);
    EXPECT_EQ(unlocked->library().libraryConflicts().size(), 1u);
    EXPECT_EQ(unlocked->library().personalizationRules(10).size(), 1u);
    const auto mutations = unlocked->library().pendingLibraryMutations(100);
    EXPECT_TRUE(std::any_of(mutations.begin(), mutations.end(),
                            [&](const auto& m) { return m.mutation.entityID == profile.id; }));
    EXPECT_EQ(record(style, profile.id), pendingBefore);
}

TEST_F(StoreKeyAccessTest, WaitingForTheKeyNeverHoldsUpAnotherWrite) {
    // Each of these writes and also needs the key. If one took the writer first and then asked for
    // the key, the preference write below would be stuck behind it.
    const std::vector<std::pair<const char*, std::function<void(LocalStore&, const Uuid&)>>> operations = {
        {"deleteWritingProfile",
         [](LocalStore& s, const Uuid& id) { s.profiles().deleteWritingProfile(id); }},
        {"inferWritingProfileTemplates",
         [](LocalStore& s, const Uuid&) { s.profiles().inferWritingProfileTemplates(); }},
        {"prepareLibrarySync", [](LocalStore& s, const Uuid&) { s.library().prepareLibrarySync(accountID); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        const auto profile = saveProfile(); // a live profile for the operation to open
        // A fresh gate each round, since the previous one has been released and still reports a
        // parked lookup.
        gate = std::make_shared<GatedSecretStore>(secrets);
        gate->holding = true;
        auto waiting = openBehindGate();

        std::thread first([&, op = operation] { op(*waiting, profile.id); });
        // Fixes the order: the operation is inside its key lookup before the second write begins.
        ASSERT_TRUE(gate->waitUntilParked(30s)) << "the operation never asked for its key";

        // Another write through the same store, on another thread, while the key is awaited.
        std::mutex mutex;
        std::condition_variable done;
        bool written = false;
        std::thread other([&] {
            waiting->profiles().setPreference("unrelated", true);
            std::lock_guard lock(mutex);
            written = true;
            done.notify_all();
        });
        bool writtenWhileWaiting = false;
        {
            std::unique_lock lock(mutex);
            // The result is stored, not asserted, so that the release and both joins below run
            // even after a timeout; destroying a joinable std::thread ends the process.
            writtenWhileWaiting = done.wait_for(lock, 30s, [&] { return written; });
        }
        // Must come before the joins: `first` cannot finish until its lookup is let go, and
        // `other` may be blocked behind it.
        gate->release();
        other.join();
        first.join();
        EXPECT_TRUE(writtenWhileWaiting) << "the other write waited for the key";
        EXPECT_EQ(waiting->profiles().preferenceBool("unrelated"), true);
    }
}

// Eight keyring prompts nobody answers, each holding a wait for a key: Qt's shared pool, which
// the launch and every short task need, keeps all its threads.
TEST_F(StoreKeyAccessTest, EightUnansweredKeyPromptsLeaveTheSharedPoolFree) {
    std::vector<std::shared_ptr<GatedSecretStore>> gates;
    std::vector<std::unique_ptr<LocalStore>> stores;
    std::vector<QCoro::Task<void>> warmUps;
    for (int i = 0; i < 8; ++i) {
        gates.push_back(std::make_shared<GatedSecretStore>(secrets));
        gates.back()->holding = true;
        LocalStore::Options options;
        options.dataFolder = std::filesystem::path(dir.path().toStdString());
        options.secretStore = gates.back();
        options.keyService = "library-sync-tests";
        options.clock = clock;
        stores.push_back(LocalStore::open(options));
        // QCoro tasks start running when called, so the lookup begins here without being awaited.
        // It has to park on another thread, or this loop would never get past the call.
        warmUps.push_back(stores.back()->vault().warmUp());
        ASSERT_TRUE(gates.back()->waitUntilParked(30s)) << "wait " << i << " never asked for its key";
    }
    // All eight lookups are known to be parked by now, so zero active threads means none of them
    // sits on the shared pool.
    EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);
    QSemaphore ran;
    QThreadPool::globalInstance()->start([&ran] { ran.release(); });
    // The semaphore starts empty, so this succeeds only once the pool has run the task; the limit
    // is 30 seconds.
    EXPECT_TRUE(ran.tryAcquire(1, 30000)) << "a task on the shared pool never ran";
    // Every gate opens before any task is awaited, and every task finishes before the stores it
    // uses are destroyed at the end of the test.
    for (const auto& gate : gates)
        gate->release();
    for (auto& warmUp : warmUps)
        runTask(std::move(warmUp));
}

} // namespace
