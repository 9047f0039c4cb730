/*
 * Tests the life of a failed dictation's audio: it is saved encrypted beside a history row that
 * waits for a retry, and later committed as text, swept after a day or discarded. Both rows belong
 * to one session id, and the tests check that they change together or not at all. Sweeps, commits
 * and cost records take the current moment as an argument, so expiry can be tested to the second
 * without waiting. Prices come from a small catalogue function passed in with each failure.
 */
#include "storage/LocalStore.h"
#include "storage/StoreCore.h"

#include "model/WendralError.h"
#include "storage/CryptoError.h"
#include "storage/InvalidRecoveryAudioError.h"
#include "storage/RecoveryCommitError.h"
#include "support/FakeSecretStore.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace tolvane;
using namespace std::chrono_literals;

namespace {

// A fixed moment from which the tests derive their start times and expiry checks. Whole seconds
// keep the stored floating-point times exact, so they can be compared for equality.
const Date now = dateFromSecondsSince1970(1'750'000'000.0);
constexpr auto day = 86400s;

// `samples` samples of 16 kHz audio in frames of at most 800 samples, as capture delivers them.
CapturedAudioSession recording(Date startedAt, int samples, std::uint8_t fill = 0x11) {
    CapturedAudioSession session;
    session.id = Uuid::random();
    session.startedAt = startedAt;
    // A count of 160003 gives 200 full frames and a last one of 3 samples; zero gives no frames at
    // all. The fill byte goes up by one per frame, so frames that are lost or joined in the wrong
    // order change the audio.
    for (int done = 0; done < samples; done += 800) {
        const int count = std::min(800, samples - done);
        CapturedAudioFrame frame;
        // Two bytes for each 16-bit sample, so the byte count is twice the sample count.
        frame.pcm16LittleEndian = QByteArray(count * 2, static_cast<char>(fill + done / 800));
        frame.sampleCount = count;
        session.frames.push_back(frame);
    }
    return session;
}

// A null price leaves the price field unset, which is how the catalogue describes a model that is
// known but has no price.
SpeechModelDescriptor pricedModel(std::string id, BillingBasis basis, const char* pricePerHour) {
    SpeechModelDescriptor d;
    d.id = std::move(id);
    d.billingBasis = basis;
    if (pricePerHour)
        d.pricePerAudioHourUSD = Decimal::parse(pricePerHour);
    return d;
}

// Answers for three ids and returns nothing for others, so the tests can tell an unpriced model
// from an unknown one. The session price is twice the streaming price, which shows whether the
// right model was looked up.
const HistoryStore::SpeechModelCatalogue catalogue =
    [](const std::string& id) -> std::optional<SpeechModelDescriptor> {
    if (id == "cloud.streaming")
        return pricedModel(id, BillingBasis::audioHour, "0.36");
    if (id == "cloud.session")
        return pricedModel(id, BillingBasis::sessionHour, "0.72");
    if (id == "cloud.unpriced")
        return pricedModel(id, BillingBasis::audioHour, nullptr);
    return std::nullopt;
};

// Member order matters: the store's initializer uses the directory and the secret store, so both
// are declared before it. Destruction runs the other way, which closes the database before its
// folder is removed. The secret store is kept as a member so that a test can make key lookups
// fail.
class RecoveryStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::shared_ptr<tolvane::testing::FakeSecretStore> secrets =
        std::make_shared<tolvane::testing::FakeSecretStore>();
    std::unique_ptr<LocalStore> store = [this] {
        LocalStore::Options options;
        options.dataFolder = std::filesystem::path(dir.path().toStdString());
        options.secretStore = secrets;
        options.keyService = "recovery-tests";
        return LocalStore::open(options);
    }();

    // Uses EXPECT because an ASSERT cannot be used in a function that returns a value. The test
    // therefore runs on after a failure, and the empty item avoids calling front on an empty
    // vector.
    RecoveryAudioItem onlyItem() {
        const auto items = store->history().recoveryAudioItems();
        EXPECT_EQ(items.size(), 1u);
        return items.empty() ? RecoveryAudioItem{} : items.front();
    }

    // Needs an existing history row, because the result is dereferenced without a check.
    RecoverabilityState state(const Uuid& id) { return store->history().dictation(id)->recoverabilityState; }

    int expire(Date at) { return store->history().expireRecoveryAudio(at); }

    // The store takes the result and its encoded form separately, so both are made here from the
    // same result and cannot disagree.
    void commit(const Uuid& recoveryID, const DictationResult& result, Date at) {
        const auto encoded = store->history().encodeDictation(result);
        store->history().commitRecoveredDictation(recoveryID, result, at, encoded);
    }

    // Passes just for a RecoveryCommitError of this one kind. A quiet return is recorded as a
    // failure, and an exception of another type leaves the helper and fails the test in
    // GoogleTest.
    static void expectNoLongerPending(const std::function<void()>& action) {
        try {
            action();
            ADD_FAILURE() << "no error";
        } catch (const RecoveryCommitError& e) {
            EXPECT_EQ(e.kind(), RecoveryCommitError::Case::noLongerPending);
        }
    }
};

// Takes its id and creation time from the session, which is what ties the text to the history row
// already waiting for that recording.
DictationResult recovered(const CapturedAudioSession& session) {
    DictationResult r;
    r.id = session.id;
    r.createdAt = session.startedAt;
    r.rawText = "recovered words";
    r.finalText = "Recovered words.";
    r.insertionOutcome = InsertionOutcome::copiedForManualInsertion;
    r.recoverabilityState = RecoverabilityState::textSaved;
    r.speechModelID = "cloud.streaming";
    r.cleanupModelID = "deterministic.local";
    return r;
}

} // namespace

