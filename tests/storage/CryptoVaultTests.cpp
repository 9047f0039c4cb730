/*
 * Checks how CryptoVault seals and opens data with one key per purpose, and how it gets those keys
 * from a secret store. A key comes from the cache that copies of a vault share, else from the
 * store, and is created and added when the store has none. The tests script a fake store through
 * its items, queued statuses and a hook run before calls, then look at what was stored and how
 * often it was asked. A second vault on the same store stands for a later run or another process,
 * since it starts with an empty cache. Much of the rest is about when a failure is remembered and
 * which thread may ask the store.
 */
#include "storage/CryptoVault.h"

#include "storage/CryptoError.h"
#include "storage/KeyCache.h"
#include "storage/StorageError.h"
#include "support/EventLoop.h"
#include "support/FakeSecretStore.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <latch>
#include <set>
#include <thread>

using namespace tolvane;
using Purpose = CryptoVault::KeyPurpose;

namespace {

// The first half of an item's address; the second half is the account name of the purpose. Tests
// that need an untouched address use another service name.
const std::string service = "com.orvesta.wendral.keys.test";

// GoogleTest builds a new fixture for each test, so a test starts with its own store and a vault
// that has cached nothing.
class CryptoVaultTest : public ::testing::Test {
protected:
    std::shared_ptr<tolvane::testing::FakeSecretStore> store =
        std::make_shared<tolvane::testing::FakeSecretStore>();
    // Must stay below store: members are initialized in the order they are declared, and this one
    // uses it.
    CryptoVault vault = CryptoVault::keychainBacked(store, service);

    // Returns the status of the KeychainError that the call throws; other exceptions pass through
    // and fail the test.
    template <class F> static std::int32_t keychainStatusOf(F&& call) {
        try {
            call();
        } catch (const KeychainError& error) {
            return error.status();
        }
        // Recorded apart from the return value, because a KeychainError can itself carry the
        // status success, as one test below expects. The fatal FAIL cannot be used in a function
        // that returns a value.
        ADD_FAILURE() << "expected a KeychainError";
        return 1;
    }

    // An empty result means the call threw nothing, so comparing it with an expected kind fails.
    // Exceptions other than CryptoError pass through.
    template <class F> static std::optional<CryptoError::Kind> cryptoKindOf(F&& call) {
        try {
            call();
        } catch (const CryptoError& error) {
            return error.kind();
        }
        return std::nullopt;
    }
};

} // namespace

TEST_F(CryptoVaultTest, BlobIsNonceCiphertextTagAndRejectsDamage) {
    const auto empty = vault.seal(std::string_view(), Purpose::transcript);
    // 28 bytes are the fixed overhead: a 12-byte nonce in front and a 16-byte tag at the end.
    // Empty text therefore still gives a full blob, and "hello" gives 5 + 28 = 33.
    ASSERT_EQ(empty.size(), 28u);
    EXPECT_TRUE(vault.open(empty, Purpose::transcript).empty());
    EXPECT_EQ(vault.seal("hello", Purpose::transcript).size(), 5u + 28u);

    const auto blob = vault.seal("a dictated sentence", Purpose::transcript);
    struct Case {
        const char* name;
        Bytes damaged;
        CryptoError::Kind expected;
    };
    // Flips one bit in a copy, so the cases do not add up their damage.
    auto flipped = [&](std::size_t at) {
        auto copy = blob;
        copy[at] ^= 0x01;
        return copy;
    };
    // The 19 characters above make a 47-byte blob: nonce at 0 to 11, ciphertext from 12, tag in
    // the last 16. At 27 bytes nonce and tag cannot both fit, which is a size error. The truncated
    // blob of 46 bytes and the 28 zero bytes are long enough, so they get as far as authentication
    // and fail there.
    const std::vector<Case> cases{
        {"27 bytes", Bytes(27, 0), CryptoError::Kind::incorrectParameterSize},
        {"nonce byte", flipped(0), CryptoError::Kind::authenticationFailure},
        {"ciphertext byte", flipped(12), CryptoError::Kind::authenticationFailure},
        {"tag byte", flipped(blob.size() - 1), CryptoError::Kind::authenticationFailure},
        {"truncated", Bytes(blob.begin(), blob.end() - 1), CryptoError::Kind::authenticationFailure},
        {"28 zero bytes", Bytes(28, 0), CryptoError::Kind::authenticationFailure},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cryptoKindOf([&] { vault.open(c.damaged, Purpose::transcript); }), c.expected) << c.name;
}

