// The Whisper runtime for real: the Python environment scripts/install-deps makes, the tiny.en
// model its package holds, a clip of read speech from Debian's pocketsphinx-testdata, and long
// takes of office sentences spoken by flite and espeak-ng.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "support/EventLoop.h"
#include "support/ExternalTools.h"
#include "support/HeardSpeech.h"

#include "base/Error.h"
#include "base/Log.h"
#include "base/audio/SpeechPresence.h"
#include "base/async/Cancellation.h"
#include "base/async/Sleep.h"
#include "model/WordErrorRate.h"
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

// At least `seconds` of speech: the office sentences in turn, spoken by flite and espeak-ng by
// turns, each followed by a pause of 0.3 to 0.9 s, as 16 kHz samples. Empty when a tool failed.
QByteArray speechOf(double seconds, const QString& folder) {
    QFile corpus(TOLVANE_SPEECH_CORPUS);
    if (!corpus.open(QIODevice::ReadOnly))
        return {};
    QStringList sentences;
    for (const QByteArray& line : corpus.readAll().split('\n'))
        if (!line.trimmed().isEmpty() && !line.startsWith('#'))
            sentences << QString::fromUtf8(line.trimmed());
    QByteArray pcm;
    for (int i = 0; pcm.size() < seconds * 32000; ++i) {
        const QString wav = folder + "/sentence.wav", raw = folder + "/sentence.raw";
        const QString& sentence = sentences[i % sentences.size()];
        const bool spoken = i % 2 == 0 ? testing::runTool("flite", {"-t", sentence, "-o", wav})
                                       : testing::runTool("espeak-ng", {"-w", wav, sentence});
        if (!spoken || !testing::runTool("sox", {wav, "-r", "16000", "-c", "1", "-b", "16", "-e",
                                                 "signed-integer", "-t", "raw", raw}))
            return {};
        QFile file(raw);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        pcm += file.readAll();
        pcm += QByteArray(2 * (4800 + 4800 * (i % 3)), '\0');
    }
    return pcm;
}