TEST_F(RecoveryStoreTest, ASavedFailureKeepsItsAudioAndAWaitingHistoryRow) {
    // The three extra samples make the duration 10.0001875 seconds and the last frame shorter than
    // the rest, so rounding to whole seconds or whole frames would be noticed.
    const auto session = recording(now - 10s, 16000 * 10 + 3); // ten seconds and three samples
    store->history().saveRecoverableFailure(session, "cloud.streaming", catalogue);

    const auto item = onlyItem();
    EXPECT_EQ(item.sessionID, session.id);
    EXPECT_EQ(item.createdAt, session.startedAt);
    // The day counts from the start of the recording, not from the moment the failure was saved.
    EXPECT_EQ(item.expiresAt, session.startedAt + day);
    EXPECT_EQ(item.modelID, "cloud.streaming");
    EXPECT_DOUBLE_EQ(item.durationSeconds, session.capturedDurationSeconds());

    // The stored form is exactly what a recording is rebuilt from.
    const auto audio = store->history().openRecoveryAudio(item.id);
    ASSERT_TRUE(audio);
    const QByteArray pcm(reinterpret_cast<const char*>(audio->data()), static_cast<qsizetype>(audio->size()));
    EXPECT_EQ(pcm, session.concatenatedPCM());
    const auto rebuilt =
        CapturedAudioSession::restoreFromRecoveryAudio(session.id, pcm, session.startedAt, "mic");
    // Going through the restore function as well shows that the opened bytes are a valid recording
    // and not just equal to the input.
    EXPECT_EQ(rebuilt.concatenatedPCM(), session.concatenatedPCM());
    EXPECT_EQ(store->history().openRecoveryAudio(Uuid::random()), std::nullopt);

    // The full history row a failure is expected to write: no texts, word counts taken from empty
    // strings, and cleanup marked as not requested. Comparing the whole result also catches a
    // field that is filled by mistake.
    DictationResult expected;
    expected.id = session.id;
    expected.createdAt = session.startedAt;
    expected.timings = StageTimings::forThisProcess();
    expected.timings.recordWordCounts("", "");
    // The price per hour times the captured hours, about 0.36 × 0.002778 or 0.001 dollars. The
    // comparison is on decimals, so the hours are divided out first and converted once, to get the
    // same digits.
    expected.estimatedCostUSD = Decimal::parse("0.36").value() *
                                Decimal::fromDouble(session.capturedDurationSeconds() / 3600).value();
    expected.insertionOutcome = InsertionOutcome::notAttempted;
    expected.recoverabilityState = RecoverabilityState::audioEncryptedForRetry;
    expected.audioDurationSeconds = session.capturedDurationSeconds();
    expected.speechModelID = "cloud.streaming";
    expected.cleanupModelID = "deterministic.local";
    expected.cleanupLevel = CleanupLevel::none;
    expected.cleanupOutcome = CleanupOutcome::notRequested;
    EXPECT_EQ(store->history().dictation(session.id), expected);
}

