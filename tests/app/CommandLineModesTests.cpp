/*
 * Checks how the command line chooses a replay, voice-ab or polish-bench mode, and how each runner
 * ends. The first tables feed argument lists and count texts straight to the parser: an unreadable
 * count falls back to 1 there, while a negative one is kept and refused later by the bench runner.
 * The replay and bench tests then pass string streams for output and errors and compare exit
 * codes, 2 for a refusal and 0 for a finished run. The bench tests share a fixture whose fake
 * secret store holds a session only after storeSession has put it there.
 */
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/CommandLineModes.h"
#include "cloud/SessionStore.h"
#include "support/EventLoop.h"
#include "support/FakeSecretStore.h"
#include "support/FakeSystemLanguageModel.h"

namespace tolvane {
namespace {

using Kind = CommandLineModes::Mode::Kind;
using Mode = CommandLineModes::Mode;

TEST(CommandLineModes, ArgumentsTable) {
    struct Case {
        std::vector<std::string> arguments;
        Mode expected;
    };
    // The order of the flags does not decide the mode: replay wins over voice-ab, and voice-ab
    // wins over polish-bench. A count belongs to its own flag, so "--polish-bench 3 --voice-ab"
    // runs voice-ab once, not three times. When a flag is repeated the first one counts, which
    // gives r.md over s.md and 9 over 7. The replay path is whatever follows the flag, even
    // another flag's name.
    const std::vector<Case> cases = {
        {{"tolvane"}, {}},
        {{"tolvane", "--preview-sign-in"}, {}},
        {{"tolvane", "--polish-replay"}, {Kind::polishReplay, std::nullopt, 1}},
        {{"tolvane", "--polish-replay", "--polish-bench"}, {Kind::polishReplay, "--polish-bench", 1}},
        {{"tolvane", "--voice-ab", "2", "--polish-replay", "r.md", "--polish-replay", "s.md"},
         {Kind::polishReplay, "r.md", 1}},
        {{"tolvane", "--polish-bench", "3", "--voice-ab"}, {Kind::voiceAB, std::nullopt, 1}},
        {{"tolvane", "--voice-ab", "5"}, {Kind::voiceAB, std::nullopt, 5}},
        {{"tolvane", "--voice-ab", "five"}, {Kind::voiceAB, std::nullopt, 1}},
        {{"tolvane", "--voice-ab"}, {Kind::voiceAB, std::nullopt, 1}},
        {{"tolvane", "--polish-bench", "+4"}, {Kind::polishBench, std::nullopt, 4}},
        {{"tolvane", "--polish-bench", "0"}, {Kind::polishBench, std::nullopt, 0}},
        {{"tolvane", "--polish-bench", "-2"}, {Kind::polishBench, std::nullopt, -2}},
        {{"tolvane", "--polish-bench", ""}, {Kind::polishBench, std::nullopt, 1}},
        {{"tolvane", "--polish-bench", " 4"}, {Kind::polishBench, std::nullopt, 1}},
        {{"tolvane", "--polish-bench", "--voice"}, {Kind::polishBench, std::nullopt, 1}},
        {{"tolvane", "--polish-bench", "9", "--polish-bench", "7"}, {Kind::polishBench, std::nullopt, 9}},
    };
    // The arguments are shown in brackets on a failure, so that "" and " 4" can be told apart from
    // a missing argument.
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& argument : c.arguments)
            shown += "[" + argument + "]";
        EXPECT_EQ(CommandLineModes::parse(c.arguments), c.expected) << shown;
    }
}

TEST(CommandLineModes, RunCountTable) {
    // The whole text must be one decimal number with at most one sign, in ASCII digits, and must
    // fit 64 bits. 9223372036854775807 is the largest value read; one more gives nullopt rather
    // than a wrapped or clamped number. Trailing blanks, fractions, exponents and hex prefixes are
    // refused instead of being read up to the first odd character.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"0", 0},
        {"+4", 4},
        {"-0", 0},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"+-1", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"٣", std::nullopt},
        {"0x10", std::nullopt},
        {"12 ", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(CommandLineModes::parseRunCount(text), expected) << text;
}

TEST(CommandLineModes, TheBenchModelComesFromTheEnvironmentEvenWhenEmpty) {
    ::unsetenv("POLISH_BENCH_MODEL");
    // The default applies only when the variable is unset. A variable set to the empty string
    // counts as a choice and comes back empty, so the lookup must keep unset and empty apart. The
    // variable belongs to the whole process, hence the unsetenv at both ends.
    EXPECT_EQ(CommandLineModes::benchModelID(), "cloud.fast-primary");
    ::setenv("POLISH_BENCH_MODEL", "", 1);
    EXPECT_EQ(CommandLineModes::benchModelID(), "");
    ::setenv("POLISH_BENCH_MODEL", "cloud.other", 1);
    EXPECT_EQ(CommandLineModes::benchModelID(), "cloud.other");
    ::unsetenv("POLISH_BENCH_MODEL");
}

