// What each thing that happens to a take does to it from where it stands, as the roads of the
// program meet it: a table of cases, each with its reason, and the rules no road may break.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/Log.h"
#include "dictation/Take.h"
#include "dictation/TakeLife.h"

namespace tolvane {
namespace {

using E = TakeEvent;
using S = TakeState;

// How a take comes to stand in `state`, by the roads of the program.
std::vector<E> roadTo(S state) {
    switch (state) {
    case S::pressed:
        return {};
    case S::approved:
        return {E::approve};
    case S::recording:
        return {E::approve, E::arm};
    case S::stopped:
        return {E::approve, E::arm, E::stopCapture};
    case S::finishing:
        return {E::approve, E::arm, E::stopCapture, E::handOver};
    case S::landed:
        return {E::approve, E::arm, E::stopCapture, E::land};
    case S::closingEngine:
        return {E::approve, E::arm, E::stopCapture, E::land, E::closeEngine};
    case S::keptForRecovery:
        return {E::approve, E::arm, E::stopCapture, E::handOver, E::keepForRecovery};
    case S::cancelled:
        return {E::approve, E::arm, E::cancel};
    case S::failed:
        return {E::approve, E::arm, E::fail};
    }
    return {};
}

TakeLife lifeIn(S state) {
    TakeLife life;
    for (E step : roadTo(state))
        EXPECT_TRUE(life.apply(step)) << takeEventName(step) << " on the way to " << takeStateName(state);
    EXPECT_EQ(life.state(), state);
    return life;
}

struct Case {
    const char* what;
    S from;
    E event;
    std::optional<S> after; // none: refused, nothing changed
};

const Case cases[] = {
    // A take's own road, step by step.
    {"the privacy check lets a press record", S::pressed, E::approve, S::approved},
    {"arming builds the record", S::approved, E::arm, S::recording},
    {"arming never runs before the privacy check", S::pressed, E::arm, std::nullopt},
    {"the release takes the recording off the microphone", S::recording, E::stopCapture, S::stopped},
    {"a press hands a released take over", S::stopped, E::handOver, S::finishing},
    {"a take still recording is never handed over", S::recording, E::handOver, std::nullopt},
    {"a take is handed over once", S::finishing, E::handOver, std::nullopt},
    {"a voice edit or an early text lands while it records", S::recording, E::land, S::landed},
    {"a finishing take lands beside the next", S::finishing, E::land, S::landed},
    {"its capture let go, only the engine closes", S::landed, E::closeEngine, S::closingEngine},
    {"nothing closes its engine before it landed", S::stopped, E::closeEngine, std::nullopt},

    // Escape, a discard, a chord with nothing said.
    {"Escape on a press still checking privacy", S::pressed, E::cancel, S::cancelled},
    {"Escape while it records", S::recording, E::cancel, S::cancelled},
    {"Escape after the release", S::stopped, E::cancel, S::cancelled},
    {"Escape never reaches a take finishing beside the next", S::finishing, E::cancel, std::nullopt},
    {"Escape after the text landed is no cancel", S::landed, E::cancel, std::nullopt},
    {"Escape while the engine closes after the text landed is no cancel", S::closingEngine, E::cancel,
     std::nullopt},
    {"Escape while the recording is kept for recovery", S::keptForRecovery, E::cancel, std::nullopt},
    {"a second cancel leaves it cancelled", S::cancelled, E::cancel, S::cancelled},

    // Failures.
    {"a failure while it records", S::recording, E::fail, S::failed},
    {"a failure after the release", S::stopped, E::fail, S::failed},
    {"a finishing take fails by being kept for recovery", S::finishing, E::fail, std::nullopt},
    {"a late failure after the text landed", S::landed, E::fail, std::nullopt},
    {"a late failure while the engine closes", S::closingEngine, E::fail, std::nullopt},
    {"a late failure of a take kept for recovery", S::keptForRecovery, E::fail, std::nullopt},
    {"a failure after a cancel leaves it cancelled", S::cancelled, E::fail, S::cancelled},

    // Sleep, quit, a failure beside the next take.
    {"a sleep while arming", S::approved, E::keepForRecovery, S::keptForRecovery},
    {"a sleep while it records", S::recording, E::keepForRecovery, S::keptForRecovery},
    {"a quit while it finishes beside the next", S::finishing, E::keepForRecovery, S::keptForRecovery},
    {"nothing is kept of a press that never recorded", S::pressed, E::keepForRecovery, std::nullopt},
    {"a sleep after the text landed keeps nothing", S::landed, E::keepForRecovery, std::nullopt},
    {"a sleep while the engine closes keeps nothing", S::closingEngine, E::keepForRecovery, std::nullopt},

    // Late steps: noted, never reviving a take.
    {"the release of a take that landed early", S::landed, E::stopCapture, S::landed},
    {"a press while its engine closes", S::closingEngine, E::handOver, S::closingEngine},
    {"arming ends after a cancel", S::cancelled, E::arm, S::cancelled},
    {"its text comes after a failure", S::failed, E::land, S::failed},
    {"its text comes after it was kept for recovery", S::keptForRecovery, E::land, S::keptForRecovery},
    {"an ended take is never handed over", S::cancelled, E::handOver, std::nullopt},
};

TEST(TakeLife, EachEventFromEachStateDoesWhatTheRoadsNeed) {
    for (const Case& c : cases) {
        TakeLife life = lifeIn(c.from);
        const bool taken = life.apply(c.event);
        EXPECT_EQ(taken, c.after.has_value()) << c.what;
        EXPECT_EQ(life.state(), c.after.value_or(c.from)) << c.what;
        EXPECT_EQ(TakeLife::next(c.from, c.event), c.after) << c.what;
    }
}

// Rules over every state and event, whatever the table says of each.
TEST(TakeLife, NoEventRevivesAnEndedTakeOrUndoesALandedOne) {
    for (int s = 0; s < takeStateCount; ++s) {
        const auto from = static_cast<S>(s);
        for (int e = 0; e < takeEventCount; ++e) {
            const auto event = static_cast<E>(e);
            const std::optional<S> to = TakeLife::next(from, event);
            if (!to)
                continue;
            const std::string move = std::string(takeStateName(from)) + " × " + std::string(takeEventName(event));
            if (from == S::cancelled || from == S::failed || from == S::keptForRecovery)
                EXPECT_EQ(*to, from) << move << ": an ended take stays as it is";
            if (from == S::landed || from == S::closingEngine)
                EXPECT_TRUE(*to == S::landed || *to == S::closingEngine) << move << ": its text is in";
            if (*to == S::cancelled || *to == S::failed)
                EXPECT_TRUE(from == *to || !TakeLife(lifeIn(from)).terminating())
                    << move << ": only a take still live is cancelled or failed";
        }
    }
}

TEST(TakeLife, KeepsWhatItHasBeenThrough) {
    TakeLife life;
    EXPECT_FALSE(life.approved() || life.armed() || life.terminating() || life.ending());
    // Cancelled while arming, armed all the same: it was, and is ending.
    life.apply(E::approve);
    life.apply(E::cancel);
    EXPECT_TRUE(life.apply(E::arm));
    EXPECT_TRUE(life.approved() && life.armed() && life.ending() && life.terminating());
    EXPECT_FALSE(life.captureStopped() || life.handedOver());

    // Handed over while its engine closes: still landed, and finishing beside the next one.
    TakeLife landed = lifeIn(S::closingEngine);
    ASSERT_TRUE(landed.apply(E::handOver));
    EXPECT_TRUE(landed.closingEngine() && landed.handedOver() && landed.terminating());
    EXPECT_FALSE(landed.ending());

    // A press refused by the privacy check is never approved, armed or terminating before its end.
    TakeLife refused;
    EXPECT_FALSE(refused.apply(E::arm));
    EXPECT_FALSE(refused.armed());
    EXPECT_TRUE(refused.apply(E::cancel));
    EXPECT_FALSE(refused.approved());
}

// The controller tells a take what happened; a move its state refuses is said once, by take and
// event, and leaves it as it was.
TEST(TakeLife, ARefusedCommandIsLoggedWithTheTakeAndTheEvent) {
    LogCapture log;
    auto take = std::make_shared<Take>();
    // Nothing is kept of a press that never recorded.
    EXPECT_FALSE(take->keepForRecovery());
    EXPECT_EQ(take->state(), S::pressed);
    EXPECT_TRUE(take->cancel());
    const std::vector<std::string> lines = log.messages("dictation");
    ASSERT_EQ(lines.size(), 1u) << "a move the take takes is no news";
    EXPECT_NE(lines[0].find(take->sessionID().toString()), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("keepForRecovery"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("pressed"), std::string::npos) << lines[0];
}

} // namespace
} // namespace tolvane