TEST_F(RecoveryStoreTest, CostIsPricePerHourTimesCapturedHours) {
    struct Case {
        const char* model;
        const char* expected;
    };
    // A hundredth of an hour in one frame, so the duration is exact.
    for (const auto& c : {Case{"cloud.streaming", "0.0036"}, Case{"cloud.session", "0.0072"},
                          Case{"cloud.unpriced", "0"}, Case{"not.in.catalogue", "0"}}) {
        auto session = recording(now, 0);
        // One frame of 36 seconds is 36 / 3600 = 0.01 hours, so 0.36 an hour costs 0.0036 and 0.72
        // costs 0.0072. A model without a price and an unknown model both cost 0 and do not stop
        // the save.
        session.frames.push_back({QByteArray(36 * 16000 * 2, 0), 16000, 1, 36 * 16000, {}});
        store->history().saveRecoverableFailure(session, c.model, catalogue);
        EXPECT_EQ(store->history().dictation(session.id)->estimatedCostUSD,
                  Decimal::parse(c.expected).value())
            << c.model;
    }
}

TEST_F(RecoveryStoreTest, AudioThatCannotBeRestoredIsRefusedAndNothingIsStored) {
    auto odd = recording(now, 800);
    // Leaves 1599 bytes where 800 samples need 1600, so the last 16-bit sample is incomplete. The
    // other refused recording has no frames at all.
    odd.frames.back().pcm16LittleEndian.chop(1);
    for (const auto& session : {recording(now, 0), odd}) {
        EXPECT_THROW(store->history().saveRecoverableFailure(session, "cloud.streaming", catalogue),
                     InvalidRecoveryAudioError);
        EXPECT_TRUE(store->history().recoveryAudioItems().empty());
        // Both tables are checked, since a history row that waits for audio which was not stored
        // could not be retried.
        EXPECT_EQ(store->history().dictation(session.id), std::nullopt);
    }
}

TEST_F(RecoveryStoreTest, AKeyFailureStoresNeitherRow) {
    // Queued after the fixture has opened the store, so the failure meets the key lookup made
    // while saving and not the opening.
    secrets->findStatuses.push_back(SecretStatus::authFailed);
    const auto session = recording(now, 1600);
    EXPECT_THROW(store->history().saveRecoverableFailure(session, "cloud.streaming", catalogue),
                 KeychainError);
    EXPECT_TRUE(store->history().recoveryAudioItems().empty());
    EXPECT_EQ(store->history().dictation(session.id), std::nullopt);
}

TEST_F(RecoveryStoreTest, SavingASessionAgainKeepsItsIdAndFirstExpiryAndTakesTheNewAudio) {
    auto session = recording(now - 1h, 1600, 0x11);
    store->history().saveRecoverableFailure(session, "cloud.streaming", catalogue);
    const auto first = onlyItem();

    auto longer = recording(now, 4800, 0x22);
    // The shared session id makes this a second save of the same recording, and session_id is
    // unique in the audio table, so the existing row has to be updated.
    longer.id = session.id;
    store->history().saveRecoverableFailure(longer, "cloud.session", catalogue);
    const auto second = onlyItem();
    EXPECT_EQ(second.id, first.id);
    EXPECT_EQ(second.createdAt, first.createdAt);
    // Still a day after the first start, although the second recording began an hour later. Saving
    // again therefore cannot keep audio beyond its first deadline.
    EXPECT_EQ(second.expiresAt, first.expiresAt);
    EXPECT_EQ(second.modelID, "cloud.session");
    // 4800 samples at 16000 a second are 0.3 seconds, and at two bytes each they give the 9600
    // bytes checked below. The first byte is 0x22, the fill of the new recording, not the 0x11 of
    // the old one.
    EXPECT_DOUBLE_EQ(second.durationSeconds, 0.3);
    const auto audio = store->history().openRecoveryAudio(second.id).value();
    EXPECT_EQ(audio.size(), 9600u);
    EXPECT_EQ(audio.front(), 0x22);
}

TEST_F(RecoveryStoreTest, AnExistingHistoryRowKeepsItsTextsAndOnlyWaitsForRetry) {
    const auto session = recording(now, 1600);
    DictationResult failed = recovered(session);
    failed.insertionOutcome = InsertionOutcome::failed;
    failed.recoverabilityState = RecoverabilityState::textSaved;
    store->history().saveDictation(failed);

    store->history().saveRecoverableFailure(session, "cloud.streaming", catalogue);
    auto expected = failed;
    // The one field that may differ. The texts, the outcome and the cost already in the row must
    // not be replaced by the empty values that a new failure row would get.
    expected.recoverabilityState = RecoverabilityState::audioEncryptedForRetry;
    EXPECT_EQ(store->history().dictation(session.id), expected);
}

