/*
 * Follows a dictation through the speech provider and the runtime, which talks to a child process
 * in lines of JSON, and checks the wire format and the rule for how long a finish may take. In
 * most tests a shell script plays the child: it announces that it has booted, logs each line it
 * reads and answers with the branches the test supplies. The log then shows which commands were
 * sent and in what order. Replies arrive through the event loop, so tests run calls to their end
 * with runTask and poll with waitUntil for effects that no call awaits.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/EventLoop.h"

#include "base/Log.h"
#include "base/async/Cancellation.h"
#include "model/ModelCatalog.h"
#include "model/WendralError.h"
#include "speech/FinishAllowance.h"
#include "speech/LocalRuntimeProtocol.h"
#include "speech/ParakeetRuntime.h"
#include "speech/ParakeetSpeechProvider.h"

namespace tolvane {
namespace {

using testing::runTask;
using testing::waitUntil;
using namespace std::chrono_literals;

TEST(LocalRuntimeProtocol, CommandsAndEvents) {
    // Unset fields are left out of the line, and the newline is what ends a command on the wire.
    EXPECT_EQ(runtime::encodeLine(runtime::Command{"finalize", {}, {}, {}, {}, {}, {}}), "{\"command\":\"finalize\"}\n");
    runtime::Command start{"start", {}, {}, std::string(36, 'A'), {}, 16000, {}};
    EXPECT_EQ(runtime::decodeCommand(runtime::encodeLine(start).trimmed().toStdString()), start);

    // Unknown keys are ignored and a null counts as absent. A field of the wrong type, such as a
    // count in quotes, rejects the whole line, as do a missing event name, a JSON array and plain
    // text.
    const std::pair<const char*, std::optional<runtime::Event>> events[] = {
        {R"({"event":"final","extra":{"x":1}})", runtime::Event{"final", {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}}},
        {R"({"event":"audio_processed","sample_count":"16000"})", std::nullopt},
        {R"({"event":"partial","text":null})", runtime::Event{"partial", {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}}},
        {R"({"event":"audio_processed","sample_count":16000,"processing_milliseconds":12})",
         runtime::Event{"audio_processed", {}, {}, 16000, {}, 12.0, {}, {}, {}, {}, {}, {}, {}}},
        {R"({"event":"final","text":"hi","session_id":"s-1"})",
         runtime::Event{"final", "hi", {}, {}, {}, {}, {}, {}, {}, "s-1", {}, {}, {}}},
        {R"({"text":"no name"})", std::nullopt},
        {R"({"event":"progress","decoded_sample_count":320,"work_sample_count":640,"pace":0.5})",
         runtime::Event{"progress", {}, {}, {}, {}, {}, {}, {}, {}, {}, 320, 640, 0.5}},
        {R"(["event"])", std::nullopt},
        {"plain text", std::nullopt},
    };
    for (const auto& [line, expected] : events)
        EXPECT_EQ(runtime::decodeEvent(line), expected) << line;
}

TEST(LocalRuntimeProtocol, LinesAreSplitAcrossReadsAndOverlongOnesDropped) {
    // The splitter keeps an unfinished line between pushes, so one instance has to see all reads
    // of a stream in order.
    runtime::LineSplitter splitter;
    std::vector<QByteArray> lines;
    std::vector<qsizetype> dropped;
    const auto onLine = [&](QByteArray line) { lines.push_back(line); };
    const auto onOverlong = [&](qsizetype size) { dropped.push_back(size); };
    splitter.push("{\"event\":\"boo", onLine, onOverlong);
    // Completes the line begun above, contains an empty line that is skipped, and leaves four
    // bytes of a new line buffered, which count towards the overlong one below.
    splitter.push("ted\"}\n\n{\"event\":\"ready\"}\n{\"ev", onLine, onOverlong);
    EXPECT_EQ(lines, (std::vector<QByteArray>{"{\"event\":\"booted\"}", "{\"event\":\"ready\"}"}));
    splitter.push(QByteArray(runtime::LineSplitter::maximumLineBytes, 'x'), onLine, onOverlong);
    splitter.push("tail\n{\"event\":\"started\"}\n", onLine, onOverlong);
    ASSERT_EQ(dropped.size(), 1u);
    // The reported size is that of the whole line: four bytes left from the earlier push, the
    // maximum, and the four of "tail".
    EXPECT_EQ(dropped[0], runtime::LineSplitter::maximumLineBytes + 8);
    // Dropping ends at the newline, so the line after an overlong one still arrives.
    EXPECT_EQ(lines.back(), "{\"event\":\"started\"}");
}

// The environment is looked for at each check of availability and each start, where a change
// would show; naming the engine asks no one, and a reason is logged once, not at every look.
TEST(LocalRuntime, TheEnvironmentIsLookedForAtEachCheckAndItsAbsenceLoggedOnce) {
    // Counts the calls of the lookup, which finds no environment here.
    int looks = 0;
    ParakeetRuntime runtime([&looks] {
        ++looks;
        return std::optional<ParakeetRuntime::Environment>();
    });
    const std::string refused = "Whisper is not used: /opt/w can be changed by other users.";
    runtime.setUnavailableReason([&refused] { return refused; });
    LogCapture capture;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(runtime.engineName(), "Whisper");
    // One look however often the name was asked for; the two availability checks below add one
    // each, which makes three.
    EXPECT_EQ(looks, 1);
    // The runtime lives on the stack, so the shared pointer gets a deleter that does nothing. The
    // provider is declared later and is therefore destroyed first.
    ParakeetSpeechProvider provider(*catalog::speechModel("local.parakeet-mlx-0.6b-v2"),
                                    std::shared_ptr<ParakeetRuntime>(&runtime, [](ParakeetRuntime*) {}));
    // The reason is shown here without its final full stop, while the log keeps the sentence as it
    // was given.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(runTask(provider.availability()),
                  ProviderAvailability::unavailable("Whisper is not used: /opt/w can be changed by other users"));
    EXPECT_EQ(looks, 3);
    int logged = 0;
    for (const LogRecord& record : capture.records())
        logged += record.message == refused ? 1 : 0;
    EXPECT_EQ(logged, 1);
}

// A scripted child: `/bin/sh` runs a script that logs every command and answers by its name.
struct ScriptedRuntime : ::testing::Test {
    // Each test has a folder of its own, so the command log starts out absent and disappears with
    // the script.
    QTemporaryDir folder;
    QString log() const { return folder.path() + "/commands.log"; }

    // The argument holds the branches of a shell case statement, each closed by two semicolons.
    // The loop logs a line before matching it, so a command without a branch is still recorded and
    // simply gets no answer; several tests use that to leave a wait hanging. The counter n belongs
    // to the script and keeps its value between commands.
    std::shared_ptr<ParakeetRuntime> runtimeWith(const QString& answers) {
        const QString script = folder.path() + "/child.sh";
        QFile file(script);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QString("echo '{\"event\":\"booted\"}'\n"
                           "n=0\n"
                           "while IFS= read -r line; do\n"
                           "  printf '%s\\n' \"$line\" >> '" + log() + "'\n"
                           "  case \"$line\" in\n" + answers +
                           "  esac\n"
                           "done\n")
                       .toUtf8());
        // Closing writes out the buffered text, which has to be on disk before the shell reads it.
        file.close();
        ParakeetRuntime::Environment environment{"/bin/sh", script};
        return std::make_shared<ParakeetRuntime>([environment] { return environment; });
    }

    // Reads the names back in the order the child received them, with a reason appended after a
    // colon, as in "flush:release". Pieces that do not decode, such as the empty one after the
    // last newline, are skipped, and a log not yet written gives an empty list.
    QStringList commands() const {
        QFile file(log());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList names;
        for (const auto& line : file.readAll().split('\n'))
            if (auto command = runtime::decodeCommand(line.toStdString()))
                names << QString::fromStdString(command->command + (command->reason ? ":" + *command->reason : ""));
        return names;
    }

    // A frame is 800 samples of two bytes, or 50 ms at 16 kHz. A loud one sets just the high byte
    // of each little-endian sample, 0x40 or 0xC0, which alternates between 16384 and -16384; a
    // quiet one is all zeros.
    static CapturedAudioFrame frame(bool loud) {
        CapturedAudioFrame f;
        f.pcm16LittleEndian = QByteArray(1600, '\0');
        if (loud)
            for (int i = 0; i < 800; ++i)
                f.pcm16LittleEndian[2 * i + 1] = (i % 2) ? '\x40' : '\xc0';
        f.sampleCount = 800;
        return f;
    }

    // A child that behaves well. It acknowledges every twentieth audio command and each flush, and
    // it answers finalize with a partial and then the final text. The partial is written in two
    // halves, so the reader has to join them before decoding.
    static QString standardAnswers() {
        return "    *'\"load\"'*) echo '{\"event\":\"ready\"}' ;;\n"
               "    *'\"start\"'*) echo '{\"event\":\"started\"}' ;;\n"
               "    *'\"flush\"'*) echo '{\"event\":\"audio_processed\"}' ;;\n"
               "    *'\"audio\"'*) n=$((n+1)); if [ $n -ge 20 ]; then n=0; echo '{\"event\":\"audio_processed\"}'; fi ;;\n"
               "    *'\"finalize\"'*) printf '{\"event\":\"partial\",\"te'; printf 'xt\":\"hel\"}\\n';"
               " echo '{\"event\":\"final\",\"text\":\" hello world \"}' ;;\n";
    }
};

// Turns a thrown error into the sentence the user would read. A run that throws nothing gives a
// fixed text, so a missing failure shows up as a plain mismatch.
std::string failureOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& error) {
        return userMessageOf(error);
    }
    return "(no error)";
}

TEST_F(ScriptedRuntime, ADictationRunsTheConversationWithBackPressure) {
    auto runtime = runtimeWith(standardAnswers());
    ParakeetSpeechProvider provider(*catalog::speechModel("local.parakeet-mlx-0.6b-v3"), runtime);
    auto partials = runTask(provider.partialResults());
    DictationRequest request;
    request.sessionID = Uuid::random();
    runTask(provider.start(request, {"ignored"}));
    for (int i = 0; i < 20; ++i)
        runTask(provider.send(frame(true))); // the twentieth waits for one "audio_processed"
    runTask(provider.send(frame(true)));
    // The spaces around the text show that the provider passes the final on as the child wrote it.
    EXPECT_EQ(runTask(provider.finish()), " hello world ");
    // The partial is read after the finish, so the stream has kept it; the empty value that
    // follows shows that the stream was closed.
    EXPECT_EQ(runTask(partials->next())->text, "hel");
    EXPECT_EQ(runTask(partials->next()), std::nullopt);
    // The child logs at its own pace, so the count is polled: load and start, 21 audio commands,
    // then flush, finalize and release make 26.
    ASSERT_TRUE(waitUntil([&] { return commands().size() == 26; }));
    QStringList expected{"load", "start"};
    for (int i = 0; i < 21; ++i)
        expected << "audio";
    expected << "flush:release" << "finalize" << "release";
    EXPECT_EQ(commands(), expected);

    // The next dictation finds the model loaded and sends only "start".
    ParakeetSpeechProvider second(*catalog::speechModel("local.parakeet-mlx-0.6b-v3"), runtime);
    runTask(second.start(request, {}));
    ASSERT_TRUE(waitUntil([&] { return commands().size() == 27; }));
    EXPECT_EQ(commands().back(), "start");
    runTask(second.cancel());
}

// The runtime's per-chunk line is a debug line: written only while debug logging is on.
TEST_F(ScriptedRuntime, EachProcessedChunkIsLoggedAtDebugLevelOnly) {
    // The debug switch is shared by the whole process, so its earlier value is put back at the end
    // for the tests that follow.
    const bool before = Logger::debugEnabled();
    for (const bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "debug on" : "debug off");
        Logger::setDebugEnabled(debug);
        LogCapture capture;
        auto runtime = runtimeWith(standardAnswers());
        ParakeetSpeechProvider provider(*catalog::speechModel("local.parakeet-mlx-0.6b-v2"), runtime);
        runTask(provider.start({}, {}));
        for (int i = 0; i < 20; ++i)
            runTask(provider.send(frame(true)));
        runTask(provider.cancel());
        std::vector<LogRecord> chunks;
        for (const auto& record : capture.records())
            if (record.category == "local-speech" && record.message.starts_with("stage=partial "))
                chunks.push_back(record);
        if (!debug) {
            EXPECT_TRUE(chunks.empty());
            continue;
        }
        // Twenty frames bring one acknowledgement, and the twentieth send waits for it, so the
        // record exists before the cancel.
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_EQ(chunks[0].level, LogLevel::debug);
        // The script's acknowledgement carries no figures, and each missing one is logged as
        // "unknown" or -1.
        EXPECT_EQ(chunks[0].message, "stage=partial reason=unknown samples=-1 pending=-1 ms=-1.000000");
    }
    Logger::setDebugEnabled(before);
}

TEST_F(ScriptedRuntime, AQuietPauseFlushesPendingAudio) {
    auto runtime = runtimeWith(standardAnswers());
    ParakeetSpeechProvider provider(*catalog::speechModel("local.parakeet-mlx-0.6b-v2"), runtime);
    runTask(provider.start({}, {}));
    // Two loud frames are followed by six quiet ones, 300 ms of silence, and the flush follows the
    // last of them.
    for (bool loud : {true, true, false, false, false, false, false, false})
        runTask(provider.send(frame(loud)));
    // Load, start, eight audio commands and the flush make eleven.
    ASSERT_TRUE(waitUntil([&] { return commands().size() == 11; }));
    EXPECT_EQ(commands().back(), "flush:quiet");
    runTask(provider.cancel());
}

TEST_F(ScriptedRuntime, FailuresOfTheChildReachTheCaller) {
    {
        // The child exits while the start still waits for its answer, after writing two lines to
        // its error output.
        auto runtime = runtimeWith("    *'\"load\"'*) echo '{\"event\":\"ready\"}' ;;\n"
                                   "    *'\"start\"'*) echo 'first line' >&2; echo 'the model broke' >&2; exit 1 ;;\n");
        ParakeetSpeechProvider provider(*catalog::speechModel("local.parakeet-mlx-0.6b-v2"), runtime);
        LogCapture capture;
        // The user reads a sentence; what the child said on its way out is in the log.
        EXPECT_EQ(failureOf([&] { runTask(provider.start({}, {})); }),
                  "PocketSphinx reported an error: It stopped with status 1; the details are in the log.");
        bool logged = false;
        // Both lines of the error output are expected in one record, which is already there when
        // the failure reaches the caller.
        for (const auto& record : capture.records())
            logged = logged || record.message == "The local speech runtime (PocketSphinx) stopped with status 1: "
                                                 "first line\nthe model broke";
        EXPECT_TRUE(logged);
    }
    {
        // An error event without any text still fails the start, with a sentence that names just
        // the engine.
        auto runtime = runtimeWith("    *'\"load\"'*) echo '{\"event\":\"ready\"}' ;;\n"
                                   "    *'\"start\"'*) echo '{\"event\":\"error\"}' ;;\n");
        ParakeetSpeechProvider provider(*catalog::speechModel("local.parakeet-mlx-0.6b-v2"), runtime);
        EXPECT_EQ(failureOf([&] { runTask(provider.start({}, {})); }), "PocketSphinx reported an error.");
    }
    {
        // With no environment found, the query about downloads answers that configuration is
        // needed, whereas preparing throws.
        ParakeetRuntime missing([] { return std::optional<ParakeetRuntime::Environment>(); });
        EXPECT_EQ(missing.downloadRequirementMessage("x"), ProviderAvailability::requiresConfiguration());
        EXPECT_EQ(failureOf([&] { runTask(missing.prepare("x")); }),
                  "The local speech runtime is not installed.");
    }
}

TEST_F(ScriptedRuntime, AChildThatNeverBootsIsKilled) {
    const QString script = folder.path() + "/mute.sh";
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // With exec the sleep takes the place of the shell, so killing the child ends the sleep too
    // and leaves no stray process behind.
    file.write("exec sleep 60\n");
    file.close();
    ParakeetRuntime::Environment environment{"/bin/sh", script};
    // The last argument limits the wait for the "booted" line, which this script never writes; the
    // same figure appears in the message.
    ParakeetRuntime runtime([environment] { return environment; }, std::chrono::milliseconds(300));
    EXPECT_EQ(failureOf([&] { runTask(runtime.prepare("mlx-community/parakeet-tdt-0.6b-v2")); }),
              "The local speech runtime did not start within 300 ms");
    // Checked without polling: the child is already gone when the failure is thrown.
    EXPECT_FALSE(runtime.isRunning());
}

// The runtime's reports of its decoding are the finish's measure: what it owes and whether it
// still moves, so a finish is granted the time the audio needs, not a flat few seconds.
TEST_F(ScriptedRuntime, ProgressReportsMakeTheBacklogOfTheFinish) {
    // The first progress report comes right after "started", with both counts at zero; the second
    // comes with the twentieth audio command.
    auto runtime = runtimeWith(
        "    *'\"load\"'*) echo '{\"event\":\"ready\"}' ;;\n"
        "    *'\"start\"'*) echo '{\"event\":\"started\"}'; echo '{\"event\":\"progress\",\"decoded_sample_count\":0,"
        "\"work_sample_count\":0}' ;;\n"
        "    *'\"audio\"'*) n=$((n+1)); if [ $n -ge 20 ]; then n=0; echo '{\"event\":\"audio_processed\"}';"
        " echo '{\"event\":\"progress\",\"decoded_sample_count\":8000,\"work_sample_count\":12000,\"pace\":2.0}'; fi ;;\n");
    ParakeetSpeechProvider provider(*catalog::speechModel("local.parakeet-mlx-0.6b-v2"), runtime);
    // There is no backlog to give before a report has arrived.
    EXPECT_FALSE(provider.decodingBacklog());
    runTask(provider.start({}, {}));
    // The start returns on "started", and the report behind it may be read later, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return provider.decodingBacklog().has_value(); }));
    for (int i = 0; i < 20; ++i)
        runTask(provider.send(frame(true)));
    // The decoded audio follows the work count, not the decoded count: 12000 samples at 16 kHz are
    // 750 ms. Waiting for that value makes sure the second report is in.
    ASSERT_TRUE(waitUntil([&] { return provider.decodingBacklog()->decodedAudio == 750ms; }));
    const DecodingBacklog backlog = *provider.decodingBacklog();
    EXPECT_EQ(backlog.unprocessedAudio, 500ms); // 16000 samples sent, 8000 decoded
    EXPECT_EQ(backlog.pace, 2.0);
    // The allowance asks the provider through this callback, so it sees the figures current at
    // each call. Here that makes twice 3875 ms, or 7750 ms.
    FinishAllowance allowance(3000ms, [&] { return provider.decodingBacklog(); });
    // The base, the audio owed and the end of its utterance, at twice real time.
    EXPECT_EQ(allowance.first(), std::chrono::milliseconds(2 * (3000 + 500 + 375)));
    EXPECT_EQ(allowance.more(), 0ms); // nothing moved since
    runTask(provider.cancel());
}

// A runtime that reports figures it cannot have reached (a count below nothing, work beyond
// any take, a pace without end) gets the time owed for the audio it was sent, never a deadline
// already past that would drop it at once.
TEST_F(ScriptedRuntime, AbsurdProgressReportsGrantTheTimeOwedForTheAudioSent) {
    auto runtime = runtimeWith(
        "    *'\"load\"'*) echo '{\"event\":\"ready\"}' ;;\n"
        "    *'\"start\"'*) echo '{\"event\":\"started\"}'; echo "
        "'{\"event\":\"progress\",\"decoded_sample_count\":0,"
        "\"work_sample_count\":0}' ;;\n"
        "    *'\"audio\"'*) n=$((n+1)); if [ $n -ge 20 ]; then n=0; echo '{\"event\":\"audio_processed\"}';"
        " echo '{\"event\":\"progress\",\"decoded_sample_count\":-9000000000000000000,"
        "\"work_sample_count\":9000000000000000000,\"pace\":1e308}'; fi ;;\n");
    ParakeetSpeechProvider provider(*catalog::speechModel("local.parakeet-mlx-0.6b-v2"), runtime);
    runTask(provider.start({}, {}));
    ASSERT_TRUE(waitUntil([&] { return provider.decodingBacklog().has_value(); }));
    for (int i = 0; i < 20; ++i)
        runTask(provider.send(frame(true)));
    // The first report gave zero work, so any positive value means that the absurd one has been
    // taken in. The exact figure is left open.
    ASSERT_TRUE(waitUntil([&] { return provider.decodingBacklog()->decodedAudio > 0ms; }));
    const DecodingBacklog backlog = *provider.decodingBacklog();
    // A negative decoded count must not raise the debt above what was sent: 20 frames of 800
    // samples are 16000 samples, one second.
    EXPECT_EQ(backlog.unprocessedAudio, 1000ms); // all 16000 samples sent
    FinishAllowance allowance(3000ms, [&] { return provider.decodingBacklog(); });
    const auto granted = allowance.first();
    // Owed audio has to lengthen the base of 3000 ms, and the ceiling for the same backlog bounds
    // the grant however large the reported pace.
    EXPECT_GT(granted, 3000ms);
    EXPECT_LE(granted, FinishAllowance::ceilingFor(3000ms, backlog));
    runTask(provider.cancel());
}

// The rule itself, handed figures no engine could report: a long grant, never an overflow.
TEST(FinishAllowanceRule, AbsurdFiguresGrantALongFinishNeverNone) {
    using std::chrono::milliseconds;
    // The rows take the largest durations, the smallest ones with a negative pace, a pace that is
    // not a number and an infinite one. NaN compares false with everything, so a plain range check
    // can let it through.
    const std::vector<DecodingBacklog> absurd = {
        {milliseconds::max(), milliseconds::max(), 1e308, milliseconds::max(), milliseconds::max()},
        {milliseconds::min(), milliseconds::min(), -1.0, milliseconds::min(), milliseconds::min()},
        {milliseconds::max(), 0ms, std::numeric_limits<double>::quiet_NaN(), 0ms, milliseconds::max()},
        {0ms, 0ms, std::numeric_limits<double>::infinity(), milliseconds::max(), 0ms},
    };
    for (const DecodingBacklog& backlog : absurd) {
        // The base is the lower bound for both results, since a sum that overflowed or went
        // negative would fall below it.
        EXPECT_GE(FinishAllowance::grantFor(3000ms, backlog), 3000ms);
        EXPECT_GE(FinishAllowance::ceilingFor(3000ms, backlog), 3000ms);
    }
}

// A child killed once its model was loaded is started and loaded again at once, so the next
// take does not start cold; one that never answers the load is ended after the limit.
TEST_F(ScriptedRuntime, AStoppedChildComesBackLoadedAndALoadWithoutAnswerIsBounded) {
    {
        auto runtime = runtimeWith("    *'\"load\"'*) echo '{\"event\":\"ready\"}' ;;\n"
                                   "    *'\"start\"'*) echo '{\"event\":\"started\"}' ;;\n");
        // Restarting is switched on for this runtime; the tests below that leave the setting alone
        // expect the child to stay ended.
        runtime->setRestartsAfterStop(true);
        const std::string repository = "mlx-community/parakeet-tdt-0.6b-v2";
        runTask(runtime->start(repository, {}, AsyncStream<SpeechPartial>::make()));
        std::stop_source giveUp;
        // A QCoro task runs at once up to its first suspension, so the finalize is under way when
        // the stop is requested. The script has no branch for it, so no answer can end the wait
        // first.
        auto finalizing = runtime->finalize(giveUp.get_token());
        giveUp.request_stop();
        EXPECT_THROW(runTask(std::move(finalizing)), CancellationError);
        // The second load comes from the restart, which no call awaits, so both the log and the
        // running state are polled.
        ASSERT_TRUE(waitUntil([&] { return commands().count("load") == 2 && runtime->isRunning(); })) << commands().join(",").toStdString();
        runTask(runtime->start(repository, {}, AsyncStream<SpeechPartial>::make()));
        // Loaded once more, by the restart, not by this take.
        EXPECT_EQ(commands().count("load"), 2);
        EXPECT_EQ(commands().back(), "start");
        runtime->cancel();
    }
    {
        // Without a branch for load the child boots but never reports ready, so the load limit is
        // what ends the wait.
        auto runtime = runtimeWith("    *'\"start\"'*) echo '{\"event\":\"started\"}' ;;\n");
        runtime->setLoadLimit(300ms);
        EXPECT_EQ(failureOf([&] { runTask(runtime->prepare("mlx-community/parakeet-tdt-0.6b-v2")); }),
                  "PocketSphinx did not load its model within 300 ms.");
        EXPECT_FALSE(runtime->isRunning());
    }
}

TEST_F(ScriptedRuntime, AnAbandonedWaitEndsTheChild) {
    auto runtime = runtimeWith("    *'\"load\"'*) echo '{\"event\":\"ready\"}' ;;\n"
                               "    *'\"start\"'*) echo '{\"event\":\"started\"}' ;;\n");
    runTask(runtime->start("mlx-community/parakeet-tdt-0.6b-v2", {}, AsyncStream<SpeechPartial>::make()));
    EXPECT_TRUE(runtime->isRunning());
    std::stop_source giveUp;
    auto finalizing = runtime->finalize(giveUp.get_token());
    giveUp.request_stop();
    EXPECT_THROW(runTask(std::move(finalizing)), CancellationError);
    // No polling here: by the time the abandoned wait throws, the child has ended.
    EXPECT_FALSE(runtime->isRunning());
}

// The provider's cancel reaches the wait it left: the wait ends and so does the child, which
// could otherwise answer the next dictation with this one's final.
TEST_F(ScriptedRuntime, ACancelledProviderEndsItsRuntimeWaitAndTheChild) {
    auto runtime = runtimeWith("    *'\"load\"'*) echo '{\"event\":\"ready\"}' ;;\n"
                               "    *'\"start\"'*) echo '{\"event\":\"started\"}' ;;\n");
    ParakeetSpeechProvider provider(*catalog::speechModel("local.parakeet-mlx-0.6b-v2"), runtime);
    runTask(provider.start({}, {}));
    // The finish is left waiting on purpose, since the script does not answer finalize, and the
    // cancel below has to release it.
    auto finishing = provider.finish();
    runTask(provider.cancel());
    EXPECT_THROW(runTask(std::move(finishing), 5s), CancellationError);
    EXPECT_FALSE(runtime->isRunning());
}

// A take given up on ends the child only while it is still that take's: the take started on
// it meanwhile keeps it, and the late final of the abandoned one is dropped by its stamp.
TEST_F(ScriptedRuntime, AnAbandonedFinalizeLeavesTheNextTakesChildAlone) {
    auto runtime = runtimeWith("    *'\"load\"'*) echo '{\"event\":\"ready\"}' ;;\n"
                               "    *'\"start\"'*) echo '{\"event\":\"started\"}' ;;\n");
    const std::string repository = "mlx-community/parakeet-tdt-0.6b-v2";
    runTask(runtime->start(repository, {}, AsyncStream<SpeechPartial>::make()));
    std::stop_source giveUp;
    auto finalizing = runtime->finalize(giveUp.get_token());
    giveUp.request_stop();
    runtime->cancel();
    // The next take starts before the abandoned wait has run its ending.
    DictationRequest next;
    next.sessionID = Uuid::random();
    // Called before the event loop turns again, so the child already belongs to the new take when
    // the abandoned wait resumes.
    auto starting = runtime->start(repository, next, AsyncStream<SpeechPartial>::make());
    EXPECT_THROW(runTask(std::move(finalizing)), CancellationError);
    // If the abandoned wait ended the child after all, this start would lose its answer and fail.
    EXPECT_NO_THROW(runTask(std::move(starting), 5s));
    EXPECT_TRUE(runtime->isRunning());
    runtime->cancel();
}

// Every reply names its session; a late reply of an ended session answers nothing.
TEST_F(ScriptedRuntime, ALateReplyOfAnotherSessionIsDropped) {
    // The start branch cuts the session identifier out of the command and keeps it in sid, which
    // the finalize branch can use because the same shell runs both. Finalize first answers for a
    // foreign session and then for this one.
    auto runtime = runtimeWith(
        "    *'\"load\"'*) echo '{\"event\":\"ready\"}' ;;\n"
        "    *'\"start\"'*) sid=$(printf '%s' \"$line\" | sed -n 's/.*\"session_id\":\"\\([^\"]*\\)\".*/\\1/p');"
        " echo \"{\\\"event\\\":\\\"started\\\",\\\"session_id\\\":\\\"$sid\\\"}\" ;;\n"
        "    *'\"finalize\"'*) echo '{\"event\":\"final\",\"text\":\"the last take\",\"session_id\":\"an-ended-one\"}';"
        " echo \"{\\\"event\\\":\\\"final\\\",\\\"text\\\":\\\"this take\\\",\\\"session_id\\\":\\\"$sid\\\"}\" ;;\n");
    ParakeetSpeechProvider provider(*catalog::speechModel("local.parakeet-mlx-0.6b-v2"), runtime);
    DictationRequest request;
    request.sessionID = Uuid::random();
    runTask(provider.start(request, {}));
    // A runtime that took the first final it read would return "the last take" here.
    EXPECT_EQ(runTask(provider.finish(), 5s), "this take");
}

