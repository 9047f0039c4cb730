/*
 * Turns the process arguments into a Mode and runs the mode chosen. parse does no I/O and picks
 * one mode by flag precedence; runReplay and runBench then do the work, writing reports to one
 * stream and refusals to the other. Both answer with an exit code, and runBench will not start a
 * measurement without a stored session.
 */
#include "app/CommandLineModes.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <ostream>

#include "base/Error.h"
#include "base/Log.h"
#include "cloud/SessionStore.h"

namespace tolvane::CommandLineModes {

namespace {

constexpr std::string_view replayFlag = "--polish-replay";
constexpr std::string_view benchFlag = "--polish-bench";
constexpr std::string_view voiceFlag = "--voice-ab";

} // namespace

std::optional<std::int64_t> parseRunCount(std::string_view text) {
    bool negative = false;
    // One sign at most is taken off here. A lone "-" leaves nothing and is refused below, and in
    // "--5" the second sign fails the digit test.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // Accumulated towards the negative side, which holds one value more than the positive.
    std::int64_t value = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // Tests before multiplying, since signed overflow is undefined. Division truncates towards
        // zero, which gives the exact bound: at value -922337203685477580 a digit 8 passes and
        // lands on the lowest 64-bit value, while a digit 9 makes the bound -922337203685477579
        // and is refused. In the ordinary case "42" goes 0, -4, -42 and is negated at the end.
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // Unsigned "9223372036854775808" gets this far, but the lowest value has no positive
    // counterpart and negating it would overflow.
    if (value == lowest)
        return std::nullopt;
    return -value;
}

Mode parse(const std::vector<std::string>& arguments) {
    Mode mode;
    const auto find = [&](std::string_view flag) {
        return std::find(arguments.begin(), arguments.end(), flag);
    };
    if (const auto replay = find(replayFlag); replay != arguments.end()) {
        mode.kind = Mode::Kind::polishReplay;
        if (std::next(replay) != arguments.end())
            mode.reportPath = *std::next(replay);
        return mode;
    }
    const bool voice = find(voiceFlag) != arguments.end();
    // The count is read after the winning flag only: "--polish-bench 5 --voice-ab" selects the
    // voice mode with a run count of 1, because nothing follows its flag.
    const auto flag = find(voice ? voiceFlag : benchFlag);
    if (flag == arguments.end())
        return mode;
    mode.kind = voice ? Mode::Kind::voiceAB : Mode::Kind::polishBench;
    // Text that is no number, such as a further flag, also gives 1. A negative number parses, so
    // it is kept and left for runBench to refuse.
    if (std::next(flag) != arguments.end())
        mode.runCount = parseRunCount(*std::next(flag)).value_or(1);
    return mode;
}

std::string benchModelID() {
    if (const char* model = std::getenv("POLISH_BENCH_MODEL"))
        return model;
    return std::string(defaultBenchModel);
}

int runReplay(const std::optional<std::string>& reportPath, std::ostream& out, std::ostream& err) {
    if (!reportPath) {
        err << "polish-replay: expected a bench report path." << '\n';
        return 2;
    }
    try {
        const std::string report = PolishBench::replay(*reportPath);
        out << report << '\n';
        return 0;
    } catch (const std::exception& error) {
        err << "polish-replay: " << userMessageOf(error) << '\n';
        return 2;
    }
}

// The streams are held by reference across the suspensions, so they must outlive the task.
QCoro::Task<int> runBench(Mode mode, std::shared_ptr<SecretStore> secrets,
                          PolishBench::Environment environment, std::string modelID, std::ostream& out,
                          std::ostream& err) {
    // The bench operations take no negative count; refused before anything is read.
    if (mode.runCount < 0) {
        err << "polish-bench: the run count must be zero or more." << '\n';
        co_return 2;
    }
    const auto sessions = std::make_shared<SessionStore>(std::move(secrets));
    std::optional<UserSession> session;
    try {
        // A failed load is logged and then treated like an absent session, so both end in the same
        // message and exit code 2. Only the session's presence is tested; it is not passed on to
        // the bench.
        session = co_await sessions->load();
    } catch (const std::exception& error) {
        Logger("CommandLine").error("The stored session could not be read: " + userMessageOf(error));
        session.reset();
    }
    if (!session) {
        err << "polish-bench: no signed-in session — sign in first; cloud tiers would all 401." << '\n';
        co_return 2;
    }
    std::string report;
    if (mode.kind == Mode::Kind::voiceAB)
        report = co_await PolishBench::runVoiceAB(mode.runCount, std::move(modelID), std::move(environment));
    else
        report = co_await PolishBench::run(mode.runCount, std::move(modelID), std::move(environment));
    out << report << '\n';
    co_return 0;
}

} // namespace tolvane::CommandLineModes