TEST_F(RecoveryStoreTest, TheSweepRemovesAudioOlderThanOneDayAndMarksItsRowExpired) {
    // One second past its day, while the recording below has a minute left, so the two lie close
    // on either side of the limit.
    const auto old = recording(now - day - 1s, 1600);
    const auto recent = recording(now - day + 1min, 1600);
    store->history().saveRecoverableFailure(old, "cloud.streaming", catalogue);
    store->history().saveRecoverableFailure(recent, "cloud.streaming", catalogue);

    EXPECT_EQ(expire(now), 1);
    EXPECT_EQ(onlyItem().sessionID, recent.id);
    EXPECT_EQ(state(old.id), RecoverabilityState::expired);
    EXPECT_EQ(state(recent.id), RecoverabilityState::audioEncryptedForRetry);
    // The count covers what this sweep removed, so a second sweep at the same moment finds
    // nothing.
    EXPECT_EQ(expire(now), 0);
}

TEST_F(RecoveryStoreTest, SweepAndDiscardMarkOnlyRowsStillWaiting) {
    // Both rounds share one store. Random session ids keep their history rows apart, and the first
    // round leaves no audio behind for the second to count.
    for (const bool discard : {false, true}) {
        SCOPED_TRACE(discard ? "discard" : "sweep");
        const auto waiting = recording(now - 2 * day, 1600);
        const auto savedOver = recording(now - 2 * day, 1600);
        store->history().saveRecoverableFailure(waiting, "cloud.streaming", catalogue);
        store->history().saveRecoverableFailure(savedOver, "cloud.streaming", catalogue);
        auto text = recovered(savedOver);
        store->history().saveDictation(text); // e.g. the dictation finished after all

        if (discard) {
            store->history().discardAllRecoveryAudio();
        } else {
            // Counts removed audio, not marked rows: both recordings go, although just one history
            // row turns expired below.
            EXPECT_EQ(expire(now), 2);
        }
        EXPECT_TRUE(store->history().recoveryAudioItems().empty());
        EXPECT_EQ(state(waiting.id), RecoverabilityState::expired);
        // The text is already saved, so losing the audio costs nothing, and marking the row
        // expired would wrongly report it as lost.
        EXPECT_EQ(state(savedOver.id), RecoverabilityState::textSaved);
    }
}

TEST_F(RecoveryStoreTest, CommitRemovesTheAudioAndWritesTheRecoveredText) {
    const auto session = recording(now - 1h, 1600);
    store->history().saveRecoverableFailure(session, "cloud.streaming", catalogue);
    const auto item = onlyItem();

    commit(item.id, recovered(session), now);
    EXPECT_TRUE(store->history().recoveryAudioItems().empty());
    // The whole row now equals the recovered result, so nothing of the waiting row, such as its
    // state or its estimated cost, is left over.
    EXPECT_EQ(store->history().dictation(session.id), recovered(session));
    // A second commit of the same recording finds nothing to commit.
    expectNoLongerPending([&] { commit(item.id, recovered(session), now); });
}

TEST_F(RecoveryStoreTest, ACommitThatIsNoLongerPendingChangesNothing) {
    struct Case {
        const char* name;
        bool otherSession;
        Date at;
    };
    const auto startedAt = now - 1h;
    // A commit is refused from the exact moment of expiry onwards, so the usable time ends just
    // before startedAt plus a day. The first case is in time but names the recovery row of a
    // different session.
    for (const auto& c : {Case{"another session's recovery row", true, now},
                          Case{"the exact moment of expiry", false, startedAt + day},
                          Case{"after expiry", false, startedAt + day + 1s}}) {
        SCOPED_TRACE(c.name);
        // Refused commits leave their rows in place, so each round clears both tables first;
        // otherwise the list below would hold more than the two items it is indexed for.
        storeCore(*store).write([&](WriteTransaction& tx) {
            tx.execute("DELETE FROM recovery_audio");
            tx.execute("DELETE FROM dictations");
        });
        const auto session = recording(startedAt, 1600);
        const auto other = recording(startedAt, 1600);
        store->history().saveRecoverableFailure(session, "cloud.streaming", catalogue);
        store->history().saveRecoverableFailure(other, "cloud.streaming", catalogue);
        const auto items = store->history().recoveryAudioItems();
        // Both recordings started at the same moment and so expire together, which leaves their
        // order in the list open. They are told apart by session id instead of position.
        const auto& otherItem = items[0].sessionID == other.id ? items[0] : items[1];
        const auto& ownItem = items[0].sessionID == session.id ? items[0] : items[1];
        const auto before = store->history().dictation(session.id);

        expectNoLongerPending(
            [&] { commit(c.otherSession ? otherItem.id : ownItem.id, recovered(session), c.at); });
        EXPECT_EQ(store->history().recoveryAudioItems(), items);
        EXPECT_EQ(store->history().dictation(session.id), before);
    }
}