// What the runtime script itself makes of a WAV file cut in pieces of `pieceSeconds`.
std::string decodedInPieces(const ParakeetRuntime::Environment& environment, const QByteArray& pcm,
                            const QString& folder, double pieceSeconds) {
    const QString raw = folder + "/take.raw", wav = folder + "/take.wav";
    QFile file(raw);
    if (!file.open(QIODevice::WriteOnly) || file.write(pcm) != pcm.size())
        return {};
    file.close();
    if (!testing::runTool("sox", {"-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw, wav}))
        return {};
    QProcess decode;
    decode.start(environment.interpreter, ParakeetRuntime::whisperArguments(environment.bridge)
                                              << "--transcribe" << wav << "--piece-seconds"
                                              << QString::number(pieceSeconds));
    if (!decode.waitForFinished(600000) || decode.exitCode() != 0)
        return {};
    const QByteArray line = decode.readAllStandardOutput().trimmed(); // seconds, a tab, the text
    return line.mid(line.indexOf('\t') + 1).toStdString();
}

// A take through the provider as the program drives it: 50 ms frames, at the pace they were
// spoken or as fast as the runtime takes them, then the release.
QCoro::Task<std::string> dictate(std::shared_ptr<ParakeetSpeechProvider> provider, QByteArray pcm, bool paced) {
    DictationRequest request;
    std::vector<std::string> keyterms;
    QCoro::Task<void> starting = provider->start(std::move(request), std::move(keyterms));
    co_await std::move(starting);
    const auto began = std::chrono::steady_clock::now();
    for (qsizetype offset = 0; offset < pcm.size(); offset += 1600) {
        if (paced) // the microphone's pace, not a wait for a result
            co_await sleepFor(began + std::chrono::milliseconds(offset / 32) - std::chrono::steady_clock::now());
        CapturedAudioFrame frame;
        frame.pcm16LittleEndian = pcm.mid(offset, 1600);
        frame.sampleCount = frame.pcm16LittleEndian.size() / 2;
        co_await provider->send(frame);
    }
    co_return co_await provider->finish();
}

std::string failureOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& error) {
        return userMessageOf(error);
    }
    return "(no error)";
}

// The reason this processor cannot take the instruction set the engine is forced to by hand
// (CT2_FORCE_CPU_ISA, for the suite's runs on another road), if it cannot.
std::optional<std::string> forcedInstructionSetMissing() {
    const QString forced = qEnvironmentVariable("CT2_FORCE_CPU_ISA").toUpper();
    static const std::map<QString, QString> flags{{"AVX", "avx"}, {"AVX2", "avx2"}, {"AVX512", "avx512f"}};
    const auto flag = flags.find(forced);
    if (flag == flags.end())
        return std::nullopt;
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (!cpuinfo.open(QIODevice::ReadOnly))
        return "CT2_FORCE_CPU_ISA is " + forced.toStdString() + ", and /proc/cpuinfo cannot be read";
    for (const QByteArray& line : cpuinfo.readAll().split('\n'))
        if (line.startsWith("flags") && QString::fromLatin1(line).split(' ').contains(flag->second))
            return std::nullopt;
    return "CT2_FORCE_CPU_ISA is " + forced.toStdString() + ", which this processor does not have";
}

struct WhisperRuntime : ::testing::Test {
    std::optional<ParakeetRuntime::Environment> environment =
        ParakeetRuntime::whisperEnvironmentBeside(TOLVANE_PROGRAM_FOLDER, ParakeetRuntime::whisperFolder());

    void SetUp() override {
        if (!environment)
            GTEST_SKIP() << "The Whisper runtime's environment is not in "
                         << ParakeetRuntime::whisperFolder().toStdString() << " (scripts/install-deps)";
        if (const auto missing = forcedInstructionSetMissing())
            GTEST_SKIP() << *missing;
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
    EXPECT_TRUE(testing::heardWithinBound("He might even have been made amiable himself.",
                                          runTask(provider.finish(), 120s)));
    // Its reports measured the finish: all of the take decoded, none of it owed.
    const auto backlog = provider.decodingBacklog();
    ASSERT_TRUE(backlog);
    EXPECT_EQ(backlog->unprocessedAudio, 0ms);
    EXPECT_GE(backlog->decodedAudio, std::chrono::milliseconds(pcm.size() / 32));
}

// No decode spans more than one of Whisper's 30 s windows: long takes, heard live or replayed at
// once (as recovery does), keep the words of the same audio decoded in 20 s pieces.
TEST_F(WhisperRuntime, LongTakesKeepTheirWordsLiveAndReplayed) {
    if (auto tool = testing::missingTool({"flite", "espeak-ng", "sox"}))
        GTEST_SKIP() << tool->toStdString() << " is not installed (scripts/install-deps)";
    QTemporaryDir folder;
    const auto& model = *catalog::speechModel("local.parakeet-mlx-0.6b-v2");
    struct Take {
        double seconds;
        QByteArray pcm;
        std::size_t referenceWords = 0;
    };
    std::vector<Take> takes{{60, {}}, {90, {}}, {150, {}}};
    for (auto& take : takes) {
        take.pcm = speechOf(take.seconds, folder.path());
        ASSERT_FALSE(take.pcm.isEmpty());
        const std::string reference = decodedInPieces(*environment, take.pcm, folder.path(), 20);
        take.referenceWords = normalizedWords(reference).size();
        ASSERT_GT(take.referenceWords, take.seconds); // flite and espeak-ng speak 2 to 3 words a second
    }
    // Every take on its own runtime, all at once: the live ones take as long as their speech.
    std::vector<std::shared_ptr<ParakeetSpeechProvider>> providers;
    std::vector<QCoro::Task<std::string>> running;
    for (const bool paced : {true, false})
        for (const auto& take : takes) {
            auto runtime = std::make_shared<ParakeetRuntime>([this] { return environment; });
            runTask(runtime->prepare(ParakeetRuntime::whisperModel), 300s);
            providers.push_back(std::make_shared<ParakeetSpeechProvider>(model, runtime));
            running.push_back(dictate(providers.back(), take.pcm, paced));
        }
    for (std::size_t i = 0; i < running.size(); ++i) {
        const Take& take = takes[i % takes.size()];
        const std::string text = runTask(std::move(running[i]), 900s);
        const bool live = i < takes.size();
        // Live or replayed, a take is cut at its pauses and keeps nine words in ten (here it
        // keeps 99 to 100 %; a decode spanning windows kept 2 %).
        constexpr std::size_t percent = 90;
        const std::size_t words = normalizedWords(text).size();
        std::cout << take.seconds << " s " << (live ? "live" : "replayed") << ": " << words << " words of "
                  << take.referenceWords << "\n";
        EXPECT_GE(words * 100, take.referenceWords * percent)
            << take.seconds << " s " << (live ? "live" : "replayed") << ": " << text;
    }
}

// However long the speech or the pause after it, the runtime never hands Whisper more than its
// window: live, at the finish and in recovery a take is cut the same way.
TEST_F(WhisperRuntime, NoPieceIsLongerThanWhispersWindow) {
    const char* script = R"(
import importlib.util, json, sys
import numpy as np
spec = importlib.util.spec_from_file_location("runtime", sys.argv[1])
runtime = importlib.util.module_from_spec(spec)
spec.loader.exec_module(runtime)
runtime.MEASURE = runtime.SpeechMeasure(json.loads(sys.argv[2]))
cut = runtime.pieces
noise = np.random.default_rng(3)
for speech, pause in [(23.5, 16.5), (23, 37), (45, 0), (10, 50), (26, 1.5)]:
    audio = np.concatenate([noise.normal(0, 0.2, int(speech * 16000)), np.zeros(int(pause * 16000))])
    lengths = [len(piece) for piece in cut(audio.astype(np.float32))]
    print(speech, pause, sum(lengths) == len(audio), max(lengths) / 16000)
)";
    QProcess child;
    // Handed the figures the program hands the runtime it starts.
    child.start(environment->interpreter, {"-I", "-c", script, environment->bridge,
                                           QString::fromStdString(SpeechPresence::commandLineArgument())});
    ASSERT_TRUE(child.waitForFinished(120000)) << child.readAllStandardError().toStdString();
    const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 5) << child.readAllStandardError().toStdString();
    for (const QByteArray& line : lines) {
        const QList<QByteArray> row = line.split(' '); // speech, pause, all kept, longest piece
        EXPECT_EQ(row.value(2), "True") << line.toStdString();
        EXPECT_LE(row.value(3).toDouble(), 29.0) << line.toStdString();
    }
}

