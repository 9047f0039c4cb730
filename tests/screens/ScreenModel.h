#pragma once

#include <string_view>

#include "app/AppModelFixture.h"
#include "speech/ParakeetRuntime.h"

namespace tolvane::screens {

// The engines this copy runs: Whisper, with PocketSphinx as its fallback.
inline constexpr std::string_view whisperModelID = "local.parakeet-mlx-0.6b-v2";
inline constexpr std::string_view pocketSphinxModelID = "apple.speech-transcriber";

// The tests' application model over fakes, used outside a test: a photograph needs a model in
// a known state, not a verdict. Its Whisper runtime is never started: no environment is found.
class ScreenModel final : public testing::AppModelFixture {
public:
    ScreenModel() {
        adjustServices = [](AppModelServices& services) {
            services.localRuntime =
                std::make_shared<ParakeetRuntime>([] { return std::optional<ParakeetRuntime::Environment>(); });
        };
    }
    void TestBody() override {}
};

} // namespace tolvane::screens