TEST_F(RecoveryStoreTest, AFailedAttemptsCostIsRecordedOnlyWhileTheAudioWaits) {
    const auto session = recording(now - 1h, 1600);
    store->history().saveRecoverableFailure(session, "cloud.streaming", catalogue);
    const auto item = onlyItem();
    const std::vector<ProviderTrace> trace = {{"deepgram", "nova-3", now, now + 1s, false, 500, "failed"}};
    const auto traceJSON = toBytes(json::encodeToString(trace, LocalStore::jsonOptions));
    // Keeps trace, cost and ids fixed, so that the calls using it differ just in their moment.
    const auto record = [&](Date at) {
        store->history().recordRecoveryAttemptCost(traceJSON, Decimal::parse("0.0042").value(), session.id,
                                                   item.id, at);
    };

    record(now);
    auto stored = store->history().dictation(session.id).value();
    EXPECT_EQ(stored.providerTrace, trace);
    // The attempt's cost takes the place of the estimate made on saving. A tenth of a second at
    // 0.36 an hour had given 0.00001, and a sum would read 0.00421.
    EXPECT_EQ(stored.estimatedCostUSD, Decimal::parse("0.0042").value());
    EXPECT_EQ(stored.recoverabilityState, RecoverabilityState::audioEncryptedForRetry);

    expectNoLongerPending([&] { record(session.startedAt + day); });
    // The recovery row is real and in time, but the session id is not the one it belongs to, so
    // the pair does not match. The row compared afterwards must still show 0.0042, not the 1
    // offered here.
    expectNoLongerPending([&] {
        store->history().recordRecoveryAttemptCost(traceJSON, Decimal(1), Uuid::random(), item.id, now);
    });
    EXPECT_EQ(store->history().dictation(session.id), stored);
}

TEST_F(RecoveryStoreTest, ListingSkipsRowsWithoutUuidsAndOrdersBySoonestExpiry) {
    // Saved first but expiring last, so the expected order cannot come from insertion.
    const auto later = recording(now, 1600);
    const auto sooner = recording(now - 1h, 1600);
    store->history().saveRecoverableFailure(later, "cloud.streaming", catalogue);
    store->history().saveRecoverableFailure(sooner, "cloud.streaming", catalogue);
    storeCore(*store).write([&](WriteTransaction& tx) {
        // With an expiry of 1 this row would head the list if it were returned. The columns left
        // out take their defaults, and the random session id satisfies the unique constraint.
        tx.execute("INSERT INTO recovery_audio (id, session_id, created_at, expires_at, model_id, duration, "
                   "ciphertext) VALUES ('not-a-uuid', ?, 0, 1, 'm', 1, x'00')",
                   Uuid::random());
    });
    const auto items = store->history().recoveryAudioItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].sessionID, sooner.id);
    EXPECT_EQ(items[1].sessionID, later.id);
}

TEST_F(RecoveryStoreTest, DamagedAudioFailsToOpenAndStays) {
    const auto session = recording(now, 1600);
    store->history().saveRecoverableFailure(session, "cloud.streaming", catalogue);
    const auto item = onlyItem();
    storeCore(*store).write([&](WriteTransaction& tx) {
        // A hundred zero bytes take the place of the sealed audio. The other columns stay intact,
        // so the item can still be listed and the damage appears on opening.
        tx.execute("UPDATE recovery_audio SET ciphertext = zeroblob(100) WHERE id = ?", item.id);
    });
    EXPECT_THROW(store->history().openRecoveryAudio(item.id), CryptoError);
    // A failed opening must not remove or alter the row; deleting it is left to the sweep, a
    // commit or a discard.
    EXPECT_EQ(onlyItem(), item);
}
