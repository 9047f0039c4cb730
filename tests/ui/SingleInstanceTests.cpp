/*
 * Checks the rule that decides which copy of the program keeps running, from its plain decisions
 * up to the coroutine that carries them out. The first three tests feed tables to free functions
 * and need no clock. The InstanceRule tests run enforceSingleInstance against fake running copies
 * and virtual time. Each of them scripts the claim result, the holder and the queued answers,
 * calls start, then reads the outcome and the requests sent. The script has to be in place before
 * start, because start already runs the rule up to its first real wait.
 */
#include "ui/shell/SingleInstance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "support/FakeRunningInstances.h"
#include "support/VirtualTime.h"

using namespace tolvane;
using namespace tolvane::ui;
using namespace std::chrono_literals;
using tolvane::testing::FakeRunningInstances;
using tolvane::testing::VirtualTime;

namespace {

// The two paths stand for the two kinds of copy: the InstalledCopy table below counts the one in a
// home folder as not installed and the one under /opt as installed.
const std::string downloaded = "/home/ada/Downloads/tolvane/tolvane";
const std::string installed = "/opt/tolvane/bin/tolvane";

InstanceDecision activate(std::int32_t pid) {
    return {InstanceDecision::ActivateExisting{pid}};
}
InstanceDecision terminate(std::vector<std::int32_t> pids) {
    return {InstanceDecision::TerminateOthers{std::move(pids)}};
}
InstanceDecision proceed() {
    return {InstanceDecision::Proceed{}};
}

// laterAnswer keeps its default here; the test for a held quit fills it in afterwards.
InstanceExchange answered(InstanceAnswer answer) {
    InstanceExchange exchange;
    exchange.outcome = InstanceExchange::Outcome::answered;
    exchange.answer = answer;
    return exchange;
}

// The outcome matters to the rule: after noHolder it claims again, while noAnswer makes it give
// way with exit code 1.
InstanceExchange unanswered(InstanceExchange::Outcome outcome, std::string reason) {
    InstanceExchange exchange;
    exchange.outcome = outcome;
    exchange.reason = std::move(reason);
    return exchange;
}

} // namespace

TEST(DecideInstance, InstalledBeatsUninstalledAndTheRunningCopyWinsOtherwise) {
    struct Case {
        const char* what;
        ApplicationInstanceCandidate self;
        std::vector<ApplicationInstanceCandidate> others;
        InstanceDecision expected;
    };
    // A candidate is a pid and whether that copy is installed. Self is asked to terminate others
    // only when it is installed and none of the others is. In every other row with company the
    // existing copy is activated, and an installed one is preferred: with {90, false} and {91,
    // true} running, the answer is 91. Pids play no part in the ranking, so 900 wins over 400 when
    // both are of the same kind.
    const Case cases[] = {
        {"alone", {400, false}, {}, proceed()},
        {"downloaded copy while the installed one runs", {400, false}, {{900, true}}, activate(900)},
        {"installed copy while a downloaded one runs", {400, true}, {{90, false}}, terminate({90})},
        {"installed copy asks every uninstalled copy",
         {400, true},
         {{90, false}, {91, false}},
         terminate({90, 91})},
        {"two uninstalled: the running one, even with a higher pid",
         {400, false},
         {{900, false}},
         activate(900)},
        {"two installed: the running one, even with a higher pid", {400, true}, {{900, true}}, activate(900)},
        {"an installed one among others wins", {400, false}, {{90, false}, {91, true}}, activate(91)},
        {"installed self loses to another installed", {400, true}, {{90, false}, {91, true}}, activate(91)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decideInstance(c.self, c.others), c.expected) << c.what;
}

TEST(InstalledCopy, OnlyTheSystemsProgramFoldersCount) {
    // Dot segments are resolved before the folder is judged: /usr/../home/ada/tolvane becomes
    // /home/ada/tolvane and does not count, while /opt/./tolvane/../tolvane/tolvane stays under
    // /opt and does. The match is on whole folder names from the root, so /usrlocal, a relative
    // usr/bin and /tmp/usr/bin all fail. An unknown or empty location counts as not installed.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, false},
        {"", false},
        {"/usr/bin/tolvane", true},
        {"/usr/local/bin/tolvane", true},
        {"/opt/tolvane/bin/tolvane", true},
        {"/home/ada/.local/bin/tolvane", false},
        {"/home/ada/Downloads/tolvane/tolvane", false},
        {"/usr/../home/ada/tolvane", false},
        {"/opt/./tolvane/../tolvane/tolvane", true},
        {"/usrlocal/tolvane", false},
        {"/optional/tolvane", false},
        {"usr/bin/tolvane", false},
        {"/tmp/usr/bin/tolvane", false},
    };
    for (const auto& [location, expected] : cases)
        EXPECT_EQ(isInstalledCopy(location), expected) << location.value_or("(none)");
}

