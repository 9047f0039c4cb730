#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/BrokerClient.h"
#include "cloud/HttpTransport.h"
#include "context/ContextFixture.h"
#include "dictation/DictationController.h"
#include "dictation/ScriptedProviders.h"
#include "speech/AudioCaptureService.h"
#include "storage/WriteTransaction.h"
#include "storage/LocalStore.h"
#include "storage/StoreCore.h"
#include "support/EventLoop.h"
#include "support/FakeAudioInput.h"
#include "support/FakeAuthServer.h"
#include "support/FakeBrokerServer.h"
#include "support/FakeSecretStore.h"
#include "support/FakeSecureInputProbe.h"

namespace tolvane::testing {

// The user's preferences as plain values the test sets.
struct FakePreferences final : DictationPreferences {
    std::string speech = "deepgram.nova-3";
    std::string cleanup = "deterministic.local";
    CleanupLevel level = CleanupLevel::light;
    std::vector<std::string> fallbacks;
    WritingStyle style = WritingStyle::work;
    std::optional<WritingProfile> profile;
    std::vector<AppExclusion> excluded;
    bool local = false;
    bool includeContext = true;
    bool deferredPolish = true;
    bool automaticLearning = true;

    std::string speechModelID() const override { return speech; }
    std::string cleanupModelID() const override { return cleanup; }
    CleanupLevel cleanupLevel() const override { return level; }
    std::vector<std::string> fallbackOrder() const override { return fallbacks; }
    WritingStyle writingStyle() const override { return style; }
    std::optional<WritingProfile> activeWritingProfile() const override { return profile; }
    std::vector<AppExclusion> exclusions() const override { return excluded; }
    bool localOnly() const override { return local; }
    bool includeFocusedContext() const override { return includeContext; }
    bool deferredPolishEnabled() const override { return deferredPolish; }
    bool automaticLearningEnabled() const override { return automaticLearning; }
};

struct FakePermissions final : DictationPermissions {
    PermissionState mic = PermissionState::granted;
    PermissionState ax = PermissionState::granted;
    PermissionState microphone() const override { return mic; }
    PermissionState accessibility() const override { return ax; }
};

// The controller over real parts wherever they run here: the local store on a SQLite file
// (keys in a fake secret store), the rule engine and validator, audio capture over a fake
// microphone, the streaming session, the context reader and insertion service over a fake
// desktop (FakeDesk: one focused field of "com.example.editor"), and scripted speech and
// cleanup engines, all on one virtual time. The broker is off until `useBroker()`.
class ControllerFixture : public ::testing::Test, public FakeDesk {
public:
    ControllerFixture() {
        LocalStore::Options options;
        options.dataFolder = std::filesystem::path(folder.path().toStdString()) / "share";
        options.secretStore = secrets;
        options.keyService = "app.tolvane.tests.dictation";
        // Never the runtime folder of whoever runs the tests: each test that needs one makes it.
        options.runtimeFolder = std::filesystem::path();
        store = std::shared_ptr<LocalStore>(LocalStore::open(options));
        capture = std::make_shared<AudioCaptureService>(microphone, wallClock, time.sleeps);
        capture->prepare();
    }
    ~ControllerFixture() override {
        // Every move the pill was asked to make was one its table accepts.
        if (controller)
            EXPECT_EQ(controller->pillRefusals(), 0);
        speech->releaseAll();
        cleanup->releaseAll();
        controller.reset();
        // Engines' own delays do not listen to cancellation; let them run out so no frame
        // is left waiting on a clock that is about to go.
        for (int i = 0; i < 1000 && time.advanceToNextDeadline(); ++i) {
        }
        time.settle();
    }

    // The controller's services over the fixture's parts, for a test that swaps one of them.
    DictationControllerServices controllerServices() {
        DictationControllerServices services;
        services.preferences = preferences;
        services.permissions = permissions;
        services.secureInput = secureInput;
        services.audioCapture = capture;
        services.audioInput = microphone;
        services.contextReader = reader;
        services.insertion = service;
        services.store = store;
        services.speechFactory = speech;
        services.cleanupFactory = cleanup;
        services.broker = brokerClient;
        services.clock = timeSource();
        services.sleeps = time.sleeps;
        services.wallClock = wallClock;
        return services;
    }
    // Builds the controller; call after changing services (a broker, say).
    DictationController& make() { return make(controllerServices()); }
    DictationController& make(const DictationControllerServices& services) {
        controller = std::make_unique<DictationController>(services);
        controller->setOnHistoryChanged([this] { ++historyChanges; });
        return *controller;
    }
    DictationController& c() { return controller ? *controller : make(); }

