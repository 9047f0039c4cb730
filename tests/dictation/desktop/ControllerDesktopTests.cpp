// Dictations through the real accessibility bus into the Qt test application: the partial at
// release goes in early, the finalized or polished text replaces it, and History keeps the row.
#include <gtest/gtest.h>

#include <memory>

#include <QTemporaryDir>

#include "context/desktop/DesktopApp.h"
#include "dictation/DictationController.h"
#include "dictation/ScriptedProviders.h"
#include "platform/linux/atspi/AccessibilitySecureInputProbe.h"
#include "platform/linux/atspi/AtspiAccessibility.h"
#include "platform/linux/x11/X11Pasteboard.h"
#include "platform/linux/x11/X11WindowList.h"
#include "platform/linux/x11/XTestKeystrokes.h"
#include "polish/Prewarm.h"
#include "speech/AudioCaptureService.h"
#include "storage/LocalStore.h"
#include "support/EventLoop.h"
#include "support/FakeAudioInput.h"
#include "support/FakeSecretStore.h"

namespace tolvane::testing {
namespace {

struct Preferences final : DictationPreferences {
    std::string cleanup = "deterministic.local";
    CleanupLevel level = CleanupLevel::light;

    std::string speechModelID() const override { return "deepgram.nova-3"; }
    std::string cleanupModelID() const override { return cleanup; }
    CleanupLevel cleanupLevel() const override { return level; }
    std::vector<std::string> fallbackOrder() const override { return {}; }
    WritingStyle writingStyle() const override { return WritingStyle::work; }
    std::optional<WritingProfile> activeWritingProfile() const override { return std::nullopt; }
    std::vector<AppExclusion> exclusions() const override { return {}; }
    bool localOnly() const override { return false; }
    bool includeFocusedContext() const override { return true; }
    bool deferredPolishEnabled() const override { return true; }
    bool automaticLearningEnabled() const override { return true; }
};

struct Permissions final : DictationPermissions {
    PermissionState microphone() const override { return PermissionState::granted; }
    PermissionState accessibility() const override { return PermissionState::granted; }
};

// The real accessibility bus, insertion service and store around the Qt test application's
// focused, empty "text" field; the speech and cleanup engines are scripted.
class ControllerDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "No X display: run the desktop tests through scripts/with-desktop.";
        accessibility = std::make_shared<AtspiAccessibility>();
        if (!accessibility->probe().available || !runTask(accessibility->isTrusted()))
            GTEST_SKIP() << "No accessibility bus: run the desktop tests through scripts/with-desktop.";
        // As the program does at start: built by the first polish instead, the validator's
        // tables can take longer than the polish swap's window on a loaded machine.
        polish::prewarm();
        reader = std::make_shared<AccessibilityContextReader>(accessibility, std::make_shared<X11WindowList>());
        insertion = TextInsertionService::create(
            {reader, accessibility, std::make_shared<X11Pasteboard>(), std::make_shared<XTestKeystrokes>()});
        // The test is the only source of input, so equal epochs prove the field was left alone.
        insertion->inputEpochs().setMonitoring(true);

        LocalStore::Options options;
        options.dataFolder = std::filesystem::path(folder.path().toStdString());
        options.secretStore = std::make_shared<FakeSecretStore>();
        options.keyService = "app.tolvane.tests.dictation-desktop";
        store = std::shared_ptr<LocalStore>(LocalStore::open(options));

        capture = std::make_shared<AudioCaptureService>(microphone);
        capture->prepare();

        app = std::make_unique<DesktopApp>(TOLVANE_QT_FIELDS_APP);
        app->set("text", "", 0);
        app->focus("text");
        ASSERT_TRUE(eventually([&] { return app->get("text").focused; }));
    }
    void TearDown() override {
        if (insertion)
            runTask(insertion->shutdown());
    }

