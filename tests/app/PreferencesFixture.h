/*
 * Puts each preferences test on a real JSON file inside a temporary config home. A test writes raw
 * text with store(), starts AppPreferences on it with open(), then compares the getters with
 * onDisk(). The login items and the clock outlive a restart through open(), so a test can steer
 * and inspect them from outside.
 */
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/AppPreferences.h"
#include "support/FakeLoginItems.h"

namespace tolvane::testing {

inline constexpr const char* deploymentBroker = "https://broker.tolvane.test/";

// Preferences on a real file in a private $XDG_CONFIG_HOME.
class PreferencesFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // path outside the temporary folder.
        ASSERT_TRUE(home.isValid());
        previousConfigHome = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        path = AppPreferences::defaultFilePath();
        ASSERT_EQ(path, home.path() + "/Tolvane/preferences.json");
    }
    void TearDown() override {
        preferences.reset();
        qputenv("XDG_CONFIG_HOME", previousConfigHome);
    }

    void store(const QByteArray& json) {
        QDir().mkpath(home.path() + "/Tolvane");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
    }

    AppPreferences& open(std::string onDeviceSpeechModelID = "apple.speech-transcriber") {
        // The old instance goes before the file is opened again, so a second open() acts as a
        // restart. References returned earlier dangle from here on.
        preferences.reset();
        AppPreferences::Options options;
        options.onDeviceSpeechModelID = std::move(onDeviceSpeechModelID);
        options.deploymentBrokerURL = deploymentBroker;
        options.loginItems = loginItems;
        options.clock = clock;
        preferences = std::make_unique<AppPreferences>(AppPreferences::openStore(path), options);
        return *preferences;
    }

    QByteArray fileBytes() const {
        QFile file(path);
        // A missing file gives empty bytes, which onDisk() turns into an empty object.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // What another program reading the file sees.
    QJsonObject onDisk() const { return QJsonDocument::fromJson(fileBytes()).object(); }

    QTemporaryDir home;
    QByteArray previousConfigHome;
    QString path;
    std::shared_ptr<FakeLoginItems> loginItems = std::make_shared<FakeLoginItems>();
    std::shared_ptr<ManualWallClock> clock =
        std::make_shared<ManualWallClock>(Date(std::chrono::seconds(1'800'000'000)));
    std::unique_ptr<AppPreferences> preferences;
};

} // namespace tolvane::testing
