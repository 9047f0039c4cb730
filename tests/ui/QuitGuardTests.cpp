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
    std::string waiting = "2 dictations";

    QuitGuard::Recovery recovery(std::shared_ptr<UnsafeAudio> self) {
        QuitGuard::Recovery recovery;
        recovery.needed = [self] { return self->needed; };
        recovery.secure = [self] { return self->secured.value(); };
        recovery.discard = [self]() -> QCoro::Task<void> {
            self->discarded = true;
            return []() -> QCoro::Task<void> { co_return; }();
        };
        recovery.summary = [self] { return self->summary; };
        recovery.waiting = [self] { return self->waiting; };
        return recovery;
    }
};

} // namespace

class QuitGuardTest : public ::testing::Test {
protected:
    QuitGuardTest() { build(); }
    void build() {
        QuitGuard::Hooks hooks;
        hooks.presentDashboard = [this] { ++presented; };
        hooks.ask = [this](const std::string& waiting,
                           QuitGuard::Answered answered) -> std::function<void()> {
            ++alerts;
            asked = waiting;
            answer = std::move(answered);
            if (answerAtOnce)
                answer(discardChosen);
            return [this] { ++closed; };
        };
        hooks.sleeps = time.sleeps;
        guard = std::make_unique<QuitGuard>(std::move(hooks));
        guard->setRecovery(audio->recovery(audio));
    }

    QuitGuard::Answer request(QuitRoad road = QuitRoad::menu) {
        return guard->request(road, [this](bool mayQuit) { replies.push_back(mayQuit); });
    }

    VirtualTime time;
    std::shared_ptr<UnsafeAudio> audio = std::make_shared<UnsafeAudio>();
    std::unique_ptr<QuitGuard> guard;
    int presented = 0;
    int alerts = 0;
    int closed = 0;
    std::string asked;
    QuitGuard::Answered answer;
    bool answerAtOnce = true;
    bool discardChosen = false;
    std::vector<bool> replies;
};

TEST_F(QuitGuardTest, QuitsAtOnceBeforeTheApplicationIsBuiltOrWhenNothingIsAtRisk) {
    QuitGuard unbuilt({});
    EXPECT_EQ(unbuilt.request(QuitRoad::signal, [](bool) { FAIL() << "no reply is due"; }),
              QuitGuard::Answer::now);

    audio->needed = false;
    for (const auto road : {QuitRoad::menu, QuitRoad::signal, QuitRoad::sessionEnd, QuitRoad::anotherCopy})
        EXPECT_EQ(request(road), QuitGuard::Answer::now);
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

// What cannot be made safe is asked about only at the menu, where someone can answer; every
// other road quits without a question, naming by count what it could not keep.
TEST_F(QuitGuardTest, OnlyTheMenuAsksAndEveryOtherRoadQuitsWithoutAQuestion) {
    struct Case {
        const char* what;
        QuitRoad road;
        bool discard;
        int alerts;
        bool mayQuit;
        std::string ending;
    };
    for (const Case& c : {
             Case{"menu, kept open", QuitRoad::menu, false, 1, false,
                  "Quit canceled by \"Keep Tolvane open\""},
             Case{"menu, discarded", QuitRoad::menu, true, 1, true,
                  "what was held only in memory was discarded"},
             Case{"signal", QuitRoad::signal, false, 0, true, "Quit without waiting"},
             Case{"session end", QuitRoad::sessionEnd, false, 0, true, "Quit without waiting"},
             Case{"another copy", QuitRoad::anotherCopy, false, 0, true, "Quit without waiting"},
         }) {
        audio = std::make_shared<UnsafeAudio>();
        guard->setRecovery(audio->recovery(audio));
        replies.clear();
        alerts = presented = 0;
        discardChosen = c.discard;
        LogCapture log;

        EXPECT_EQ(request(c.road), QuitGuard::Answer::later) << c.what;
        audio->secured.resolve(false);
        time.settle();
        EXPECT_EQ(alerts, c.alerts) << c.what;
        EXPECT_EQ(presented, c.alerts) << c.what;
        if (c.alerts > 0) {
            EXPECT_EQ(asked, "2 dictations") << c.what;
        }
        EXPECT_EQ(audio->discarded, c.discard) << c.what;
        EXPECT_EQ(replies, (std::vector<bool>{c.mayQuit})) << c.what;
        EXPECT_FALSE(guard->terminationRecoveryInProgress()) << c.what;
        const auto lines = log.messages("quit");
        ASSERT_FALSE(lines.empty()) << c.what;
        EXPECT_NE(lines.back().find(c.ending), std::string::npos) << c.what << ": " << lines.back();
        if (!c.mayQuit)
            continue;
        // What was not kept is told by count only.
        if (c.alerts == 0) {
            EXPECT_NE(lines.back().find("not kept: 2 dictations"), std::string::npos) << lines.back();
        }
    }
}

// The open question goes by itself once what it waits for is safe, or when the system quits.
TEST_F(QuitGuardTest, TheQuestionClosesWhenItsCauseGoesOrTheSystemQuits) {
    answerAtOnce = false;
    for (const bool systemQuits : {false, true}) {
        SCOPED_TRACE(systemQuits ? "a signal while asking" : "the cause gone");
        audio = std::make_shared<UnsafeAudio>();
        guard->setRecovery(audio->recovery(audio));
        replies.clear();
        alerts = closed = 0;

        request(QuitRoad::menu);
        audio->secured.resolve(false);
        time.settle();
        ASSERT_EQ(alerts, 1);
        time.advance(std::chrono::seconds(3), std::chrono::milliseconds(100));
        EXPECT_TRUE(replies.empty()) << "the question stands while the cause does";
        if (systemQuits) {
            request(QuitRoad::signal);
        } else {
            audio->needed = false;
            time.advance(std::chrono::seconds(2), std::chrono::milliseconds(100));
        }
        time.settle();
        EXPECT_EQ(replies, std::vector<bool>(systemQuits ? 2 : 1, true));
        EXPECT_EQ(closed, 1);
        EXPECT_FALSE(audio->discarded);
        // An answer after the question closed changes nothing.
        answer(false);
        time.settle();
        EXPECT_FALSE(guard->terminationRecoveryInProgress());
    }
}

// A second signal does not wait for securing to end.
TEST_F(QuitGuardTest, ASecondSignalQuitsAtOnce) {
    EXPECT_EQ(request(QuitRoad::signal), QuitGuard::Answer::later);
    time.settle();
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(request(QuitRoad::signal), QuitGuard::Answer::later);
    time.settle();
    EXPECT_EQ(replies, (std::vector<bool>{true, true}));
    // Securing ending afterwards asks nothing more.
    audio->secured.resolve(false);
    time.settle();
    EXPECT_EQ(alerts, 0);
    EXPECT_EQ(replies.size(), 2u);
}

TEST_F(QuitGuardTest, AGuardGoneWhileSecuringShowsNoAlert) {
    EXPECT_EQ(request(), QuitGuard::Answer::later);
    guard.reset();
    audio->secured.resolve(false);
    time.settle();
    EXPECT_EQ(alerts, 0);
    EXPECT_TRUE(replies.empty());
}