// A take the kept decode heard to its end, and past it into the quiet the key was still held on,
// is final at release with that decode's text: the quiet after it is not decoded again.
TEST_F(WhisperRuntime, AReleaseAfterQuietKeepsTheDecodeThatHeardTheSpeech) {
    const QByteArray pcm = samplesOf(clip);
    if (pcm.isEmpty())
        GTEST_SKIP() << "pocketsphinx-testdata is not installed (scripts/install-deps)";
    QProcess child;
    child.start(environment->interpreter, ParakeetRuntime::whisperArguments(environment->bridge));
    ASSERT_TRUE(child.waitForStarted());
    std::vector<runtime::Event> events;
    runtime::LineSplitter lines;
    // Reads events until one matches; false when the runtime ends or falls silent for minutes.
    const auto awaitEvent = [&](const std::function<bool(const runtime::Event&)>& wanted) {
        for (std::size_t seen = 0;;) {
            for (; seen < events.size(); ++seen)
                if (wanted(events[seen]))
                    return true;
            if (!child.waitForReadyRead(300000))
                return false;
            lines.push(child.readAllStandardOutput(), [&](QByteArray line) {
                if (auto event = runtime::decodeEvent(line.toStdString()))
                    events.push_back(*event);
            });
        }
    };
    const auto send = [&](std::string name, const std::function<void(runtime::Command&)>& fill = {}) {
        runtime::Command command;
        command.command = std::move(name);
        if (fill)
            fill(command);
        child.write(runtime::encodeLine(command));
    };
    const auto sendAudio = [&](const QByteArray& samples) {
        for (qsizetype offset = 0; offset < samples.size(); offset += 1600)
            send("audio", [&](auto& c) { c.pcm16 = samples.mid(offset, 1600).toBase64().toStdString(); });
    };
    send("load", [](auto& c) { c.repository = ParakeetRuntime::whisperModel; });
    ASSERT_TRUE(awaitEvent([](const auto& e) { return e.event == "ready"; })) << child.readAllStandardError().toStdString();
    send("start", [](auto& c) {
        c.sessionID = "s";
        c.processingChunkSamples = 1600;
    });

    // The sentence and a second of quiet, heard whole while the key is still held: the partial
    // text has every word.
    const std::string sentence = "He might even have been made amiable himself.";
    const QByteArray quietSecond(32000, '\0');
    sendAudio(pcm + quietSecond);
    // It says what it heard: past the sentence, so the program may write it at the release. A
    // slow machine may first decode the words a moment before their end (the recording's last
    // samples are quiet); the same words heard further are sent again.
    const auto heardPast = [&](const auto& e) {
        return e.event == "partial" && e.text && testing::heardWithinBound(sentence, *e.text) &&
               e.decodedSampleCount.value_or(0) > static_cast<std::int64_t>(pcm.size() / 2);
    };
    ASSERT_TRUE(awaitEvent(heardPast));
    const std::size_t heardAt = events.size();
    const std::int64_t heldSamples = (pcm.size() + quietSecond.size()) / 2;
    // Another second of quiet, then the release.
    sendAudio(quietSecond);
    send("flush", [](auto& c) { c.reason = "release"; });
    send("finalize");
    ASSERT_TRUE(awaitEvent([](const auto& e) { return e.event == "final"; }));
    const auto final = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.event == "final"; });
    // The words of a decode that heard the speech, whatever words this processor's arithmetic
    // makes of it.
    EXPECT_TRUE(std::any_of(events.begin(), final,
                            [&](const auto& e) { return heardPast(e) && e.text == final->text; }))
        << final->text.value_or("");
    // The finish decoded nothing: the quiet the key was held on is the decode's, which heard the
    // speech to its end, and its account leaves nothing of the take owed once the final is in.
    EXPECT_EQ(final->tailSampleCount, 0);
    const auto account = std::find_if(std::make_reverse_iterator(final), events.rend(),
                                      [](const auto& e) { return e.event == "progress"; });
    ASSERT_NE(account, events.rend());
    EXPECT_EQ(account->decodedSampleCount, heldSamples + static_cast<std::int64_t>(quietSecond.size() / 2));
    // Nor did a decode go into the quiet added before the release: once the speech was heard,
    // what the decodes went through grew by no more than an earlier stretch still ending (at
    // most the sentence), where one that heard the quiet would have gone through all of it.
    const auto afterHeard = events.begin() + static_cast<std::ptrdiff_t>(heardAt);
    const auto heard = std::find_if(std::make_reverse_iterator(afterHeard), events.rend(),
                                    [](const auto& e) { return e.event == "progress"; });
    ASSERT_NE(heard, events.rend());
    const auto workSince = [&](const runtime::Event& e) {
        return e.workSampleCount.value_or(0) - heard->workSampleCount.value_or(0);
    };
    for (auto event = afterHeard; event != account.base() - 1; ++event)
        EXPECT_FALSE(event->event == "progress" && workSince(*event) > static_cast<std::int64_t>(pcm.size() / 2))
            << "the quiet at the release was decoded";
    child.closeWriteChannel();
    EXPECT_TRUE(child.waitForFinished(60000));
}