TEST_F(CryptoVaultTest, SealingTwiceGivesDifferentBlobsThatBothOpen) {
    const auto first = vault.seal("same words", Purpose::transcript);
    const auto second = vault.seal("same words", Purpose::transcript);
    // Equal text must not give equal blobs, or stored data would show which sentences repeat. The
    // nonce travels in the blob, so both still open.
    EXPECT_NE(first, second);
    EXPECT_EQ(vault.openText(first, Purpose::transcript), "same words");
    EXPECT_EQ(vault.openText(second, Purpose::transcript), "same words");
}

TEST_F(CryptoVaultTest, FirstUseAddsOneItemAndLaterUsesServeItFromTheCache) {
    const auto blob = vault.seal("kept", Purpose::transcript);
    // Fatal on failure, because the next line dereferences the first item.
    ASSERT_EQ(store->items.size(), 1u);
    const auto& [address, data] = *store->items.begin();
    EXPECT_EQ(address, std::make_pair(service, std::string("transcript-v1")));
    EXPECT_EQ(data.size(), 32u);

    // The store now fails every lookup: a cached key never notices.
    store->findStatuses.assign(10, SecretStatus::notAvailable);
    CryptoVault copy = vault; // copies share the cache
    EXPECT_EQ(copy.openText(blob, Purpose::transcript), "kept");
    EXPECT_EQ(store->items.size(), 1u);
}

TEST_F(CryptoVaultTest, KeysPersistAcrossVaultsOfTheSameStore) {
    const auto blob = vault.seal("from an earlier run", Purpose::recoveryAudio);
    auto nextRun = CryptoVault::keychainBacked(store, service);
    // This vault has its own empty cache, so the key can only have come from the store.
    EXPECT_EQ(nextRun.openText(blob, Purpose::recoveryAudio), "from an earlier run");
    EXPECT_EQ(store->items.count({service, "recovery-audio-v1"}), 1u);
    // Keys are made on first use of their purpose: sealing audio leaves no transcript key behind.
    EXPECT_EQ(store->items.count({service, "transcript-v1"}), 0u);
}

TEST_F(CryptoVaultTest, CancelledOrLockedAccessIsRememberedUntilClearFailures) {
    for (auto status : {SecretStatus::userCanceled, SecretStatus::authFailed}) {
        // A service name per status gives the second round an address with no key left from the
        // first.
        auto fresh = CryptoVault::keychainBacked(store, service + std::to_string(status));
        // The queued status answers one lookup; later lookups see the real items again.
        store->findStatuses = {status};
        EXPECT_EQ(keychainStatusOf([&] { fresh.key(Purpose::transcript); }), status);
        // The store would answer now; the remembered failure must not ask it (no new prompt).
        CryptoVault copy = fresh;
        // The copy shares the cache, remembered failures included, so it reports the same status
        // without a lookup.
        EXPECT_EQ(keychainStatusOf([&] { copy.seal("x", Purpose::transcript); }), status);
        EXPECT_EQ(store->items.count({fresh.service(), "transcript-v1"}), 0u);
        // The event loop does not ask for another purpose either: the keyring would prompt
        // again. Other threads may.
        const int asked = store->findCalls;
        EXPECT_EQ(keychainStatusOf([&] { fresh.key(Purpose::recoveryAudio); }), status);
        EXPECT_EQ(store->findCalls, asked);
        // Off the event loop the failure of one purpose does not block another, so this creates
        // the recovery key.
        std::thread([&] { EXPECT_NO_THROW(fresh.key(Purpose::recoveryAudio)); }).join();

        // Clearing through one vault also frees its copy, which can now create the key that was
        // refused before.
        fresh.keyCache().clearFailures();
        EXPECT_NO_THROW(copy.seal("x", Purpose::transcript));
        EXPECT_EQ(store->items.count({fresh.service(), "transcript-v1"}), 1u);
    }
}