TEST(CommandLineModes, ReplayWritesItsReportOrSaysWhyNot) {
    QTemporaryDir dir;
    const std::string missing = dir.filePath(QStringLiteral("missing.md")).toStdString();
    // The stream is a temporary inside its own block, so the empty file exists and is closed
    // before any case reads it.
    const std::string empty = dir.filePath(QStringLiteral("empty.md")).toStdString();
    { std::ofstream(empty) << ""; }
    struct Case {
        std::optional<std::string> path;
        int code;
        std::string errorStart;
    };
    // A missing path and an unreadable file both end with 2. "--polish-bench" is the path the
    // parser hands over when the replay flag is followed by another flag; it is treated as an
    // ordinary file name and fails to open. An empty report is still a valid replay.
    const std::vector<Case> cases = {
        {std::nullopt, 2, "polish-replay: expected a bench report path.\n"},
        {missing, 2, "polish-replay: "},
        {"--polish-bench", 2, "polish-replay: "},
        {empty, 0, ""},
    };
    for (const auto& c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(CommandLineModes::runReplay(c.path, out, err), c.code) << c.path.value_or("none");
        EXPECT_TRUE(err.str().starts_with(c.errorStart)) << err.str();
        // Every string starts with "", so the check above proves nothing for the successful case;
        // this one makes sure that its error stream stayed empty.
        EXPECT_EQ(err.str().empty(), c.errorStart.empty()) << err.str();
        // Output and failure exclude each other: a refused replay prints nothing to standard
        // output, a finished one prints something.
        EXPECT_EQ(out.str().empty(), c.code != 0);
        if (!err.str().empty()) {
            EXPECT_EQ(err.str().back(), '\n');
        }
    }
}

class BenchModes : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        environment.systemModel = std::make_shared<testing::FakeSystemLanguageModel>();
        environment.reportPath = dir.filePath(QStringLiteral("report.md")).toStdString();
    }
    // Writes an encoded session under the default service and account, the place the bench reads
    // it from. It goes into whichever store secrets points to at that moment, so a test that swaps
    // the store must do so before calling this.
    void storeSession() {
        UserSession session;
        session.accessToken = "access";
        session.refreshToken = "refresh";
        session.userID = Uuid::random();
        const QByteArray document = session.encoded();
        secrets->items[{SessionStore::defaultService, SessionStore::defaultAccount}] =
            std::vector<std::uint8_t>(document.begin(), document.end());
    }
    // Runs the bench task on the test event loop and returns its exit code.
    int run(Mode mode, std::ostringstream& out, std::ostringstream& err) {
        return testing::runTask(
            CommandLineModes::runBench(mode, secrets, environment, "cloud.nonexistent", out, err));
    }

    QTemporaryDir dir;
    std::shared_ptr<testing::FakeSecretStore> secrets = std::make_shared<testing::FakeSecretStore>();
    PolishBench::Environment environment;
};

TEST_F(BenchModes, ARefusedCountOrAMissingSessionEndsWithTwoBeforeAnyBench) {
    const std::string noSession =
        "polish-bench: no signed-in session — sign in first; cloud tiers would all 401.\n";
    struct Case {
        Mode mode;
        bool sessionStored;
        std::int32_t keychainStatus;
        std::string error;
    };
    // The count is checked before the session: -3 without a session reports the count, not the
    // missing sign-in. In the last case a session is stored but the keychain read fails, and that
    // ends just like having no session.
    const std::vector<Case> cases = {
        {{Kind::polishBench, std::nullopt, -1},
         true,
         SecretStatus::success,
         "polish-bench: the run count must be zero or more.\n"},
        {{Kind::voiceAB, std::nullopt, -3},
         false,
         SecretStatus::success,
         "polish-bench: the run count must be zero or more.\n"},
        {{Kind::polishBench, std::nullopt, 1}, false, SecretStatus::success, noSession},
        {{Kind::voiceAB, std::nullopt, 1}, false, SecretStatus::success, noSession},
        {{Kind::voiceAB, std::nullopt, 1}, true, SecretStatus::authFailed, noSession},
    };
    for (const auto& c : cases) {
        // A new store for each case keeps an earlier session, queued status or find count from
        // leaking into the next one.
        secrets = std::make_shared<testing::FakeSecretStore>();
        if (c.sessionStored)
            storeSession();
        if (c.keychainStatus != SecretStatus::success)
            secrets->findStatuses.push_back(c.keychainStatus);
        std::ostringstream out, err;
        EXPECT_EQ(run(c.mode, out, err), 2) << c.error;
        EXPECT_EQ(err.str(), c.error);
        EXPECT_EQ(out.str(), "");
        if (c.mode.runCount < 0) {
            EXPECT_EQ(secrets->findCalls, 0) << "the session was read for a refused count";
        }
    }
    // The cases share one report path, so a single look at the end shows that none of them wrote a
    // report.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(environment.reportPath)));
}

TEST_F(BenchModes, WithASessionTheReportGoesToStandardOutput) {
    storeSession();
    std::ostringstream out, err;
    // Zero is the lowest count accepted. It still writes the report file and prints its path,
    // which tests the way through to the end without asking for any runs.
    EXPECT_EQ(run({Kind::polishBench, std::nullopt, 0}, out, err), 0) << err.str();
    EXPECT_EQ(err.str(), "");
    EXPECT_TRUE(out.str().ends_with("\n"));
    EXPECT_NE(out.str().find("Full report: " + environment.reportPath), std::string::npos) << out.str();
    EXPECT_TRUE(QFile::exists(QString::fromStdString(environment.reportPath)));
}

} // namespace
} // namespace tolvane
