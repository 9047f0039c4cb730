#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThreadPool>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/AppModel.h"
#include "app/AppPreferences.h"
#include "app/PermissionCenter.h"
#include "cloud/DeploymentConfiguration.h"
#include "cloud/HttpTransport.h"
#include "context/ContextFixture.h"
#include "context/TextInsertionService.h"
#include "dictation/DictationController.h"
#include "dictation/ScriptedProviders.h"
#include "storage/StoreWorkers.h"
#include "support/EventLoop.h"
#include "support/FakeAudioInput.h"
#include "support/FakeAuthServer.h"
#include "support/FakeBrokerServer.h"
#include "support/FakeBundleInfo.h"
#include "support/FakeExternalBrowser.h"
#include "support/FakeKeyMonitor.h"
#include "support/FakeLoginItems.h"
#include "support/FakeNetworkPathMonitor.h"
#include "support/FakeOnDeviceRecognizer.h"
#include "support/FakePermissionProbe.h"
#include "support/FakeSecretStore.h"
#include "support/FakeSecureInputProbe.h"
#include "support/FakeSleepWakeMonitor.h"
#include "support/FakeSystemLanguageModel.h"

namespace tolvane::testing {

// The application model over real parts wherever they run here: the local store on a SQLite
// file (keys in a fake secret store), the preferences on a JSON file, the dictation controller
// with the rule engine and validator, audio capture over a fake microphone, the context reader
// and insertion service over a fake desktop (FakeDesk: one focused field of
// "com.example.editor"); fakes at the other ports (permissions, key monitor, sleep and wake,
// network path, browser, deployment settings) and scripted speech and polish engines, all on
// one virtual time. The cloud is off until `useCloud()` starts the authentication and broker
// fakes on loopback.
//
// Configure the fakes, write a preferences file with `storePreferences` if the test needs one,
// then `make()` (or let `m()` make the model on first use).
class AppModelFixture : public ::testing::Test, public FakeDesk {
public:
    AppModelFixture() {
        preferencesPath = folder.path() + QStringLiteral("/config/Tolvane/preferences.json");
        permissionProbe->setAll(PermissionState::granted);
    }
    ~AppModelFixture() override {
        try {
            destroy();
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the model did not shut down: " << error.what();
        }
    }

    // Builds the model from the fixture's fakes; call after configuring them.
    AppModel& make() {
        destroy();
        AppPreferences::Options options;
        options.deploymentBrokerURL = deploymentBrokerURL;
        options.loginItems = loginItems;
        options.clock = wallClock;
        preferences = std::make_shared<AppPreferences>(AppPreferences::openStore(preferencesPath), options);

        AppModelServices services;
        services.preferences = preferences;
        services.permissionProbe = permissionProbe;
        services.storeOptions.dataFolder = std::filesystem::path(folder.path().toStdString()) / "share";
        services.storeOptions.secretStore = secrets;
        services.storeOptions.keyService = "app.tolvane.tests.app";
        // Never the runtime folder of whoever runs the tests.
        services.storeOptions.runtimeFolder = std::filesystem::path();
        services.storeOptions.clock = wallClock;
        services.storeOptions.inMemory = storeInMemory;
        services.secrets = secrets;
        services.bundle = bundle;
        services.transport = transport;
        services.browser = browser;
        services.keyMonitor = keys;
        services.secureInput = secureInput;
        services.sleepWake = sleepWake;
        services.network = network;
        services.audioInput = microphone;
        services.accessibility = ax;
        services.windows = windows;
        services.pasteboard = pasteboard;
        services.keystrokes = keystrokes;
        services.recognizer = recognizer;
        services.systemLanguageModel = systemModel;
        services.speechSourceOverride = speech;
        services.cleanupSourceOverride = cleanup;
        services.authenticationURLOverride = authenticationURL;
        services.prepareCueSounds = [this] { ++cueSoundPreparations; };
        services.clock = timeSource();
        services.sleeps = time.sleeps;
        services.wallClock = wallClock;
        if (adjustServices)
            adjustServices(services);
        model = std::make_unique<AppModel>(std::move(services));
        return *model;
    }
    AppModel& m() { return model ? *model : make(); }