TEST_F(CryptoVaultTest, OtherFailuresAreRetriedAndNeverReplaceAKey) {
    const auto original = vault.seal("existing data", Purpose::transcript);
    const auto storedKey = store->items.at({service, "transcript-v1"});

    // Unlike a cancelled or locked keyring, these statuses are not remembered: the same vault
    // succeeds on its next call.
    for (auto status : {SecretStatus::notAvailable, SecretStatus::timedOut, SecretStatus::ioError}) {
        auto nextRun = CryptoVault::keychainBacked(store, service);
        store->findStatuses = {status};
        EXPECT_EQ(keychainStatusOf([&] { nextRun.key(Purpose::transcript); }), status);
        // A failed lookup must not be taken for a missing key. A new key written here would leave
        // the existing data impossible to open.
        EXPECT_EQ(store->items.at({service, "transcript-v1"}), storedKey) << status;
        EXPECT_EQ(nextRun.openText(original, Purpose::transcript), "existing data") << status;
    }
}

TEST_F(CryptoVaultTest, FailedAddDropsTheNewKeyAndAnItemWithoutDataIsAnError) {
    // The lookup finds nothing and a key is generated, but storing it fails.
    store->addStatuses = {SecretStatus::notAvailable};
    EXPECT_EQ(keychainStatusOf([&] { vault.key(Purpose::transcript); }), SecretStatus::notAvailable);
    EXPECT_TRUE(store->items.empty());
    // The retry must generate and store again. Had the unsaved key been cached, data sealed with
    // it could not be opened after this run.
    EXPECT_NO_THROW(vault.key(Purpose::transcript));

    auto other = CryptoVault::keychainBacked(store, "empty.item");
    store->items[{"empty.item", "transcript-v1"}] = {};
    // The store reports the item as found but hands over no data. The error then carries the
    // status success, and the item is not treated as missing. An item whose data is merely zero
    // bytes long is a different case, covered by the next test.
    store->itemsWithoutData[{"empty.item", "transcript-v1"}] = true;
    EXPECT_EQ(keychainStatusOf([&] { other.key(Purpose::transcript); }), SecretStatus::success);
}

TEST_F(CryptoVaultTest, StoredKeyOfTheWrongLengthIsRefusedAndLeftAlone) {
    // Empty, one byte short and one byte over the 32 that a key needs.
    for (std::size_t length : {0u, 31u, 33u}) {
        const std::string svc = "wrong.length." + std::to_string(length);
        const Bytes stored(length, 0xAB);
        store->items[{svc, "transcript-v1"}] = stored;
        auto wrong = CryptoVault::keychainBacked(store, svc);
        EXPECT_EQ(cryptoKindOf([&] { wrong.seal("x", Purpose::transcript); }),
                  CryptoError::Kind::incorrectKeySize)
            << length;
        // The odd item is neither overwritten nor removed, since it may belong to data that still
        // exists.
        EXPECT_EQ(store->items.at({svc, "transcript-v1"}), stored) << length;

        // Not cached: once the item holds a real key, the same vault uses it.
        store->items[{svc, "transcript-v1"}] = Bytes(32, 0x11);
        SymmetricKey expected;
        expected.fill(0x11);
        EXPECT_EQ(wrong.key(Purpose::transcript), expected) << length;
    }
}

TEST_F(CryptoVaultTest, PurposesUseDifferentKeys) {
    const auto audio = vault.seal("pcm", Purpose::recoveryAudio);
    // The wrong purpose means the wrong key, which is reported as an authentication failure and
    // does not return garbled bytes.
    EXPECT_EQ(cryptoKindOf([&] { vault.open(audio, Purpose::transcript); }),
              CryptoError::Kind::authenticationFailure);
    EXPECT_EQ(vault.openText(audio, Purpose::recoveryAudio), "pcm");
}

