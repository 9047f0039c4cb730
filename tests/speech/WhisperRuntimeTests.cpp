// The Whisper runtime for real: the Python environment scripts/install-deps makes, the tiny.en
// model its package holds, and a clip of read speech from Debian's pocketsphinx-testdata.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "support/EventLoop.h"

#include "base/Error.h"
#include "base/async/Cancellation.h"
#include "model/ModelCatalog.h"
#include "model/WendralError.h"
#include "speech/LocalRuntimeProtocol.h"
#include "speech/ParakeetRuntime.h"
#include "speech/ParakeetSpeechProvider.h"

namespace tolvane {
namespace {

using testing::runTask;
using namespace std::chrono_literals;

const QString clip = "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0930.wav";

// The samples of a 16 kHz mono 16-bit WAV file: its data chunk, found by name.
QByteArray samplesOf(const QString& wav) {
    QFile file(wav);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const qsizetype data = bytes.indexOf("data");
    return data < 0 ? QByteArray() : bytes.mid(data + 8);
}

std::string failureOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& error) {
        return userMessageOf(error);
    }
    return "(no error)";
}

struct WhisperRuntime : ::testing::Test {
    std::optional<ParakeetRuntime::Environment> environment =
        ParakeetRuntime::whisperEnvironmentBeside(TOLVANE_PROGRAM_FOLDER, ParakeetRuntime::whisperFolder());

    void SetUp() override {
        if (!environment)
            GTEST_SKIP() << "The Whisper runtime's environment is not in "
                         << ParakeetRuntime::whisperFolder().toStdString() << " (scripts/install-deps)";
    }

    static void send(ParakeetSpeechProvider& provider, const QByteArray& pcm) {
        for (qsizetype offset = 0; offset < pcm.size(); offset += 3200) {
            CapturedAudioFrame frame;
            frame.pcm16LittleEndian = pcm.mid(offset, 3200);
            frame.sampleCount = frame.pcm16LittleEndian.size() / 2;
            runTask(provider.send(frame));
        }
    }
};

// One model load serves a take given up on halfway and the take after it, which is heard whole.
TEST_F(WhisperRuntime, TranscribesReadSpeechAfterATakeWasCancelled) {
    const QByteArray pcm = samplesOf(clip);
    if (pcm.isEmpty())
        GTEST_SKIP() << "pocketsphinx-testdata is not installed (scripts/install-deps)";
    auto runtime = std::make_shared<ParakeetRuntime>([this] { return environment; });
    const auto& model = *catalog::speechModel("local.parakeet-mlx-0.6b-v2");

    ParakeetSpeechProvider cancelled(model, runtime);
    runTask(cancelled.start({}, {}), 120s);
    send(cancelled, pcm.left(pcm.size() / 2));
    runTask(cancelled.cancel());

    ParakeetSpeechProvider provider(model, runtime);
    auto partials = runTask(provider.partialResults());
    runTask(provider.start({}, {}), 120s);
    send(provider, pcm);
    // The key is still held: the text so far comes along before the release.
    const auto partial = runTask(partials->next(), 120s);
    ASSERT_TRUE(partial.has_value());
    EXPECT_FALSE(partial->text.empty());
    EXPECT_EQ(runTask(provider.finish(), 120s), "He might even have been made amiable himself.");
}

// Every bad line gets an "error" event naming what was wrong, and the runtime reads on.
TEST_F(WhisperRuntime, AnswersEveryBadCommandWithAnError) {
    QProcess child;
    child.start(environment->interpreter, {environment->bridge});
    ASSERT_TRUE(child.waitForStarted());
    const struct {
        QByteArray line;
        std::string message;
    } cases[] = {
        {"not json", "Unreadable command"},
        {R"({"command":7})", "Unreadable command"},
        {R"({"command":"dance"})", "Unknown command"},
        {R"({"command":"load","repository":"someone/else"})", "No local model named 'someone/else' is installed here"},
        {R"({"command":"start","session_id":"s"})", "No model is loaded"},
        {R"({"command":"audio","pcm16":"AAAA"})", "Audio arrived outside a session"},
        {R"({"command":"finalize"})", "Finalize arrived outside a session"},
    };
    for (const auto& bad : cases)
        child.write(bad.line + "\n");
    child.closeWriteChannel();
    ASSERT_TRUE(child.waitForFinished(60000)) << child.readAllStandardError().toStdString();
    std::vector<runtime::Event> events;
    runtime::LineSplitter lines;
    lines.push(child.readAllStandardOutput(),
               [&](QByteArray line) { events.push_back(*runtime::decodeEvent(line.toStdString())); });
    ASSERT_EQ(events.size(), std::size(cases) + 1) << child.readAllStandardError().toStdString();
    EXPECT_EQ(events.front().event, "booted");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(events[i + 1].event, "error") << cases[i].line.toStdString();
        EXPECT_EQ(events[i + 1].message, cases[i].message) << cases[i].line.toStdString();
    }
    EXPECT_EQ(child.exitCode(), 0);
}

// Without the environment the program's local engine is PocketSphinx, and its log says so.
TEST(WhisperEnvironment, AMissingOneFallsBackToPocketSphinxWithASentence) {
    QTemporaryDir empty;
    EXPECT_FALSE(ParakeetRuntime::whisperEnvironmentBeside(TOLVANE_PROGRAM_FOLDER, empty.path()));
    const auto fallback = ParakeetRuntime::environmentBeside(TOLVANE_PROGRAM_FOLDER);
    ASSERT_TRUE(fallback);
    EXPECT_FALSE(ParakeetRuntime::runsWhisper(*fallback));
    qputenv("TOLVANE_WHISPER_RUNTIME", empty.path().toUtf8());
    EXPECT_EQ(ParakeetRuntime::describe(fallback),
              "Whisper is not installed in " + empty.path().toStdString() +
                  " (scripts/install-deps installs it), so the local speech runtime runs on PocketSphinx");
    qunsetenv("TOLVANE_WHISPER_RUNTIME");
}

// An environment without faster-whisper ends the child before it boots; the take learns why.
TEST(WhisperEnvironment, ABrokenOneFailsThePreparationWithTheReason) {
    QTemporaryDir folder;
    ASSERT_TRUE(QFile::link("/usr/bin/python3", folder.path() + "/python3"));
    ParakeetRuntime::Environment environment{folder.path() + "/python3",
                                             QString(TOLVANE_PROGRAM_FOLDER) + "/tolvane-whisper-runtime.py",
                                             folder.path() + "/models"};
    ParakeetRuntime runtime([environment] { return environment; });
    const std::string failure = failureOf([&] { runTask(runtime.prepare(ParakeetRuntime::whisperModel), 30s); });
    EXPECT_TRUE(failure.starts_with("Whisper stopped with status 1: ")) << failure;
    EXPECT_NE(failure.find("No module named"), std::string::npos) << failure;
}

} // namespace
} // namespace tolvane