TEST(CallbackURL, TheFirstWendralAddressInAnyCase) {
    const std::pair<std::vector<std::string>, std::optional<std::string>> cases[] = {
        {{"tolvane"}, std::nullopt},
        {{"tolvane", "https://example.com"}, std::nullopt},
        {{"wendral://auth/callback"}, std::nullopt}, // the program's own path is no address
        {{"tolvane", "mailto:a@b.c", "WENDRAL://auth/callback?code=1", "wendral://other"},
         "WENDRAL://auth/callback?code=1"},
        {{"tolvane", "--preview-sign-in", "wendral:x"}, "wendral:x"},
    };
    // back() needs a non-empty list, which holds because each row has at least the program's own
    // path.
    for (const auto& [arguments, expected] : cases)
        EXPECT_EQ(firstCallbackURL(arguments), expected) << arguments.back();
}

class InstanceRule : public ::testing::Test {
protected:
    // Both fields stay empty until the coroutine has finished, so an empty outcome means that the
    // rule is still waiting.
    struct Run {
        std::optional<InstanceRuleOutcome> outcome;
        std::optional<ContinuousInstant> endedAt;
    };

    // Starts the rule for a copy at `location`; it runs as far as it can without time passing.
    void start(const std::string& location, InstanceRequest forward = InstanceRequest{}) {
        // Each start gets a new Run, so a table row cannot read the result of the row before it.
        run_ = std::make_shared<Run>();
        task_.emplace(body(instances, RunningCopy{400, location}, std::move(forward), time.sleeps, run_));
        time.settle();
    }
    // A static coroutine with parameters by value: they are copied into its frame and outlive
    // start's locals, so nothing dangles while the rule is suspended.
    static QCoro::Task<void> body(std::shared_ptr<FakeRunningInstances> instances, RunningCopy self,
                                  InstanceRequest forward, std::shared_ptr<ManualSleepSource> sleeps,
                                  std::shared_ptr<Run> run) {
        run->outcome = co_await enforceSingleInstance(instances, self, forward, sleeps);
        run->endedAt = sleeps->now();
    }
    const std::optional<InstanceRuleOutcome>& outcome() const { return run_->outcome; }
    // Call this only once the outcome is set, since endedAt is dereferenced unchecked. It measures
    // from the clock's zero instant, not from start, so it equals the rule's wait only in a test
    // that starts one rule before moving the clock.
    std::chrono::nanoseconds waited() const { return *run_->endedAt - ContinuousInstant{}; }
    std::vector<InstanceVerb> sentVerbs() const {
        std::vector<InstanceVerb> verbs;
        for (const auto& request : instances->sent)
            verbs.push_back(request.verb);
        return verbs;
    }

    // Members are destroyed in reverse order, so task_ goes before the run, the fake and the clock
    // that it works with.
    VirtualTime time;
    std::shared_ptr<FakeRunningInstances> instances = std::make_shared<FakeRunningInstances>();
    std::shared_ptr<Run> run_;
    std::optional<QCoro::Task<void>> task_;
};