TEST_F(CryptoVaultTest, OpenTextRefusesBytesThatAreNotUtf8) {
    EXPECT_EQ(vault.openText(vault.seal("naïve “quotes”", Purpose::transcript), Purpose::transcript),
              "naïve “quotes”");
    // 0xFF and 0xFE cannot occur in UTF-8. Sealing takes arbitrary bytes and authentication
    // passes, so the refusal comes from the text check and is a StorageError, not a CryptoError.
    const Bytes invalid{0x61, 0xFF, 0xFE};
    try {
        vault.openText(vault.seal(invalid, Purpose::transcript), Purpose::transcript);
        FAIL() << "expected a StorageError";
    } catch (const StorageError& error) {
        EXPECT_EQ(error.codeNumber(), 259);
    }
}

TEST_F(CryptoVaultTest, ConcurrentFirstUsesCreateOneKey) {
    std::vector<std::thread> threads;
    // Sized up front so that each thread writes its own element without a lock.
    std::vector<SymmetricKey> keys(8);
    // Ints and not bools: vector<bool> packs its elements into shared words, so threads writing
    // neighbouring flags would race.
    std::vector<int> failures(8, 0);
    for (std::size_t i = 0; i < keys.size(); ++i)
        threads.emplace_back([&, i] {
            // An exception leaving a thread function would terminate the whole test program, so it
            // is turned into a flag checked after the joins.
            try {
                // Copies share one cache, so this covers threads within one process. Separate
                // caches are covered by the race test further down.
                keys[i] = CryptoVault(vault).key(Purpose::transcript);
            } catch (...) {
                failures[i] = 1;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(std::count(failures.begin(), failures.end(), 1), 0);
    for (const auto& k : keys)
        EXPECT_EQ(k, keys.front());
    EXPECT_EQ(store->items.size(), 1u);
}

TEST_F(CryptoVaultTest, LockedKeyIsNeverReplacedAndOpensOnceUnlocked) {
    const auto blob = vault.seal("sealed before the keyring was locked", Purpose::transcript);
    const auto storedKey = store->items.at({service, "transcript-v1"});
    // With replacement on, a mistaken add would overwrite the key and show up in the comparison
    // with storedKey.
    store->addReplaces = true; // as libsecret's store would, were the vault ever to add
    for (auto status : {SecretStatus::userCanceled, SecretStatus::authFailed}) {
        store->lockedItems = {{service, "transcript-v1"}};
        store->lockedStatus = status;
        auto nextRun = CryptoVault::keychainBacked(store, service);
        // A locked item must surface as its status. Read as "no key yet", it would lead to a new
        // key over the old one.
        EXPECT_EQ(keychainStatusOf([&] { nextRun.seal("new words", Purpose::transcript); }), status);
        EXPECT_EQ(store->items.at({service, "transcript-v1"}), storedKey) << status;

        store->lockedItems.clear(); // the user unlocks and asks to retry
        // Needed because both statuses are remembered; without it the vault would go on reporting
        // the failure after the unlock.
        nextRun.keyCache().clearFailures();
        EXPECT_EQ(nextRun.openText(blob, Purpose::transcript), "sealed before the keyring was locked")
            << status;
    }
}

TEST_F(CryptoVaultTest, VaultsRacingForTheFirstKeyAgreeOnOne) {
    QTemporaryDir folder;
    // Both vaults must be given the same path, as the lock file is what orders key creation
    // between vaults that share no cache.
    const auto lockFile =
        std::filesystem::path(folder.path().toStdString()) / CryptoVault::creationLockFileName;
    store->addReplaces = true; // a lost race would silently replace the first key
    // Holds each vault at its first lookup until the other has got there too, so the race happens
    // on every run and not by chance.
    std::latch bothLookedUp(2);
    int finds = 0;
    store->beforeCall = [&](const char* call) {
        if (std::string_view(call) != "find")
            return;
        // The number is drawn under the mutex, but the wait happens after it is released. Waiting
        // with it held would keep the other thread from drawing its number, and the latch would
        // not open.
        int n;
        {
            std::lock_guard lock(store->mutex);
            n = finds++;
        }
        // Later lookups must not touch the latch: its count is spent, and counting below zero is
        // undefined.
        if (n < 2) // both first see no key, as two processes starting at once would
            bothLookedUp.arrive_and_wait();
    };
    std::vector<Bytes> blobs(2);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < blobs.size(); ++i)
        threads.emplace_back([&, i] {
            auto own = CryptoVault::keychainBacked(store, service, lockFile); // its own key cache
            blobs[i] = own.seal("words of vault " + std::to_string(i), Purpose::transcript);
        });
    for (auto& t : threads)
        t.join();
    // The hook refers to locals of this test, while the store belongs to the fixture and outlives
    // them.
    store->beforeCall = nullptr;

    // A third vault has to read the one key left in the store. If either vault had added straight
    // after its first lookup, it could have replaced the other's key, and one of the two blobs
    // would not open.
    auto nextRun = CryptoVault::keychainBacked(store, service, lockFile);
    for (std::size_t i = 0; i < blobs.size(); ++i)
        EXPECT_EQ(nextRun.openText(blobs[i], Purpose::transcript), "words of vault " + std::to_string(i));
}

TEST_F(CryptoVaultTest, DuplicateFromAddReadsBackTheKeyThatWon) {
    // Another program makes the item between our last lookup and our add.
    const Bytes winner(32, 0x5A);
    // Plants the other program's key just before the vault's add, which then meets an existing
    // item. try_emplace keeps an item that is already there.
    store->beforeCall = [&](const char* call) {
        if (std::string_view(call) == "add") {
            std::lock_guard lock(store->mutex);
            store->items.try_emplace({service, "transcript-v1"}, winner);
        }
    };
    SymmetricKey expected;
    expected.fill(0x5A);
    // The vault must drop the key it generated and return the stored one. Keeping its own would
    // seal data that later runs could not open.
    EXPECT_EQ(vault.key(Purpose::transcript), expected);
    EXPECT_EQ(store->items.at({service, "transcript-v1"}), winner);
}

TEST_F(CryptoVaultTest, WarmUpLoadsEveryKeyOffTheEventLoopThread) {
    // The hook runs on the threads that call the store, so the set needs its own lock.
    std::mutex threadsLock;
    std::set<std::thread::id> callers;
    store->beforeCall = [&](const char*) {
        std::lock_guard lock(threadsLock);
        callers.insert(std::this_thread::get_id());
    };
    tolvane::testing::runTask(vault.warmUp());
    store->beforeCall = nullptr;
    // Without this, the next check would also pass if the store had not been called at all.
    EXPECT_FALSE(callers.empty());
    EXPECT_EQ(callers.count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(store->items.count({service, "transcript-v1"}), 1u);
    EXPECT_EQ(store->items.count({service, "recovery-audio-v1"}), 1u);
    // Warming up does not create a session item in the store.
    EXPECT_EQ(store->items.count({service, "session-v1"}), 0u);

    // Later uses on this thread never reach the store again.
    store->findStatuses.assign(10, SecretStatus::notAvailable);
    // With lookups set to fail, sealing and opening work here only if both keys are already
    // cached.
    for (auto purpose : {Purpose::transcript, Purpose::recoveryAudio})
        EXPECT_EQ(vault.openText(vault.seal("warm", purpose), purpose), "warm");
    // A vault without a store must accept the warm-up too, so callers need not tell the two kinds
    // apart.
    EXPECT_NO_THROW(tolvane::testing::runTask(CryptoVault::inMemory().warmUp()));
}

TEST_F(CryptoVaultTest, WarmUpReportsADismissedUnlockAndRemembersIt) {
    store->items[{service, "transcript-v1"}] = Bytes(32, 0x11);
    store->lockedItems = {{service, "transcript-v1"}};
    EXPECT_EQ(keychainStatusOf([&] { tolvane::testing::runTask(vault.warmUp()); }),
              SecretStatus::userCanceled);
    // The dismissed unlock ends the warm-up before the other key is made, which spares the user a
    // second prompt.
    EXPECT_EQ(store->items.count({service, "recovery-audio-v1"}), 0u);

    store->lockedItems.clear(); // unlocked elsewhere: no new prompt until the user retries
    // A failure met during the warm-up is remembered like one from a direct call, so the item
    // being readable again changes nothing yet.
    EXPECT_EQ(keychainStatusOf([&] { vault.key(Purpose::transcript); }), SecretStatus::userCanceled);
    vault.keyCache().clearFailures();
    EXPECT_NO_THROW(tolvane::testing::runTask(vault.warmUp()));
    EXPECT_EQ(store->items.count({service, "recovery-audio-v1"}), 1u);
}

// A store that failed the warm-up in a way that is not remembered (it did not answer in
// time) is not asked again from the event loop, where the same wait would freeze it: the
// next load off the event loop fetches the key.
TEST_F(CryptoVaultTest, AfterAWarmUpTheEventLoopLeavesMissingKeysToLoadsOffIt) {
    // Answers the first lookup of the warm-up; later lookups would succeed.
    store->findStatuses = {SecretStatus::timedOut};
    EXPECT_EQ(keychainStatusOf([&] { tolvane::testing::runTask(vault.warmUp()); }), SecretStatus::timedOut);
    const int callsBefore = store->findCalls;
    // Reports the warm-up's status again without a store call, as the unchanged count shows.
    // Without a warm-up, the same status is retried on this thread, as the test of other failures
    // shows.
    EXPECT_EQ(keychainStatusOf([&] { vault.seal("now", Purpose::transcript); }), SecretStatus::timedOut);
    EXPECT_EQ(store->findCalls, callsBefore);

    // A second warm-up may ask, as it runs off the event loop. It fills the cache that the next
    // line uses.
    EXPECT_NO_THROW(tolvane::testing::runTask(vault.warmUp()));
    EXPECT_EQ(vault.openText(vault.seal("later", Purpose::transcript), Purpose::transcript), "later");
}

TEST(CryptoVaultInMemory, SealsWithItsOwnKeysWithoutAnyStore) {
    auto memory = CryptoVault::inMemory();
    EXPECT_TRUE(memory.isInMemory());
    // Covers the session purpose as well, which the warm-up of a stored vault leaves out.
    for (auto purpose : allCases<Purpose>())
        EXPECT_EQ(memory.openText(memory.seal("temporary", purpose), purpose), "temporary");

    auto store = std::make_shared<tolvane::testing::FakeSecretStore>();
    auto keychain = CryptoVault::keychainBacked(store, service);
    // The stored vault uses a key of its own, so it cannot open what the in-memory vault sealed.
    EXPECT_THROW(keychain.open(memory.seal("temporary", Purpose::transcript), Purpose::transcript),
                 CryptoError);
    // Two in-memory vaults share no keys either: what one seals can be opened only through it or
    // its copies.
    EXPECT_THROW(CryptoVault::inMemory().open(memory.seal("x", Purpose::session), Purpose::session),
                 CryptoError);
}

TEST(CryptoVaultKeyPurpose, RawValuesAreTheAccountNames) {
    // Compares the order as well as the members, so a new or moved purpose has to be entered here.
    EXPECT_EQ(allCases<Purpose>(),
              (std::array{Purpose::transcript, Purpose::recoveryAudio, Purpose::session}));
    // These strings are the account names of stored keys. Changing one would make the vault miss
    // the existing item and create a new key, leaving older data unreadable. Parsing is exact:
    // another case or a missing version suffix gives no purpose.
    const std::vector<std::pair<std::string, std::optional<Purpose>>> cases{
        {"transcript-v1", Purpose::transcript},
        {"recovery-audio-v1", Purpose::recoveryAudio},
        {"session-v1", Purpose::session},
        {"session", std::nullopt},
        {"Transcript-v1", std::nullopt},
        {"transcript", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(enumFromRaw<Purpose>(text), expected) << text;
    EXPECT_EQ(rawValue(Purpose::recoveryAudio), "recovery-audio-v1");
}
