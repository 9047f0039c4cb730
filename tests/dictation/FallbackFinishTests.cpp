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

// The pill follows the live take: every state it shows while a take is at work is the one that
// take reports doing, passing through cleaning on the way from finalizing to inserting; at the
// start, on a fallback engine at the connection and on one at the release.
TEST_F(ControllerFixture, ThePillShowsWhatTheLiveTakeReportsDoing) {
    struct Road {
        const char* name;
        std::function<void(ControllerFixture&)> script;
    };
    const Road roads[] = {
        {"the chosen engine", [](ControllerFixture&) {}},
        {"a fallback at the connection",
         [](ControllerFixture& f) {
             f.speech->scripts["deepgram.nova-3"].startError =
                 std::make_exception_ptr(WendralError::providerUnavailable("Nova-3 Streaming"));
         }},
        {"a fallback at the release",
         [](ControllerFixture& f) {
             f.speech->scripts["deepgram.nova-3"].finishError =
                 std::make_exception_ptr(WendralError::providerUnavailable("Nova-3 Streaming"));
         }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        speech->scripts.clear();
        speech->scripts["apple.speech-transcriber"].transcript = "words from the engine";
        preferences->fallbacks = {"apple.speech-transcriber"};
        road.script(*this);
        std::vector<std::string> shown;
        const QMetaObject::Connection watch =
            QObject::connect(&c(), &DictationController::changed, [this, &shown](DictationController::Field field) {
                const std::shared_ptr<Take> take = c().activeSession();
                if (field != DictationController::Field::state || !take)
                    return;
                const auto kind = c().state().kind();
                const bool passing = kind == DictationState::Case::cleaning && take->activity() == TakeActivity::inserting;
                if (kind == DictationState::Case::idle || kind == DictationState::Case::canceled ||
                    kind == DictationState::Case::failed)
                    return;
                shown.push_back(c().state().displayText());
                EXPECT_TRUE(kind == shownAs(take->activity()) || passing) << c().state().displayText();
            });
        press(DictationOperation::dictation, CleanupLevel::light);
        time.runUntil([this] { return c().state() != DictationState::arming(); }, 10s);
        speak(1000);
        release();
        ASSERT_TRUE(settleIdle());
        QObject::disconnect(watch);
        EXPECT_GE(shown.size(), 3u) << ::testing::PrintToString(shown);
        ASSERT_TRUE(c().lastResult());
        EXPECT_FALSE(c().lastResult()->finalText.empty());
    }
}

} // namespace
} // namespace tolvane::testing
