// Real components: PocketSphinx with Debian's model, speech made by flite (and espeak-ng), and
// a private PulseAudio server (scripts/with-pulseaudio) whose default input hears its sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include "support/EventLoop.h"
#include "support/ExternalTools.h"

#include "platform/linux/pocketsphinx/PocketSphinxRecognizer.h"
#include "platform/linux/audio/QtAudioInput.h"
#include "model/ModelCatalog.h"
#include "model/WordErrorRate.h"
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
    runTask(capture.beginCapture(
        Uuid::random(), 100,
        [session, heardSeconds](CapturedAudioFrame frame) -> QCoro::Task<void> {
            *heardSeconds += static_cast<double>(frame.sampleCount) / 16000.0;
            session->addFrame(std::move(frame));
            co_return;
        },
        [](std::exception_ptr) -> QCoro::Task<void> { co_return; }));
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

// Ending an utterance of minutes takes PocketSphinx seconds; a cancel hands that to the
// decoding thread, and the event loop goes on turning until the decoder is free again.
TEST_F(RealSpeech, CancellingALongTakeNeverStopsTheEventLoop) {
    if (auto tool = missingTool({"flite", "sox"}))
        GTEST_SKIP() << tool->toStdString() << " is not installed (scripts/install-deps)";
    const QString wav = folder.path() + "/long.wav";
    ASSERT_TRUE(runTool("flite", {"-voice", "slt", "-t",
                                  "the quick brown fox jumps over the lazy dog while the children play in the garden "
                                  "and their parents talk about the weather and the price of bread in the old town",
                                  "-o", wav}));
    const QByteArray clip = rawSamples(wav, folder.path());
    ASSERT_GT(clip.size(), 32000);
    // 180 s of speech that ends mid-sentence, as a take cancelled while the user speaks does.
    QByteArray take;
    while (take.size() < 180 * 32000)
        take += clip;
    take.truncate(180 * 32000 - clip.size() / 2);
    take += clip.left(clip.size() / 2);

    std::shared_ptr<RecognitionSession> session = runTask(recognizer->startSession("en-US", {}));
    for (qsizetype offset = 0; offset < take.size(); offset += 3200)
        session->accept(take.mid(offset, 3200));
    // A live take's decoder has heard everything by the time the user cancels.
    ASSERT_TRUE(waitUntil([&] { return session->unprocessedAudio() == 0ms; }, 600s));

    std::atomic<int> turns = 0;
    QTimer loopTurns;
    QObject::connect(&loopTurns, &QTimer::timeout, [&] { ++turns; });
    loopTurns.start(0);
    // Waits for the decoder's turn, as the next dictation's worker does, and notes how often the
    // loop had turned by then.
    std::atomic<int> turnsWhenFree = -1;
    std::thread nextTake([&] {
        auto stream = recognizer->openStream();
        turnsWhenFree = turns.load();
    });
    session->cancelNow();
    session.reset();
    const bool freed = waitUntil([&] { return turnsWhenFree.load() >= 0; }, 120s);
    nextTake.join();
    ASSERT_TRUE(freed);
    // A loop that stood still while the utterance ended would have turned once or twice at most
    // between the join and the next take's turn.
    EXPECT_GT(turnsWhenFree.load(), 5) << "the event loop stood still while the utterance ended";
}

// A take started while an earlier one still ends its utterance (seconds for a long take just
// cancelled) does not wait for it: it is lent a decoder of its own, heard in the time its own
// audio needs, and the second decoder goes once both are done.
TEST_F(RealSpeech, ATakeStartedWhileAnotherStillEndsDoesNotWaitForIt) {
    if (auto tool = missingTool({"flite", "sox"}))
        GTEST_SKIP() << tool->toStdString() << " is not installed (scripts/install-deps)";
    const QString wav = folder.path() + "/short.wav";
    ASSERT_TRUE(
        runTool("flite", {"-voice", "kal", "-t", "please open the door and call my mother", "-o", wav}));
    const QByteArray clip = rawSamples(wav, folder.path());
    ASSERT_GT(clip.size(), 32000);
    recognizer->transcribe(clip); // the model is loaded and has heard a speaker, as after a first take

    // The earlier take: its decoder is still busy ending it.
    auto ending = recognizer->openStream();
    std::shared_ptr<RecognitionSession> session = runTask(recognizer->startSession("en-US", {}));
    auto results = session->results()->reader();
    session->accept(QByteArray(3200, '\0') + clip + QByteArray(6400, '\0'));
    bool heard = false;
    try {
        runTask(session->finalizeThroughEndOfInput(), 120s);
        heard = true;
    } catch (const std::exception&) {
    }
    ending.reset(); // the earlier take ends; a take that waited for it would go on now
    ASSERT_TRUE(heard) << "the take waited for the earlier one's decoder";
    std::string text;
    while (auto result = runTask(results.next()))
        text += result->text + " ";
    EXPECT_GE(wordsFound(text, {"open", "door", "call", "mother"}), 2) << text;
    session.reset();
    EXPECT_TRUE(waitUntil([&] { return recognizer->loadedDecoders() == 1; }, 60s));
}

