#pragma once

#include <chrono>
#include <string_view>

#include <qcoro/qcorotimer.h>

#include "app/AppModelFixture.h"
#include "platform/linux/LinuxPermissionProbe.h"
#include "speech/ParakeetRuntime.h"

namespace tolvane::screens {

// The engines this copy runs: Whisper, with PocketSphinx as its fallback.
inline constexpr std::string_view whisperModelID = "local.parakeet-mlx-0.6b-v2";
inline constexpr std::string_view pocketSphinxModelID = "apple.speech-transcriber";

// Tolvane's own question about speech, put up and left unanswered for as long as a photograph
// takes: what the step says after "Allow".
struct UnansweredPrompt final : ConsentPrompt {
    QCoro::Task<bool> askSpeechRecognitionConsent() override {
        co_await QCoro::sleepFor(std::chrono::hours(1));
        co_return false;
    }
};

// The tests' application model over fakes, used outside a test: a photograph needs a model in
// a known state, not a verdict. Its Whisper runtime is never started: no environment is found.
class ScreenModel final : public testing::AppModelFixture {
public:
    ScreenModel() {
        // This copy's own words for what is missing: no microphone listed, the speech model
        // installed but not yet agreed to, and its by-hand instructions.
        LinuxPermissionProbe::Options words;
        words.captureSourceListed = [] { return false; };
        words.speechModelInstalled = [] { return true; };
        words.x11Session = true;
        words.consentPrompt = std::make_shared<UnansweredPrompt>();
        permissionProbe->wording = std::make_shared<LinuxPermissionProbe>(std::move(words));
        adjustServices = [](AppModelServices& services) {
            services.localRuntime =
                std::make_shared<ParakeetRuntime>([] { return std::optional<ParakeetRuntime::Environment>(); });
        };
    }
    void TestBody() override {}
};

} // namespace tolvane::screens
