// Real components: PocketSphinx with Debian's model, speech made by flite (and espeak-ng), and
// a private PulseAudio server (scripts/with-pulseaudio) whose default input hears its sink.
#include <gtest/gtest.h>

#include <iostream>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "support/EventLoop.h"
#include "support/ExternalTools.h"

#include "platform/linux/PocketSphinxRecognizer.h"
#include "platform/linux/QtAudioInput.h"
#include "model/ModelCatalog.h"
#include "speech/AppleSpeechProvider.h"
#include "speech/ParakeetSpeechProvider.h"
#include "speech/AudioCaptureService.h"
#include "speech/StreamingProviderSession.h"

namespace tolvane {
namespace {

using testing::runTask;
using testing::waitUntil;
using namespace std::chrono_literals;

using testing::missingTool;
using testing::runTool;

// 16 kHz mono signed 16-bit samples of a WAV file, header skipped by sox.
QByteArray rawSamples(const QString& wav, const QString& folder) {
    const QString raw = folder + "/speech.raw";
    if (!runTool("sox", {wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw}))
        return {};
    QFile file(raw);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int wordsFound(const std::string& transcript, const std::vector<std::string>& words) {
    int found = 0;
    for (const auto& word : words)
        found += transcript.find(word) != std::string::npos;
    return found;
}

struct RealSpeech : ::testing::Test {
    QTemporaryDir folder;
    std::shared_ptr<PocketSphinxRecognizer> recognizer = std::make_shared<PocketSphinxRecognizer>();

    void SetUp() override {
        if (recognizer->assetStatus("en-US") != RecognizerAssetStatus::installed)
            GTEST_SKIP() << "The PocketSphinx US English model is not installed (scripts/install-deps)";
    }
};

TEST_F(RealSpeech, PocketSphinxHearsFliteAndSomeOfEspeak) {
    if (auto tool = missingTool({"flite", "sox", "espeak-ng"}))
        GTEST_SKIP() << tool->toStdString() << " is not installed (scripts/install-deps)";
    const QString flite = folder.path() + "/flite.wav";
    ASSERT_TRUE(runTool("flite", {"-voice", "kal", "-t", "please open the door and call my mother", "-o", flite}));
    const auto heard = recognizer->transcribe(rawSamples(flite, folder.path()));
    EXPECT_GE(wordsFound(heard, {"open", "door", "call", "mother"}), 3) << heard;

    const QString espeak = folder.path() + "/espeak.wav";
    ASSERT_TRUE(runTool("espeak-ng", {"-w", espeak, "one two three four five"}));
    const auto harder = recognizer->transcribe(rawSamples(espeak, folder.path()));
    // PocketSphinx misses most of espeak-ng's words, and which ones varies with the voice's
    // jitter, so the harder voice only has to be heard as speech.
    EXPECT_FALSE(harder.empty());
    std::cout << "espeak-ng heard as: " << harder << "\n";
}

// Speech as written text: a question and a statement, half a second apart, in one take.
TEST_F(RealSpeech, ATakeComesBackAsWrittenSentences) {
    if (auto tool = missingTool({"flite", "sox"}))
        GTEST_SKIP() << tool->toStdString() << " is not installed (scripts/install-deps)";
    const QString question = folder.path() + "/question.wav";
    const QString statement = folder.path() + "/statement.wav";
    const QString pause = folder.path() + "/pause.wav";
    const QString take = folder.path() + "/take.wav";
    ASSERT_TRUE(
        runTool("flite", {"-voice", "slt", "-t", "can we move the meeting to thursday", "-o", question}));
    ASSERT_TRUE(runTool("flite", {"-voice", "slt", "-t", "sarah will present the budget", "-o", statement}));
    ASSERT_TRUE(runTool("sox", {"-n", "-r", "16000", "-c", "1", "-b", "16", pause, "trim", "0", "0.7"}));
    ASSERT_TRUE(runTool("sox", {question, pause, statement, take}));
    const QByteArray pcm = rawSamples(take, folder.path());
    recognizer->transcribe(pcm); // the first take after loading calibrates the model
    // PocketSphinx mishears some of flite's words; the sentences and their marks are what count.
    const std::string written = recognizer->transcribe(pcm);
    EXPECT_TRUE(written.starts_with("Can we move ")) << written;
    EXPECT_TRUE(written.ends_with("? Sarah will present the budget.")) << written;
}

// PocketSphinx's language model all but rules out a rare name; the user's dictionary word
// brings it back, and only for the takes that carry it.
TEST_F(RealSpeech, AHintedRareWordIsHeardWithItsHintAndNotWithout) {
    if (auto tool = missingTool({"flite", "sox"}))
        GTEST_SKIP() << tool->toStdString() << " is not installed (scripts/install-deps)";
    const QString wav = folder.path() + "/hinted.wav";
    ASSERT_TRUE(runTool("flite", {"-voice", "slt", "-t", "we flew to sheboygan last week", "-o", wav}));
    const QByteArray pcm = rawSamples(wav, folder.path());
    recognizer->transcribe(pcm);
    const std::string plain = recognizer->transcribe(pcm);
    const std::string hinted = recognizer->transcribe(pcm, {"Sheboygan", "Tolvane"});
    const std::string plainAgain = recognizer->transcribe(pcm);
    EXPECT_EQ(plain.find("heboygan"), std::string::npos) << plain;
    EXPECT_NE(hinted.find("Sheboygan"), std::string::npos) << hinted;
    EXPECT_EQ(plainAgain, plain);
}

TEST_F(RealSpeech, ADictationFromTheMicrophoneIsTranscribedOnDevice) {
    if (auto tool = missingTool({"flite", "paplay", "pactl"}))
        GTEST_SKIP() << tool->toStdString() << " is not installed (scripts/install-deps)";
    if (!runTool("pactl", {"info"}))
        GTEST_SKIP() << "No PulseAudio server answers; run this test through scripts/with-pulseaudio";
    const QString wav = folder.path() + "/take.wav";
    ASSERT_TRUE(runTool("flite", {"-voice", "slt", "-t", "please open the door and call my mother", "-o", wav}));

    auto input = std::make_shared<QtAudioInput>();
    ASSERT_TRUE(input->probe().available) << input->probe().reason;
    AudioCaptureService capture(input);
    auto session = StreamingProviderSession::make();
    auto partials = session->makePartialStream();
    auto heardSeconds = std::make_shared<double>(0);
    capture.beginCapture(
        Uuid::random(), 100,
        [session, heardSeconds](CapturedAudioFrame frame) -> QCoro::Task<void> {
            *heardSeconds += static_cast<double>(frame.sampleCount) / 16000.0;
            session->addFrame(std::move(frame));
            co_return;
        },
        [](std::exception_ptr) -> QCoro::Task<void> { co_return; });
    runTask(session->attachProvider(std::make_shared<AppleSpeechProvider>(recognizer), {}, {}));

    QProcess player;
    player.start("paplay", {wav});
    ASSERT_TRUE(waitUntil([&] { return player.state() == QProcess::NotRunning; }, 30s));
    // The source lags the sink a little: half a second more of the null sink's silence lets
    // the end of the speech arrive.
    const double playedAt = *heardSeconds;
    ASSERT_TRUE(waitUntil([&] { return *heardSeconds >= playedAt + 0.5; }, 30s));

    const auto recording = runTask(capture.stopCapture());
    ASSERT_TRUE(recording.has_value());
    EXPECT_EQ(recording->inputRoute, "Tolvane-test-microphone");
    EXPECT_GT(recording->capturedDurationSeconds(), 2.0);
    const auto transcript = runTask(session->finish());
    EXPECT_GE(wordsFound(transcript, {"open", "door", "call", "mother"}), 2) << transcript;
    runTask(session->close());
    // Background tasks woken by the close end on the event loop; let them, so nothing outlives
    // the test.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

TEST_F(RealSpeech, TheLocalRuntimeTranscribesADictation) {
    if (auto tool = missingTool({"flite", "sox"}))
        GTEST_SKIP() << tool->toStdString() << " is not installed (scripts/install-deps)";
    const QString wav = folder.path() + "/local.wav";
    ASSERT_TRUE(runTool("flite", {"-voice", "slt", "-t", "please open the door and call my mother", "-o", wav}));
    const QByteArray pcm = rawSamples(wav, folder.path());
    ASSERT_FALSE(pcm.isEmpty());

    ParakeetRuntime::Environment environment{TOLVANE_SPEECH_RUNTIME_PATH,
                                             QString::fromStdString(PocketSphinxRecognizer::defaultModelFolder().string()),
                                             folder.path() + "/models"};
    auto runtime = std::make_shared<ParakeetRuntime>([environment] { return environment; });
    ParakeetSpeechProvider provider(*catalog::speechModel("local.parakeet-mlx-0.6b-v2"), runtime);
    EXPECT_EQ(runTask(provider.availability()), ProviderAvailability::available());
    auto partials = runTask(provider.partialResults());
    runTask(provider.start({}, {}));
    for (qsizetype offset = 0; offset < pcm.size(); offset += 1600) {
        CapturedAudioFrame frame;
        frame.pcm16LittleEndian = pcm.mid(offset, 1600);
        frame.sampleCount = frame.pcm16LittleEndian.size() / 2;
        runTask(provider.send(frame));
    }
    const auto transcript = runTask(provider.finish(), 60s);
    EXPECT_GE(wordsFound(transcript, {"open", "door", "call", "mother"}), 2) << transcript;
    std::optional<SpeechPartial> partial = runTask(partials->next());
    EXPECT_TRUE(partial.has_value()); // at least one partial came before the end
}

} // namespace
} // namespace tolvane