    // Holds the key while `spoken` streams in as a partial and the final transcript, releases
    // it, and waits until the dictation and the background polish that follows have ended.
    void dictate(const std::string& spoken) {
        speech->defaultScript.partials = {spoken};
        speech->defaultScript.transcript = spoken;
        DictationControllerServices services;
        services.preferences = preferences;
        services.permissions = std::make_shared<Permissions>();
        services.secureInput = std::make_shared<AccessibilitySecureInputProbe>(accessibility);
        services.audioCapture = capture;
        services.audioInput = microphone;
        services.contextReader = reader;
        services.insertion = insertion;
        services.store = store;
        services.speechFactory = speech;
        services.cleanupFactory = cleanup;
        controller = std::make_unique<DictationController>(services);

        controller->beginDictation(DictationOperation::dictation, std::nullopt, std::nullopt, ContinuousClock::now());
        ASSERT_TRUE(eventually([&] { return controller->state() == DictationState::listening(); }))
            << controller->state().displayText() << " " << controller->lastNotice().value_or("");
        for (int i = 0; i < 10; ++i)
            microphone->read(800, ContinuousClock::now(), 2000);
        ASSERT_TRUE(eventually([&] { return controller->partialText() == spoken; }));
        controller->finishCapture();
        ASSERT_TRUE(eventually(
            [&] { return controller->state() == DictationState::idle() && !controller->currentSessionID(); }));
        // The background polish that follows swaps its text in; it must end before the desktop does.
        ASSERT_TRUE(eventually([&] { return controller->polish().postprocessingTasks().empty(); }));
    }

    std::shared_ptr<AtspiAccessibility> accessibility;
    std::shared_ptr<AccessibilityContextReader> reader;
    std::shared_ptr<TextInsertionService> insertion;
    QTemporaryDir folder;
    std::shared_ptr<LocalStore> store;
    std::shared_ptr<FakeAudioInput> microphone = std::make_shared<FakeAudioInput>();
    std::shared_ptr<AudioCaptureService> capture;
    std::shared_ptr<ScriptedSpeechSource> speech = std::make_shared<ScriptedSpeechSource>(SleepSource::system());
    std::shared_ptr<ScriptedCleanupSource> cleanup = std::make_shared<ScriptedCleanupSource>(SleepSource::system());
    std::shared_ptr<Preferences> preferences = std::make_shared<Preferences>();
    std::unique_ptr<DesktopApp> app;
    std::unique_ptr<DictationController> controller;
};

TEST_F(ControllerDesktop, ACleanDictationReachesTheQtFieldAndHistory) {
    ASSERT_NO_FATAL_FAILURE(dictate("the early words"));

    EXPECT_EQ(app->get("text").value, "The early words");
    ASSERT_TRUE(controller->lastResult()) << controller->lastNotice().value_or("");
    EXPECT_EQ(controller->lastResult()->insertionOutcome, InsertionOutcome::accessibilityReplacement);
    EXPECT_EQ(controller->lastResult()->timings.usedVolatileInsert, true);
    const auto row = store->history().dictation(controller->lastResult()->id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->finalText, "The early words");
}

// At Refine the faithful text goes in at release and the cloud polish replaces it in place.
TEST_F(ControllerDesktop, ARefineDictationSwapsThePolishIntoTheQtFieldAndHistory) {
    const std::string model = "cloud.fast-primary";
    const std::string polished = "The meeting is at noon on Friday.";
    preferences->cleanup = model;
    preferences->level = CleanupLevel::high;
    ScriptedCleanupProvider::Script answer;
    answer.text = polished;
    cleanup->scripts[model] = {answer};

    ASSERT_NO_FATAL_FAILURE(dictate("so um the meeting is at noon on friday"));

    EXPECT_EQ(app->get("text").value, polished);
    ASSERT_TRUE(controller->lastResult()) << controller->lastNotice().value_or("");
    EXPECT_EQ(controller->lastResult()->insertionOutcome, InsertionOutcome::accessibilityReplacement);
    // The early text went in first, so the polish reached the field by a swap, not a late insert.
    EXPECT_EQ(controller->lastResult()->timings.usedVolatileInsert, true);
    const auto row = store->history().dictation(controller->lastResult()->id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->finalText, polished);
}

} // namespace
} // namespace tolvane::testing