    // The preferences file as the user's last run left it (before make()).
    void storePreferences(const QByteArray& json) {
        QDir().mkpath(QFileInfo(preferencesPath).path());
        QFile file(preferencesPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
    }

    // Ends the model as the process would at exit: its insertion service first, then the
    // model, then whatever its tasks still had to do on virtual time.
    void destroy() {
        if (!model)
            return;
        speech->releaseAll();
        cleanup->releaseAll();
        time.run(model->insertion().shutdown());
        model.reset();
        for (int i = 0; i < 1000 && time.advanceToNextDeadline(); ++i) {
        }
        time.settle();
    }

    // Starts the authentication and broker fakes on loopback and points the deployment and
    // the model at them (before make()). The broker's address becomes the deployment's broker
    // URL; the authentication service is reached at its own origin.
    bool useCloud() {
        if (!auth.start() || !broker.start())
            return false;
        transport = std::make_shared<HttpTransport>(HttpTransport::Options{transportSleeps, {}});
        deploymentBrokerURL = broker.baseURL().toString().toStdString();
        bundle->values[std::string(DeploymentConfiguration::brokerBaseURLKey)] = deploymentBrokerURL;
        bundle->values[std::string(DeploymentConfiguration::anonKeyKey)] = broker.anonKey;
        authenticationURL = auth.origin();
        return true;
    }

    // The notice line as text ("" for none).
    std::string notice() const { return model && model->startupIssue() ? *model->startupIssue() : std::string(); }

    // How often each field notified since the model was made (or the count was reset).
    int notifications(AppModel::Field field) const {
        const auto found = notified.find(field);
        return found == notified.end() ? 0 : found->second;
    }
    void countNotifications() {
        notified.clear();
        QObject::connect(&m(), &AppModel::changed, &m(), [this](AppModel::Field field) { ++notified[field]; });
    }

    // Lets the model's tasks run as far as they go without time passing, including work that
    // waits on real threads (the store's reads, the permission reads).
    void settle() {
        time.settle();
        for (int i = 0; i < 5; ++i) {
            QThreadPool::globalInstance()->waitForDone(200);
            storeWorkers()->waitForDone(200);
            time.settle();
        }
    }
    // Moves virtual time until `done` holds (or `limit` passed); real-thread work included.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(10000),
                  std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
        for (auto passed = std::chrono::milliseconds(0); passed <= limit; passed += step) {
            settle();
            if (done())
                return true;
            time.sleeps->advance(step);
        }
        settle();
        return done();
    }

    QTemporaryDir folder;
    QString preferencesPath;
    std::string deploymentBrokerURL = "";
    std::optional<QUrl> authenticationURL;
    bool storeInMemory = false;
    std::function<void(AppModelServices&)> adjustServices;

    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    std::shared_ptr<FakeLoginItems> loginItems = std::make_shared<FakeLoginItems>();
    std::shared_ptr<FakePermissionProbe> permissionProbe = std::make_shared<FakePermissionProbe>();
    std::shared_ptr<FakeBundleInfo> bundle = std::make_shared<FakeBundleInfo>();
    std::shared_ptr<FakeExternalBrowser> browser = std::make_shared<FakeExternalBrowser>();
    std::shared_ptr<FakeKeyMonitor> keys = std::make_shared<FakeKeyMonitor>();
    std::shared_ptr<FakeSecureInputProbe> secureInput = std::make_shared<FakeSecureInputProbe>();
    std::shared_ptr<FakeSleepWakeMonitor> sleepWake = std::make_shared<FakeSleepWakeMonitor>();
    std::shared_ptr<FakeNetworkPathMonitor> network = std::make_shared<FakeNetworkPathMonitor>();
    std::shared_ptr<FakeAudioInput> microphone = std::make_shared<FakeAudioInput>();
    std::shared_ptr<FakeOnDeviceRecognizer> recognizer = std::make_shared<FakeOnDeviceRecognizer>();
    std::shared_ptr<FakeSystemLanguageModel> systemModel = std::make_shared<FakeSystemLanguageModel>();
    std::shared_ptr<ScriptedSpeechSource> speech = std::make_shared<ScriptedSpeechSource>(time.sleeps);
    std::shared_ptr<ScriptedCleanupSource> cleanup = std::make_shared<ScriptedCleanupSource>(time.sleeps);
    std::shared_ptr<ManualSleepSource> transportSleeps = std::make_shared<ManualSleepSource>();
    std::shared_ptr<HttpTransport> transport =
        std::make_shared<HttpTransport>(HttpTransport::Options{transportSleeps, {}});

    FakeAuthServer auth;
    FakeBrokerServer broker{&auth};

    std::shared_ptr<AppPreferences> preferences;
    std::unique_ptr<AppModel> model;
    int cueSoundPreparations = 0;
    std::map<AppModel::Field, int> notified;

    // ---- Additions of the engineers' own tests go below this line ----
};

} // namespace tolvane::testing