TEST_F(ScriptedRuntime, APreparationOutlivesACallerWhoGaveUpAndAStartForgetsStaleEvents) {
    // The child answers "load" with "ready" and a stray error nobody waits for, in one write so
    // both are read together, before anyone can ask for "started".
    auto runtime = runtimeWith("    *'\"load\"'*) sleep 0.2; printf '{\"event\":\"ready\"}\\n{\"event\":\"error\"}\\n' ;;\n"
                               "    *'\"start\"'*) echo '{\"event\":\"started\"}' ;;\n");
    std::stop_source giveUp;
    // The script sleeps 0.2 seconds before it answers the load, so this caller gives up while the
    // load is still running.
    auto impatient = runtime->prepare("mlx-community/parakeet-tdt-0.6b-v2", giveUp.get_token());
    giveUp.request_stop();
    EXPECT_THROW(runTask(std::move(impatient)), CancellationError);
    runTask(runtime->prepare("mlx-community/parakeet-tdt-0.6b-v2"));
    EXPECT_EQ(commands(), QStringList{"load"}); // one load served both callers
    ASSERT_TRUE(waitUntil([&] { return runtime->isRunning(); }));
    // The stray error was read before this start was sent; taking it for the answer would make the
    // start throw.
    runTask(runtime->start("mlx-community/parakeet-tdt-0.6b-v2", {}, AsyncStream<SpeechPartial>::make()));
    // Still a single load, so the start went to the child that the first caller had set going.
    EXPECT_EQ(commands(), (QStringList{"load", "start"}));
    runtime->cancel();
}

} // namespace
} // namespace tolvane