TEST_F(InstanceRule, EndsInLaunchingOrGivingWay) {
    using Kind = InstanceRuleOutcome::Kind;
    using Verb = InstanceVerb;
    struct Case {
        const char* what;
        bool probeAvailable;
        RunningInstances::Claim claim;
        std::string self;
        std::string holder;
        std::vector<InstanceExchange> exchanges;
        Kind kind;
        int exitCode;
        std::vector<Verb> sent;
    };
    // The sent column shows the path taken. An installed newcomer facing a downloaded holder sends
    // quit first, and reopen follows only if that is refused; without any answer to quit it ends
    // with code 1 and sends nothing more. In the last row noHolder leads to a second claim, which
    // again finds a holder, hence two reopen requests.
    const Case cases[] = {
        {"the lock is ours",
         true,
         RunningInstances::Claim::held,
         downloaded,
         installed,
         {},
         Kind::launch,
         0,
         {}},
        {"no runtime folder: no rule",
         false,
         RunningInstances::Claim::heldByAnother,
         downloaded,
         installed,
         {},
         Kind::launch,
         0,
         {}},
        {"the running copy wins and takes the launch",
         true,
         RunningInstances::Claim::heldByAnother,
         downloaded,
         downloaded,
         {answered(InstanceAnswer::accepted)},
         Kind::gaveWay,
         0,
         {Verb::reopen}},
        {"an installed holder wins over an installed newcomer",
         true,
         RunningInstances::Claim::heldByAnother,
         installed,
         installed,
         {answered(InstanceAnswer::accepted)},
         Kind::gaveWay,
         0,
         {Verb::reopen}},
        {"the running copy refuses the launch",
         true,
         RunningInstances::Claim::heldByAnother,
         downloaded,
         downloaded,
         {answered(InstanceAnswer::refused)},
         Kind::gaveWay,
         1,
         {Verb::reopen}},
        {"a holder that does not answer",
         true,
         RunningInstances::Claim::heldByAnother,
         downloaded,
         downloaded,
         {unanswered(InstanceExchange::Outcome::noAnswer, "The running copy does not answer.")},
         Kind::gaveWay,
         1,
         {Verb::reopen}},
        {"refused quit: give way",
         true,
         RunningInstances::Claim::heldByAnother,
         installed,
         downloaded,
         {answered(InstanceAnswer::refused), answered(InstanceAnswer::accepted)},
         Kind::gaveWay,
         0,
         {Verb::quit, Verb::reopen}},
        {"a quit the holder does not answer",
         true,
         RunningInstances::Claim::heldByAnother,
         installed,
         downloaded,
         {unanswered(InstanceExchange::Outcome::noAnswer, "The running copy does not answer.")},
         Kind::gaveWay,
         1,
         {Verb::quit}},
        {"a holder gone before the request: claim again",
         true,
         RunningInstances::Claim::heldByAnother,
         downloaded,
         downloaded,
         {unanswered(InstanceExchange::Outcome::noHolder, ""), answered(InstanceAnswer::accepted)},
         Kind::gaveWay,
         0,
         {Verb::reopen, Verb::reopen}},
    };
    for (const auto& c : cases) {
        // A new fake for each row, so that sent requests and unused answers do not carry over.
        instances = std::make_shared<FakeRunningInstances>();
        instances->capability =
            c.probeAvailable ? Capability::yes() : Capability::no("XDG_RUNTIME_DIR names no folder.");
        instances->nextClaim = c.claim;
        instances->holderCopy = RunningCopy{900, c.holder};
        instances->exchanges.assign(c.exchanges.begin(), c.exchanges.end());
        // The request to forward is always reopen here, so a quit in the sent list comes from the
        // rule itself.
        start(c.self, InstanceRequest{InstanceVerb::reopen, {}, {}, {}});
        // Fatal, because the lines below dereference the outcome. It also shows that these paths
        // end without virtual time passing.
        ASSERT_TRUE(outcome()) << c.what;
        EXPECT_EQ(outcome()->kind, c.kind) << c.what;
        EXPECT_EQ(outcome()->exitCode, c.exitCode) << c.what;
        // A message is present exactly when the exit code is not zero.
        EXPECT_EQ(outcome()->message.empty(), c.exitCode == 0) << c.what;
        EXPECT_EQ(sentVerbs(), c.sent) << c.what;
    }
}

// The request handed to the rule must reach the holder with all its fields unchanged, not just its
// verb.
TEST_F(InstanceRule, ALosingCopyHandsOverItsAddressWithItsActivationToken) {
    instances->nextClaim = RunningInstances::Claim::heldByAnother;
    instances->holderCopy = RunningCopy{900, installed};
    instances->exchanges.push_back(answered(InstanceAnswer::accepted));
    start(downloaded,
          InstanceRequest{InstanceVerb::openURL, "wendral://auth/callback?code=7", "token-1", ""});
    ASSERT_TRUE(outcome());
    EXPECT_EQ(outcome()->kind, InstanceRuleOutcome::Kind::gaveWay);
    ASSERT_EQ(instances->sent.size(), 1u);
    EXPECT_EQ(instances->sent[0],
              (InstanceRequest{InstanceVerb::openURL, "wendral://auth/callback?code=7", "token-1", ""}));
}

