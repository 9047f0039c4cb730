#pragma once

#include "app/AppModelFixture.h"

#include <string>

#include "cloud/SessionStore.h"
#include "cloud/SupabaseAuthClient.h"
#include "model/CapturedAudio.h"
#include "storage/StoreCore.h"
#include "storage/WriteTransaction.h"
#include "support/FakeSaveFileChooser.h"

namespace tolvane::testing {

// The model with both cloud fakes on loopback and a save dialog the test answers.
class AccountFixture : public AppModelFixture {
public:
    void SetUp() override {
        ASSERT_TRUE(useCloud()) << "no loopback port for the cloud fakes";
        adjustServices = [chooser = saveFiles](AppModelServices& services) {
            services.saveFileChooser = chooser;
        };
    }

    // A session for `email` in the model's keyring, as a previous run would leave it.
    void storeSession(const std::string& email, const std::string& password = "correct horse 1") {
        auth.addAccount(email, password);
        time.run(m().auth().signIn(email, password));
    }
    // Signs in through the model, as the sign-in screen does, and lets the first pass end.
    void signInAs(const std::string& email, const std::string& password = "correct horse 1") {
        auth.addAccount(email, password);
        time.run(m().account().signInWithPassword(email, password));
        ASSERT_EQ(m().account().accountState().kind(), CustomerAccountState::Case::signedIn) << stateText();
        ASSERT_TRUE(syncIdle());
    }
    // Restores as a launch does, then lets the local read it starts publish. Signed out, that
    // read seeds the starter profiles; landing after a sign-in, it would rightly ask for one
    // more pass to upload them, and a test counting passes would see two.
    void restore() {
        time.run(m().account().restoreAccountSession());
        ASSERT_TRUE(syncIdle());
    }
    Uuid account() { return m().account().accountState().summary()->userID; }
    bool storedSession() { return time.run(m().sessionStore().readFromKeychain()).has_value(); }

    // Moves virtual time deadline by deadline, and gives the loopback servers and the store's
    // threads real time while nothing sleeps, until `done` holds.
    bool until(const std::function<bool()>& done) { return time.runUntil(done, std::chrono::minutes(30)); }
    // Until no pass, resolution or local read is under way any more. A pass ends with a local
    // read, and a read that seeds starter profiles while signed in asks for one more pass.
    bool syncIdle() {
        return until([&] {
            return !m().library().isLibrarySyncRunning() && !m().localData().isLocalDataRefreshRunning();
        });
    }

    std::string stateText() {
        const auto* message = m().account().accountState().message();
        return message ? *message : std::string();
    }

    // Raw SQL on the store's own connection, for triggers that make a write fail for real.
    void execute(const std::string& sql) {
        storeCore(m().store()).write([&](WriteTransaction& transaction) { transaction.execute(sql); });
    }
    void refuse(const std::string& table, const std::string& operation) {
        execute("CREATE TRIGGER refuse_" + table + "_" + operation + " BEFORE " + operation + " ON " + table +
                " BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    }
    void allow(const std::string& table, const std::string& operation) {
        execute("DROP TRIGGER refuse_" + table + "_" + operation);
    }

    // A second of audio whose transcription failed, kept encrypted for a later retry.
    void saveRecoveryAudio() {
        CapturedAudioSession recording;
        recording.id = Uuid::random();
        recording.startedAt = wallClock->now();
        recording.endedAt = wallClock->now();
        for (int frame = 0; frame < 20; ++frame) {
            CapturedAudioFrame audio;
            audio.pcm16LittleEndian = QByteArray(1600, static_cast<char>(0x21 + frame));
            audio.sampleCount = 800;
            recording.frames.push_back(audio);
        }
        ASSERT_TRUE(m().dictation().recovery().saveRecoveryAudio(recording, "assemblyai.streaming"));
    }

    DictionaryRule addEntry(std::string trigger, std::string replacement) {
        DictionaryRule rule{
            Uuid::random(),  std::move(trigger), std::move(replacement), LibraryScope::personal, 0,
            wallClock->now()};
        m().store().library().saveDictionaryRule(rule);
        m().store().library().markLibraryItemPending(LibraryEntityType::dictionaryEntry, rule.id);
        return rule;
    }

    std::shared_ptr<FakeSaveFileChooser> saveFiles = std::make_shared<FakeSaveFileChooser>();
};

} // namespace tolvane::testing