    // Starts the fake broker and authentication service on loopback and gives the controller
    // a broker client for them (before make()).
    bool useBroker() {
        if (!auth.start() || !broker.start())
            return false;
        transport = std::make_shared<HttpTransport>(HttpTransport::Options{transportSleeps, {}});
        brokerClient = std::make_shared<BrokerClient>(
            BrokerClient::Configuration{broker.baseURL()}, broker.anonKey,
            []() -> QCoro::Task<std::optional<UserSession>> { co_return std::nullopt; }, transport);
        return true;
    }
    // The bodies of the usage reports the broker received, waiting (in real time, the
    // loopback is real) until `count` have arrived.
    std::vector<json::Value> usageReports(std::size_t count = 1) {
        std::vector<json::Value> bodies;
        waitUntil([&] {
            bodies.clear();
            for (const auto& request : broker.requests)
                if (request.path.endsWith(QStringLiteral("usage-report")))
                    bodies.push_back(json::parse(request.body.toStdString()));
            return bodies.size() >= count;
        });
        return bodies;
    }

    // ---- Driving a dictation ----
    // Key down, then lets key down and arming run as far as they go without time passing.
    void press(DictationOperation operation = DictationOperation::dictation,
               std::optional<CleanupLevel> level = std::nullopt, std::optional<std::string> model = std::nullopt) {
        c().beginDictation(operation, level, model, time.now());
        time.settle();
        // Arming waits for the rules, read in the thread pool in real time; virtual time must
        // not run ahead meanwhile, or the dictation would seem to hang in "Getting ready".
        waitUntil([this] {
            return c().polish().ruleCache() || c().state() != DictationState::arming() || !c().currentSessionID();
        });
        time.settle();
    }
    // Speaks `milliseconds` of audio as 50 ms reads, moving time with it.
    void speak(int milliseconds = 500, std::int16_t value = 3000) {
        for (int done = 0; done < milliseconds; done += 50) {
            microphone->read(800, time.now(), value);
            time.sleeps->advance(std::chrono::milliseconds(50));
            time.settle();
        }
    }
    // Speaks like a voice, not a constant level (FakeAudioInput::readVoice).
    void speakVoice(int milliseconds = 500) {
        for (int done = 0; done < milliseconds; done += 50) {
            microphone->readVoice(800, time.now());
            time.sleeps->advance(std::chrono::milliseconds(50));
            time.settle();
        }
    }
    void release() {
        c().finishCapture();
        time.settle();
    }
    // Moves time until the controller is idle with no dictation: every stage, hold and
    // display on the way has run.
    bool settleIdle(std::chrono::milliseconds limit = std::chrono::minutes(5)) {
        return time.runUntil(
            [this] { return c().state() == DictationState::idle() && !c().currentSessionID(); }, limit);
    }
    // A whole dictation: press, speak, release, and wait for the end.
    void dictate(std::optional<CleanupLevel> level = std::nullopt, int milliseconds = 500) {
        press(DictationOperation::dictation, level);
        time.runUntil([this] { return c().state() != DictationState::arming(); }, std::chrono::seconds(10));
        speak(milliseconds);
        release();
        ASSERT_TRUE(settleIdle()) << "the dictation did not end; state " << c().state().displayText();
    }

    // ---- Reading the outcome ----
    std::string fieldText() { return ax->at(field).value.value_or(""); }
    std::optional<DictationResult> historyRow(const Uuid& id) { return store->history().dictation(id); }
    std::size_t recoveryItemCount() { return store->history().recoveryAudioItems().size(); }
    // Makes the store refuse history rows whose recoverability is not a saved recording, as a
    // full disk or a damaged table would, while recovery audio can still be saved.
    void refuseHistoryRows() {
        storeCore(*store).write([](WriteTransaction& tx) {
            tx.execute("CREATE TRIGGER refuse_rows BEFORE INSERT ON dictations "
                       "WHEN NEW.recoverability_state != 'audioEncryptedForRetry' "
                       "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
        });
    }

    QTemporaryDir folder;
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    std::shared_ptr<LocalStore> store;
    std::shared_ptr<FakeAudioInput> microphone = std::make_shared<FakeAudioInput>();
    std::shared_ptr<AudioCaptureService> capture;
    std::shared_ptr<FakePreferences> preferences = std::make_shared<FakePreferences>();
    std::shared_ptr<FakePermissions> permissions = std::make_shared<FakePermissions>();
    std::shared_ptr<FakeSecureInputProbe> secureInput = std::make_shared<FakeSecureInputProbe>();
    std::shared_ptr<ScriptedSpeechSource> speech = std::make_shared<ScriptedSpeechSource>(time.sleeps);
    std::shared_ptr<ScriptedCleanupSource> cleanup = std::make_shared<ScriptedCleanupSource>(time.sleeps);

    FakeAuthServer auth;
    FakeBrokerServer broker{&auth};
    std::shared_ptr<ManualSleepSource> transportSleeps = std::make_shared<ManualSleepSource>();
    std::shared_ptr<HttpTransport> transport;
    std::shared_ptr<BrokerClient> brokerClient;

    std::unique_ptr<DictationController> controller;
    int historyChanges = 0;
};

} // namespace tolvane::testing