// While the key is held, the decode that hears the speech's end begins in the first quiet after
// it, beside a decode of an earlier stretch still under way rather than after it, and a release
// in that quiet keeps it as the final without waiting for the earlier one. Never more than two
// at once: once speech came after the end's decode too, a quiet starts no third, and a release
// in mid-word gets the decode of the whole take. The model is a stand-in whose decodes end when
// the script lets them, so that which decode runs when is the runtime's choice alone.
TEST_F(WhisperRuntime, TheEndsDecodeBeginsAtTheFirstQuietAndAnEarlierOneIsNotWaitedFor) {
    const char* script = R"(
import base64, importlib.util, json, sys, threading
import numpy as np
spec = importlib.util.spec_from_file_location("runtime", sys.argv[1])
runtime = importlib.util.module_from_spec(spec)
spec.loader.exec_module(runtime)
runtime.MEASURE = runtime.SpeechMeasure(json.loads(sys.argv[2]))
lock = threading.Condition()
decodes, events = [], []

class Model:
    def text(self, audio):
        go = threading.Event()
        with lock:
            decodes.append((round(len(audio) / 16000, 2), go))
            lock.notify_all()
        go.wait(120)
        return f"heard {len(audio)}"

def emit(event):
    with lock:
        events.append(event)
        lock.notify_all()

def until(what):
    with lock:
        if not lock.wait_for(what, 120):
            print(json.dumps({"timedOut": [seconds for seconds, _ in decodes]}), flush=True)
            sys.exit(1)

noise = np.random.default_rng(5)
def say(seconds, level):
    pcm = (noise.normal(0, level, int(seconds * 16000)) * 32767).astype("<i2").tobytes()
    for at in range(0, len(pcm), 1600):
        rt.audio(base64.b64encode(pcm[at : at + 1600]).decode())

rt = runtime.Runtime(emit)
rt.recognizer = Model()
for mid_word in (False, True):
    with lock:
        decodes.clear()
    rt.start({"session_id": str(mid_word)})
    say(0.5, 0.001)
    say(1.0, 0.2)
    until(lambda: len(decodes) == 1)
    say(0.5, 0.2)
    say(0.2, 0.001)
    until(lambda: len(decodes) == 2)
    if mid_word:
        say(0.5, 0.2)
        say(0.3, 0.001)
        say(0.3, 0.2)
    else:
        say(0.15, 0.001)
    early = len(decodes)
    rt.flush("release")
    threading.Thread(target=rt.finalize, daemon=True).start()
    until(lambda: len(decodes) == 3 if mid_word else rt.session.finalizing)
    decodes[-1][1].set()
    until(lambda: any(e["event"] == "final" and e["session_id"] == str(mid_word) for e in events))
    final = next(e["text"] for e in events if e["event"] == "final" and e["session_id"] == str(mid_word))
    print(json.dumps({"early": early, "decodes": [seconds for seconds, _ in decodes], "final": final}), flush=True)
    for _, go in decodes:
        go.set()
    with rt.lock:
        rt.lock.wait_for(lambda: not rt.under_way, 120)
)";
    QProcess child;
    child.start(environment->interpreter, {"-I", "-c", script, environment->bridge,
                                           QString::fromStdString(SpeechPresence::commandLineArgument())});
    ASSERT_TRUE(child.waitForFinished(300000)) << child.readAllStandardError().toStdString();
    const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString() << child.readAllStandardError().toStdString();
    // Released in the quiet: the partial begun in the speech, then the end's decode beside it,
    // cut 0.15 to 0.2 s into the quiet; the final is its text, given while the other still runs.
    const QJsonObject paused = QJsonDocument::fromJson(lines[0]).object();
    const QJsonArray pausedDecodes = paused["decodes"].toArray();
    EXPECT_EQ(paused["early"].toInt(), 2) << lines[0].toStdString();
    ASSERT_EQ(pausedDecodes.size(), 2) << lines[0].toStdString();
    EXPECT_DOUBLE_EQ(pausedDecodes[0].toDouble(), 1.5) << lines[0].toStdString();
    EXPECT_GE(pausedDecodes[1].toDouble(), 2.15) << lines[0].toStdString();
    EXPECT_LE(pausedDecodes[1].toDouble(), 2.2) << lines[0].toStdString();
    EXPECT_EQ(paused["final"].toString(),
              QString("heard %1").arg(qRound(pausedDecodes[1].toDouble() * 16000)))
        << lines[0].toStdString();
    // Released in mid-word after speech came back: no third decode while the key was held, and
    // the final is the decode of all 3.3 s.
    const QJsonObject cut = QJsonDocument::fromJson(lines[1]).object();
    EXPECT_EQ(cut["early"].toInt(), 2) << lines[1].toStdString();
    ASSERT_EQ(cut["decodes"].toArray().size(), 3) << lines[1].toStdString();
    EXPECT_DOUBLE_EQ(cut["decodes"].toArray()[2].toDouble(), 3.3) << lines[1].toStdString();
    EXPECT_EQ(cut["final"].toString(), "heard 52800") << lines[1].toStdString();
}