TEST_F(InstanceRule, AWinnerWaitsForTheQuittingCopyThenLaunches) {
    instances->nextClaim = RunningInstances::Claim::heldByAnother;
    instances->holderCopy = RunningCopy{90, downloaded};
    instances->exchanges.push_back(answered(InstanceAnswer::quitting));
    start(installed);
    time.advance(120ms);
    EXPECT_FALSE(outcome());
    instances->nextClaim = RunningInstances::Claim::held; // the other copy has gone
    ASSERT_TRUE(time.runUntil([&] { return outcome().has_value(); }));
    EXPECT_EQ(outcome()->kind, InstanceRuleOutcome::Kind::launch);
    // The lock comes free at 120 ms, so the rule cannot end sooner; the upper bound allows for the
    // 50 ms steps between claims.
    EXPECT_GE(waited(), 120ms);
    EXPECT_LE(waited(), 200ms);
    EXPECT_EQ(sentVerbs(), std::vector<InstanceVerb>{InstanceVerb::quit});
}

// The claim never succeeds here, so the rule uses up its 20 waits of 50 ms, one second in all. It
// then takes the second queued answer by sending reopen, and ends with code 0 because that is
// accepted.
TEST_F(InstanceRule, AfterTwentyWaitsTheWinnerGivesWay) {
    instances->nextClaim = RunningInstances::Claim::heldByAnother;
    instances->holderCopy = RunningCopy{90, downloaded};
    instances->exchanges.push_back(answered(InstanceAnswer::quitting));
    instances->exchanges.push_back(answered(InstanceAnswer::accepted));
    start(installed);
    ASSERT_TRUE(time.runUntil([&] { return outcome().has_value(); }));
    EXPECT_EQ(outcome()->kind, InstanceRuleOutcome::Kind::gaveWay);
    EXPECT_EQ(outcome()->exitCode, 0);
    EXPECT_EQ(waited(), 20 * 50ms);
    EXPECT_EQ(sentVerbs(), (std::vector<InstanceVerb>{InstanceVerb::quit, InstanceVerb::reopen}));
}

// A held answer promises a later word, and the rule waits for it without the limit of a plain
// quit. An empty later answer stands for a closed connection and leads to a launch, just as
// quitting does.
TEST_F(InstanceRule, AHeldQuitIsWaitedOutUntilTheLaterWord) {
    struct Case {
        const char* what;
        std::optional<InstanceAnswer> later;
        InstanceRuleOutcome::Kind kind;
    };
    const Case cases[] = {
        {"the copy quits after securing its audio", InstanceAnswer::quitting,
         InstanceRuleOutcome::Kind::launch},
        {"the connection ends: the copy has gone", std::nullopt, InstanceRuleOutcome::Kind::launch},
        {"the user kept it open", InstanceAnswer::stayedOpen, InstanceRuleOutcome::Kind::gaveWay},
    };
    for (const auto& c : cases) {
        instances = std::make_shared<FakeRunningInstances>();
        instances->nextClaim = RunningInstances::Claim::heldByAnother;
        instances->holderCopy = RunningCopy{90, downloaded};
        Resolution<std::optional<InstanceAnswer>> later;
        InstanceExchange held = answered(InstanceAnswer::held);
        // The exchange gets a copy of the handle while the test keeps the local one and resolves
        // the wait through it.
        held.laterAnswer = later;
        instances->exchanges.push_back(held);
        // Used only in the row where the copy stays open: the rule then hands over its launch and
        // needs an answer to that.
        instances->exchanges.push_back(answered(InstanceAnswer::accepted));
        start(installed);
        // Far longer than the one-second wait for a plain quit.
        time.advance(5000ms, 50ms);
        EXPECT_FALSE(outcome()) << c.what;
        // The lock is freed before the later word arrives, so that the claim which follows can
        // succeed. When the copy stays open, the lock remains with it.
        if (c.kind == InstanceRuleOutcome::Kind::launch)
            instances->nextClaim = RunningInstances::Claim::held;
        later.resolve(c.later);
        ASSERT_TRUE(time.runUntil([&] { return outcome().has_value(); })) << c.what;
        EXPECT_EQ(outcome()->kind, c.kind) << c.what;
        EXPECT_EQ(outcome()->exitCode, 0) << c.what;
    }
}
