#include "ui/shell/QuitGuard.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "base/Log.h"
#include "base/async/Resolution.h"
#include "support/VirtualTime.h"

using namespace tolvane;
using namespace tolvane::ui;
using tolvane::testing::VirtualTime;

namespace {

// A dictation whose audio is not yet safe: securing it waits for the test's word.
struct UnsafeAudio {
    bool needed = true;
    Resolution<bool> secured;
    bool discarded = false;
    std::string summary = "the unfinished take's audio was kept";

    QuitGuard::Recovery recovery(std::shared_ptr<UnsafeAudio> self) {
        QuitGuard::Recovery recovery;
        recovery.needed = [self] { return self->needed; };
        recovery.secure = [self] { return self->secured.value(); };
        recovery.discard = [self]() -> QCoro::Task<void> {
            self->discarded = true;
            return []() -> QCoro::Task<void> { co_return; }();
        };
        recovery.summary = [self] { return self->summary; };
        return recovery;
    }
};

} // namespace

class QuitGuardTest : public ::testing::Test {
protected:
    QuitGuardTest() {
        QuitGuard::Hooks hooks;
        hooks.presentDashboard = [this] { ++presented; };
        hooks.confirmDiscard = [this] {
            ++alerts;
            return discardChosen;
        };
        guard = std::make_unique<QuitGuard>(std::move(hooks));
        guard->setRecovery(audio->recovery(audio));
    }

    QuitGuard::Answer request() {
        return guard->request([this](bool mayQuit) { replies.push_back(mayQuit); });
    }

    VirtualTime time;
    std::shared_ptr<UnsafeAudio> audio = std::make_shared<UnsafeAudio>();
    std::unique_ptr<QuitGuard> guard;
    int presented = 0;
    int alerts = 0;
    bool discardChosen = false;
    std::vector<bool> replies;
};

TEST_F(QuitGuardTest, QuitsAtOnceBeforeTheApplicationIsBuiltOrWhenNothingIsAtRisk) {
    QuitGuard unbuilt({});
    EXPECT_EQ(unbuilt.request([](bool) { FAIL() << "no reply is due"; }), QuitGuard::Answer::now);

    audio->needed = false;
    EXPECT_EQ(request(), QuitGuard::Answer::now);
    time.settle();
    EXPECT_TRUE(replies.empty());
    EXPECT_FALSE(guard->terminationRecoveryInProgress());
}

TEST_F(QuitGuardTest, AHeldQuitEndsOnceTheAudioIsSafeAndASecondRequestJoinsIt) {
    EXPECT_EQ(request(), QuitGuard::Answer::later);
    EXPECT_TRUE(guard->terminationRecoveryInProgress());
    EXPECT_EQ(request(), QuitGuard::Answer::later);
    time.settle();
    EXPECT_TRUE(replies.empty());

    audio->secured.resolve(true);
    time.settle();
    EXPECT_EQ(replies, (std::vector<bool>{true, true}));
    EXPECT_EQ(alerts, 0);
    EXPECT_FALSE(guard->terminationRecoveryInProgress());
}

TEST_F(QuitGuardTest, AudioThatCannotBeSavedAsksOnceOverTheDashboard) {
    struct Case {
        const char* what;
        bool discard;
        bool mayQuit;
    };
    for (const Case c :
         {Case{"Keep Tolvane open", false, false}, Case{"Discard audio and quit", true, true}}) {
        audio = std::make_shared<UnsafeAudio>();
        guard->setRecovery(audio->recovery(audio));
        replies.clear();
        alerts = presented = 0;
        discardChosen = c.discard;

        EXPECT_EQ(request(), QuitGuard::Answer::later) << c.what;
        EXPECT_EQ(request(), QuitGuard::Answer::later) << c.what;
        audio->secured.resolve(false);
        time.settle();
        EXPECT_EQ(alerts, 1) << c.what;
        EXPECT_EQ(presented, 1) << c.what;
        EXPECT_EQ(audio->discarded, c.discard) << c.what;
        EXPECT_EQ(replies, (std::vector<bool>{c.mayQuit, c.mayQuit})) << c.what;
        EXPECT_FALSE(guard->terminationRecoveryInProgress()) << c.what;
    }
}

TEST_F(QuitGuardTest, AGuardGoneWhileSecuringShowsNoAlert) {
    EXPECT_EQ(request(), QuitGuard::Answer::later);
    guard.reset();
    audio->secured.resolve(false);
    time.settle();
    EXPECT_EQ(alerts, 0);
    EXPECT_TRUE(replies.empty());
}

TEST_F(QuitGuardTest, EveryQuitLogsHowItEndedAndWhatBecameOfTheAudio) {
    struct Case {
        const char* what;
        bool needed;
        std::optional<bool> secured;
        bool discard;
        std::string ending;
    };
    const std::string summary = "the unfinished take's audio was kept";
    for (const Case& c : {
             Case{"nothing at risk", false, std::nullopt, false,
                  "no audio held in memory: Tolvane quits now"},
             Case{"secured", true, true, false, "Quit after the dictation was made safe: " + summary},
             Case{"kept open", true, false, false, "Quit canceled by \"Keep Tolvane open\": " + summary},
             Case{"discarded", true, false, true, "the audio held only in memory was discarded, not kept"},
         }) {
        audio = std::make_shared<UnsafeAudio>();
        audio->needed = c.needed;
        guard->setRecovery(audio->recovery(audio));
        discardChosen = c.discard;
        LogCapture log;
        request();
        if (c.secured)
            audio->secured.resolve(*c.secured);
        time.settle();
        const auto lines = log.messages("quit");
        ASSERT_FALSE(lines.empty()) << c.what;
        EXPECT_NE(lines.back().find(c.ending), std::string::npos) << c.what << ": " << lines.back();
    }
}