TEST_F(RealSpeech, TheLocalRuntimeTranscribesADictation) {
    if (auto tool = missingTool({"flite", "sox"}))
        GTEST_SKIP() << tool->toStdString() << " is not installed (scripts/install-deps)";
    const QString wav = folder.path() + "/local.wav";
    ASSERT_TRUE(runTool("flite", {"-voice", "slt", "-t", "please open the door and call my mother", "-o", wav}));
    const QByteArray pcm = rawSamples(wav, folder.path());
    ASSERT_FALSE(pcm.isEmpty());

    // Found as the program finds it: beside the program in the build folder.
    const auto found = ParakeetRuntime::environmentBeside(TOLVANE_PROGRAM_FOLDER);
    ASSERT_TRUE(found) << "no runtime beside the program in " << TOLVANE_PROGRAM_FOLDER;
    // And in an installed layout: the program in bin/, its runtime in libexec/tolvane/.
    ASSERT_TRUE(QDir().mkpath(folder.path() + "/usr/bin") && QDir().mkpath(folder.path() + "/usr/libexec/tolvane"));
    ASSERT_TRUE(QFile::copy(found->interpreter, folder.path() + "/usr/libexec/tolvane/tolvane-speech-runtime"));
    const auto installed = ParakeetRuntime::environmentBeside(folder.path() + "/usr/bin");
    ASSERT_TRUE(installed);
    EXPECT_TRUE(installed->interpreter.endsWith("/usr/libexec/tolvane/tolvane-speech-runtime"));

    const ParakeetRuntime::Environment environment = *found;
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

// Silence, a room's noise and a key's click are no speech: the engine reports none (the empty
// transcript) rather than the word it would make of them; a short word still comes through.
// 16 kHz samples of a WAV file through sox `effects`.
QByteArray rawSamplesWith(const QString& wav, const QString& folder, const QStringList& effects) {
    const QString raw = folder + "/effects.raw";
    if (!runTool("sox", QStringList{wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t",
                                    "raw", raw} +
                            effects))
        return {};
    QFile file(raw);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A live take: the audio in 100 ms chunks, then the end of input; its final results joined.
std::string heardLive(PocketSphinxRecognizer& recognizer, const QByteArray& take) {
    std::shared_ptr<RecognitionSession> session = runTask(recognizer.startSession("en-US", {}));
    auto results = session->results()->reader();
    for (qsizetype offset = 0; offset < take.size(); offset += 3200)
        session->accept(take.mid(offset, 3200));
    runTask(session->finalizeThroughEndOfInput(), 300s);
    std::string text;
    while (auto result = runTask(results.next()))
        if (result->isFinal)
            text += (text.empty() ? "" : " ") + result->text;
    return text;
}

// A minute of speech without a pause, released once the decoder has caught up: it was cut into
// segments between words as it went, so the finish decodes the last one only, and the cuts
// neither end sentences nor lose words.
TEST_F(RealSpeech, AMinuteOfSpeechWithoutAPauseFinishes) {
    if (auto tool = missingTool({"flite", "sox"}))
        GTEST_SKIP() << tool->toStdString() << " is not installed (scripts/install-deps)";
    const QString wav = folder.path() + "/sentence.wav";
    ASSERT_TRUE(
        runTool("flite", {"-voice", "slt", "-t",
                          "the quick brown fox jumps over the lazy dog while the children play in the garden",
                          "-o", wav}));
    // Trimmed of its silence at both ends, so the sentences run on without a pause.
    const QByteArray clip =
        rawSamplesWith(wav, folder.path(),
                       {"silence", "1", "0.02", "1%", "reverse", "silence", "1", "0.02", "1%", "reverse"});
    ASSERT_GT(clip.size(), 32000);
    recognizer->transcribe(clip); // a decoder that has ended an utterance before, as after a first take
    QByteArray take;
    while (take.size() < 60 * 32000)
        take += clip;

    auto provider = std::make_shared<AppleSpeechProvider>(recognizer);
    runTask(provider->start({}, {}));
    for (qsizetype offset = 0; offset < take.size(); offset += 3200) {
        CapturedAudioFrame frame;
        frame.pcm16LittleEndian = take.mid(offset, 3200);
        frame.sampleCount = frame.pcm16LittleEndian.size() / 2;
        runTask(provider->send(frame));
    }
    ASSERT_TRUE(waitUntil([&] { return provider->decodingBacklog()->unprocessedAudio == 0ms; }, 300s));
    const auto atRelease = *provider->decodingBacklog();
    EXPECT_LE(atRelease.openUtterance, std::chrono::milliseconds(PocketSphinxStream::longestSegmentBytes / 32))
        << "the utterance was never cut";
    QElapsedTimer ending;
    ending.start();
    const std::string text = runTask(provider->finish(), 300s);
    std::cout << "decoding pace at release " << atRelease.pace.value_or(0) << ", the finish took "
              << ending.elapsed() << " ms\n";
    EXPECT_GE(wordsFound(text, {"quick", "brown", "fox", "lazy", "children", "garden"}), 4) << text;
    // One run of speech is one sentence, however it was cut.
    EXPECT_EQ(std::count(text.begin(), text.end(), '.') + std::count(text.begin(), text.end(), '?'), 1) << text;
    runTask(provider->close());
}

// The same take on a decoder just loaded and on one that has heard a take before is heard
// about as well. Quiet speech that ends without a pause is where a decoder that has not yet
// measured a speaker mishears most: heard once as it comes, this take loses three words ("big
// brown fox ... and children"). The texts need not match word for word: each take moves the
// decoder's cepstral means and noise estimate, so even warm takes of this very audio disagree
// on its soft opening now and then ("it brown fox" for "the quick brown fox"), by two words at
// most in sweeps of its level and lead-in.
TEST_F(RealSpeech, AFreshDecoderHearsATakeAsAWarmOneDoes) {
    if (auto tool = missingTool({"flite", "sox"}))
        GTEST_SKIP() << tool->toStdString() << " is not installed (scripts/install-deps)";
    const QString wav = folder.path() + "/quiet.wav";
    const std::string said = "the quick brown fox jumped over the lazy dog and the children played in the garden";
    ASSERT_TRUE(runTool("flite", {"-voice", "slt", "-t", QString::fromStdString(said), "-o", wav}));
    const QByteArray take = rawSamplesWith(wav, folder.path(),
                                           {"vol", "0.05", "silence", "1", "0.02", "0.1%", "reverse",
                                            "silence", "1", "0.02", "0.1%", "reverse", "pad", "0.3", "0"});
    ASSERT_GT(take.size(), 32000);
    const auto wordsMisheard = [&](const std::string& heard) {
        return std::lround(wordEditDistance(said, heard) * static_cast<double>(normalizedWords(said).size()));
    };
    const std::string fresh = heardLive(*recognizer, take);
    const std::string warm = heardLive(*recognizer, take);
    EXPECT_LE(wordsMisheard(fresh), 2) << "fresh: " << fresh << "\nwarm:  " << warm;
    EXPECT_LE(wordsMisheard(warm), 2) << "fresh: " << fresh << "\nwarm:  " << warm;
    EXPECT_GE(wordsFound(warm, {"quick", "brown", "fox", "lazy", "children", "garden"}), 4) << warm;
}

TEST_F(RealSpeech, PocketSphinxReportsNoSpeechForSoundsThatAreNotWords) {
    if (auto tool = missingTool({"flite", "sox"}))
        GTEST_SKIP() << tool->toStdString() << " is not installed (scripts/install-deps)";
    const QString out = folder.path() + "/sound.wav";
    const auto made = [&](const QStringList& soxArguments) {
        return runTool("sox", QStringList{"-n", "-r", "16000", "-c", "1", "-b", "16", out} + soxArguments)
                   ? rawSamples(out, folder.path())
                   : QByteArray();
    };
    const struct {
        const char* name;
        QStringList sox;
    } sounds[] = {
        {"silence", {"trim", "0", "1.5"}},
        {"room noise", {"synth", "2", "brownnoise", "vol", "0.02"}},
        {"a fan", {"synth", "2", "pinknoise", "vol", "0.05"}},
        {"a key's click", {"synth", "0.01", "whitenoise", "vol", "0.5", "pad", "0.4", "0.6"}},
    };
    for (const auto& sound : sounds) {
        const QByteArray samples = made(sound.sox);
        ASSERT_FALSE(samples.isEmpty()) << sound.name;
        EXPECT_EQ(recognizer->transcribe(samples), "") << sound.name;
    }
    const QString word = folder.path() + "/yes.wav";
    ASSERT_TRUE(runTool("flite", {"-voice", "kal", "-t", "yes", "-o", word}));
    EXPECT_FALSE(recognizer->transcribe(rawSamples(word, folder.path())).empty());
}

} // namespace
} // namespace tolvane
