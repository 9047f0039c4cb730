/*
 * Checks that a calibration runner hands back the speech and cleanup factories it was built with,
 * and that the returned cleanup factory makes a known engine and throws for an unknown identifier.
 */
#include <gtest/gtest.h>

#include <memory>

#include "model/ModelCatalog.h"
#include "speech/ModelCalibrationRunner.h"
#include "support/FakeProviderTokenBroker.h"
#include "support/FakeSystemLanguageModel.h"

namespace tolvane {
namespace {

TEST(ModelCalibrationRunner, MakesItsEnginesThroughTheApplicationsFactories) {
    auto tokens = std::make_shared<testing::FakeProviderTokenBroker>();
    SpeechProviderFactory speech;
    speech.broker = tokens;
    speech.mistral = tokens;
    const ModelCalibrationRunner runner(
        speech, CleanupProviderFactory(nullptr, std::make_shared<testing::FakeSystemLanguageModel>(),
                                       catalog::cleanupModels()));

    // Comparing the shared pointers tests identity, so a runner holding another broker would fail
    // here.
    EXPECT_EQ(runner.speechFactory().broker, tokens) << "copies share the credential source";
    EXPECT_EQ(runner.cleanupFactory().makeCleanupProvider("deterministic.local")->model().id,
              "deterministic.local");
    EXPECT_THROW((void)runner.cleanupFactory().makeCleanupProvider("cloud.nonexistent"), WendralError);
}

} // namespace
} // namespace tolvane