// Every bad line gets an "error" event naming what was wrong, and the runtime reads on.
TEST_F(WhisperRuntime, AnswersEveryBadCommandWithAnError) {
    QProcess child;
    child.start(environment->interpreter, ParakeetRuntime::whisperArguments(environment->bridge));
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
        {QByteArray(100000, '['), "Unreadable command"},
        {R"({"command":"audio","pcm16":")" + QByteArray(1 << 18, 'A') + R"("})", "Command too long"},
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
                  " (scripts/install-deps installs it), so Whisper is unavailable and PocketSphinx serves on-device speech");
    qunsetenv("TOLVANE_WHISPER_RUNTIME");
}

// Whoever may change the environment's folders may run code as the user: such an environment
// is not used, and the sentence saying why is what the user and the log read.
TEST(WhisperEnvironment, OneOthersCanChangeIsRefusedWithASentence) {
    QTemporaryDir folder;
    const QString bin = folder.path() + "/bin";
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_TRUE(QFile::link("/usr/bin/python3", bin + "/python3"));
    ASSERT_TRUE(QFile::setPermissions(bin, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadGroup | QFile::ExeGroup));
    EXPECT_EQ(ParakeetRuntime::untrustedReason(folder.path()), "");
    EXPECT_TRUE(ParakeetRuntime::whisperEnvironmentBeside(TOLVANE_PROGRAM_FOLDER, folder.path()));

    ASSERT_TRUE(QFile::setPermissions(bin, QFile::permissions(bin) | QFile::WriteGroup));
    const std::string refused = "Whisper is not used: " + bin.toStdString() +
                                " can be changed by other users, who could change the code it runs.";
    EXPECT_EQ(ParakeetRuntime::untrustedReason(folder.path()), refused);
    EXPECT_FALSE(ParakeetRuntime::whisperEnvironmentBeside(TOLVANE_PROGRAM_FOLDER, folder.path()));
    qputenv("TOLVANE_WHISPER_RUNTIME", folder.path().toUtf8());
    EXPECT_EQ(ParakeetRuntime::whisperUnavailableReason(TOLVANE_PROGRAM_FOLDER), refused);
    qunsetenv("TOLVANE_WHISPER_RUNTIME");
    ASSERT_TRUE(QFile::setPermissions(bin, QFile::permissions(bin) & ~QFile::WriteGroup));

    if (::getuid() != 0)
        return; // only root can hand the folder to someone else
    ASSERT_EQ(::chown(QFile::encodeName(bin).constData(), 65534, 65534), 0);
    EXPECT_EQ(ParakeetRuntime::untrustedReason(folder.path()),
              "Whisper is not used: " + bin.toStdString() + " belongs to another user, who could change the code it runs.");
}

// An environment without faster-whisper ends the child before it boots; the take learns why.
TEST(WhisperEnvironment, ABrokenOneFailsThePreparationWithTheReason) {
    QTemporaryDir folder;
    ASSERT_TRUE(QFile::link("/usr/bin/python3", folder.path() + "/python3"));
    ParakeetRuntime::Environment environment{folder.path() + "/python3",
                                             QString(TOLVANE_PROGRAM_FOLDER) + "/tolvane-whisper-runtime.py"};
    ParakeetRuntime runtime([environment] { return environment; });
    LogCapture capture;
    const std::string failure = failureOf([&] { runTask(runtime.prepare(ParakeetRuntime::whisperModel), 30s); });
    EXPECT_EQ(failure, "Whisper reported an error: It stopped with status 1; the details are in the log.");
    std::string logged;
    for (const auto& record : capture.records())
        logged += record.message + "\n";
    EXPECT_NE(logged.find("No module named"), std::string::npos) << logged;
}

} // namespace
} // namespace tolvane
