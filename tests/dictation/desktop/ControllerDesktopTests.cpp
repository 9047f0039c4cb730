// A Clean dictation through the real accessibility bus into the Qt test application: the
// partial at release goes in early, the final transcript follows, and History keeps the row.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "context/desktop/DesktopApp.h"
#include "dictation/DictationController.h"
#include "dictation/ScriptedProviders.h"
#include "platform/linux/AccessibilitySecureInputProbe.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/X11Pasteboard.h"
#include "platform/linux/X11WindowList.h"
#include "platform/linux/XTestKeystrokes.h"
#include "speech/AudioCaptureService.h"
#include "storage/LocalStore.h"
#include "support/EventLoop.h"
#include "support/FakeAudioInput.h"
#include "support/FakeSecretStore.h"

namespace tolvane::testing {
namespace {

struct Preferences final : DictationPreferences {
    std::string speechModelID() const override { return "deepgram.nova-3"; }
    std::string cleanupModelID() const override { return "deterministic.local"; }
    CleanupLevel cleanupLevel() const override { return CleanupLevel::light; }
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

TEST(ControllerDesktop, ACleanDictationReachesTheQtFieldAndHistory) {
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "No X display: run the desktop tests through scripts/with-desktop.";
    auto accessibility = std::make_shared<AtspiAccessibility>();
    if (!accessibility->probe().available || !runTask(accessibility->isTrusted()))
        GTEST_SKIP() << "No accessibility bus: run the desktop tests through scripts/with-desktop.";
    auto reader = std::make_shared<AccessibilityContextReader>(accessibility, std::make_shared<X11WindowList>());
    auto insertion = TextInsertionService::create(
        {reader, accessibility, std::make_shared<X11Pasteboard>(), std::make_shared<XTestKeystrokes>()});
    // The test is the only source of input, so equal epochs prove the field was left alone.
    insertion->inputEpochs().setMonitoring(true);

    QTemporaryDir folder;
    LocalStore::Options options;
    options.dataFolder = std::filesystem::path(folder.path().toStdString());
    options.secretStore = std::make_shared<FakeSecretStore>();
    options.keyService = "app.tolvane.tests.dictation-desktop";
    std::shared_ptr<LocalStore> store(LocalStore::open(options));

    auto microphone = std::make_shared<FakeAudioInput>();
    auto capture = std::make_shared<AudioCaptureService>(microphone);
    capture->prepare();
    auto speech = std::make_shared<ScriptedSpeechSource>(SleepSource::system());
    speech->defaultScript.partials = {"the early words"};
    speech->defaultScript.transcript = "the early words";

    DesktopApp app(TOLVANE_QT_FIELDS_APP);
    app.set("text", "", 0);
    app.focus("text");
    ASSERT_TRUE(eventually([&] { return app.get("text").focused; }));

    DictationControllerServices services;
    services.preferences = std::make_shared<Preferences>();
    services.permissions = std::make_shared<Permissions>();
    services.secureInput = std::make_shared<AccessibilitySecureInputProbe>(accessibility);
    services.audioCapture = capture;
    services.audioInput = microphone;
    services.contextReader = reader;
    services.insertion = insertion;
    services.store = store;
    services.speechFactory = speech;
    services.cleanupFactory = std::make_shared<ScriptedCleanupSource>(SleepSource::system());
    DictationController controller(services);

    controller.beginDictation(DictationOperation::dictation, std::nullopt, std::nullopt, ContinuousClock::now());
    ASSERT_TRUE(eventually([&] { return controller.state() == DictationState::listening(); }))
        << controller.state().displayText() << " " << controller.lastNotice().value_or("");
    for (int i = 0; i < 10; ++i)
        microphone->read(800, ContinuousClock::now(), 2000);
    ASSERT_TRUE(eventually([&] { return controller.partialText() == "the early words"; }));
    controller.finishCapture();
    ASSERT_TRUE(eventually([&] { return controller.state() == DictationState::idle() && !controller.currentSessionID(); }));

    EXPECT_EQ(app.get("text").value, "The early words");
    ASSERT_TRUE(controller.lastResult()) << controller.lastNotice().value_or("");
    EXPECT_EQ(controller.lastResult()->insertionOutcome, InsertionOutcome::accessibilityReplacement);
    EXPECT_EQ(controller.lastResult()->timings.usedVolatileInsert, true);
    const auto row = store->history().dictation(controller.lastResult()->id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->finalText, "The early words");
    runTask(insertion->shutdown());
}

} // namespace
} // namespace tolvane::testing
