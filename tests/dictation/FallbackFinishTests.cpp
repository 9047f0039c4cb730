#include "dictation/ControllerFixture.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

// The selected engine fails at release; the on-device engine takes over and is handed the
// whole take again, which it decodes at a bit over half real time (as measured here). It is
// given the time its audio needs, by the engine's own rule, and the pill shows the words being
// transcribed meanwhile.
TEST_F(ControllerFixture, AFallbackAtReleaseGetsTheTimeItsAudioNeeds) {
    for (const int seconds : {5, 30, 60}) {
        SCOPED_TRACE(std::to_string(seconds) + " s of speech");
        speech->made.clear();
        speech->scripts["deepgram.nova-3"].finishError =
            std::make_exception_ptr(WendralError::providerUnavailable("Nova-3 Streaming"));
        auto& onDevice = speech->scripts["apple.speech-transcriber"];
        onDevice.transcript = "every word of the take";
        onDevice.decodePace = 0.55;
        onDevice.finishDelay = 400ms;
        preferences->fallbacks = {"apple.speech-transcriber"};
        const std::size_t rowsBefore = store->history().searchDictations(1000, "").dictations.size();
        setField("", TextRange{0, 0});

        press(DictationOperation::dictation, CleanupLevel::light);
        time.runUntil([this] { return c().state() != DictationState::arming(); }, 10s);
        speak(seconds * 1000);
        release();
        ASSERT_TRUE(time.runUntil(
            [this] {
                return speech->made.size() == 2 && speech->made[1]->started &&
                       c().state() == DictationState::finalizing();
            },
            1min))
            << "state " << c().state().displayText();
        EXPECT_FALSE(speech->made[1]->finished); // still at work while the pill says "Transcribing"

        ASSERT_TRUE(settleIdle());
        EXPECT_TRUE(speech->made[1]->finished);
        EXPECT_EQ(fieldText(), "Every word of the take");
        EXPECT_EQ(store->history().searchDictations(1000, "").dictations.size(), rowsBefore + 1);
        ASSERT_TRUE(c().lastResult());
        EXPECT_EQ(c().lastResult()->finalText, "Every word of the take");
        EXPECT_EQ(recoveryItemCount(), 0u);
    }
}

} // namespace
} // namespace tolvane::testing
