// Twenty minutes of 50 ms frames through the session buffer and the streaming session, beside
// a plain memcpy of the same 38.4 MB; PocketSphinx's real-time factor on a 10-second flite
// clip through our own streaming layer (aim: under 0.25 on one core); the on-device session's
// pace on 60 s and 180 s of speech, and release to final for a 60-second take (run both pinned
// to one core: taskset -c N); release to final of a live take beside a CPU hog.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "support/EventLoop.h"

#include "model/ModelCatalog.h"
#include "platform/linux/pocketsphinx/PocketSphinxRecognizer.h"
#include "speech/AppleSpeechProvider.h"
#include "speech/AudioSessionBuffer.h"
#include "speech/StreamingProviderSession.h"

using namespace tolvane;

namespace {

constexpr int framesInTwentyMinutes = 20 * 60 * 20;
constexpr qsizetype frameBytes = 1600; // 50 ms

// Twenty minutes of captured frames, each in bytes of its own as capture delivers them.
const std::vector<CapturedAudioFrame>& capturedFrames() {
    static const std::vector<CapturedAudioFrame> frames = [] {
        std::vector<CapturedAudioFrame> made(framesInTwentyMinutes);
        for (auto& f : made) {
            f.pcm16LittleEndian = QByteArray(frameBytes, '\x01');
            f.sampleCount = frameBytes / 2;
        }
        return made;
    }();
    return frames;
}

// The floor: copying the same frames' bytes into one fresh 38.4 MB block.
void BM_MemcpyTwentyMinutes(benchmark::State& state) {
    const auto& frames = capturedFrames();
    for (auto _ : state) {
        std::unique_ptr<char[]> target(new char[static_cast<std::size_t>(framesInTwentyMinutes) * frameBytes]);
        char* out = target.get();
// GCC 12 at -O3 takes constData() for QByteArray's shared empty byte and warns falsely
// (-Warray-bounds, -Wstringop-overread); every frame here holds 1600 bytes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
        for (const auto& f : frames) {
            std::memcpy(out, f.pcm16LittleEndian.constData(), frameBytes);
            out += frameBytes;
        }
#pragma GCC diagnostic pop
        benchmark::DoNotOptimize(target.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * framesInTwentyMinutes * frameBytes);
}
BENCHMARK(BM_MemcpyTwentyMinutes)->Unit(benchmark::kMillisecond);

void BM_BufferAppendAndPack(benchmark::State& state) {
    const auto& frames = capturedFrames();
    for (auto _ : state) {
        AudioSessionBuffer buffer(Uuid::random(), Date{}, "bench");
        for (const auto& f : frames)
            buffer.appendFrame(f);
        const QByteArray packed = buffer.snapshotSession().concatenatedPCM();
        benchmark::DoNotOptimize(packed.constData());
    }
    state.SetBytesProcessed(state.iterations() * framesInTwentyMinutes * frameBytes);
}
BENCHMARK(BM_BufferAppendAndPack)->Unit(benchmark::kMillisecond);

// Takes every frame and keeps nothing.
class DiscardingProvider final : public SpeechProvider {
public:
    const SpeechModelDescriptor& model() const override { return model_; }
    QCoro::Task<std::shared_ptr<AsyncStream<SpeechPartial>>> partialResults() override {
        auto stream = stream_;
        co_return stream;
    }
    QCoro::Task<ProviderAvailability> availability() override { co_return ProviderAvailability::available(); }
    QCoro::Task<void> start(DictationRequest, std::vector<std::string>) override { co_return; }
    QCoro::Task<void> send(CapturedAudioFrame frame) override {
        benchmark::DoNotOptimize(frame.pcm16LittleEndian.constData());
        co_return;
    }
    QCoro::Task<std::string> finish() override { co_return std::string("done"); }
    QCoro::Task<void> cancel() override { co_return; }
    QCoro::Task<void> close() override {
        stream_->finish();
        co_return;
    }

private:
    SpeechModelDescriptor model_ = *catalog::speechModel("deepgram.nova-3");
    std::shared_ptr<AsyncStream<SpeechPartial>> stream_ = AsyncStream<SpeechPartial>::make();
};

void BM_DrainThroughSession(benchmark::State& state) {
    const auto& frames = capturedFrames();
    for (auto _ : state) {
        auto session = StreamingProviderSession::make();
        session->makePartialStream();
        testing::runTask(session->attachProvider(std::make_shared<DiscardingProvider>(), {}, {}));
        for (const auto& f : frames)
            session->addFrame(f);
        benchmark::DoNotOptimize(testing::runTask(session->finish()));
        testing::runTask(session->close());
    }
    state.SetBytesProcessed(state.iterations() * framesInTwentyMinutes * frameBytes);
}
BENCHMARK(BM_DrainThroughSession)->Unit(benchmark::kMillisecond);

QByteArray fliteClip() {
    static QTemporaryDir folder;
    if (QStandardPaths::findExecutable("flite").isEmpty() || QStandardPaths::findExecutable("sox").isEmpty())
        return {};
    const QString wav = folder.path() + "/clip.wav", raw = folder.path() + "/clip.raw";
    const QString text = "the quick brown fox jumps over the lazy dog while the children play in the garden "
                         "and their parents talk about the weather and the price of bread in the old town";
    QProcess flite;
    flite.start("flite", {"-voice", "slt", "-t", text, "-o", wav});
    flite.waitForFinished(60000);
    QProcess sox; // cut or pad to exactly ten seconds
    sox.start("sox", {wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw, "pad", "0",
                      "10", "trim", "0", "10"});
    sox.waitForFinished(60000);
    QFile file(raw);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void BM_PocketSphinxRealTimeFactor(benchmark::State& state) {
    const QByteArray clip = fliteClip();
    PocketSphinxRecognizer recognizer;
    if (clip.size() != 320000 || recognizer.assetStatus("en-US") != RecognizerAssetStatus::installed) {
        state.SkipWithError("needs flite, sox and the PocketSphinx model (scripts/install-deps)");
        return;
    }
    recognizer.transcribe(clip); // loads the model and measures the speaker once, as a first dictation does
    double seconds = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        auto stream = recognizer.openStream();
        for (qsizetype offset = 0; offset < clip.size(); offset += frameBytes) {
            stream->process(clip.mid(offset, frameBytes));
            if (offset % (4 * frameBytes) == 0)
                benchmark::DoNotOptimize(stream->hypothesis()); // partials every 200 ms
        }
        benchmark::DoNotOptimize(stream->finish());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    state.counters["realTimeFactor"] = seconds / static_cast<double>(state.iterations()) / 10.0;
}
BENCHMARK(BM_PocketSphinxRealTimeFactor)->Unit(benchmark::kMillisecond)->Iterations(3);

// Several minutes of flite speech with a sentence's pause between sentences, cut to `seconds`.
QByteArray fliteSpeech(int seconds) {
    static QTemporaryDir folder;
    static QByteArray passage = [] {
        if (QStandardPaths::findExecutable("flite").isEmpty() || QStandardPaths::findExecutable("sox").isEmpty())
            return QByteArray();
        const QString wav = folder.path() + "/passage.wav", raw = folder.path() + "/passage.raw";
        const QString text =
            "Please send the contract to the legal team before the end of the week. "
            "The meeting on Thursday moves to the large room on the second floor. "
            "We shipped the new release last night and the early numbers look good. "
            "Remind me to call the bank about the loan and the missing payment. "
            "The children want to visit their grandmother in the spring. "
            "Our budget for the next quarter is lower than we hoped, so we must choose carefully. "
            "Tell the driver that the parcel goes to the back door of the old warehouse. "
            "I think the report needs one more chapter about the weather data. ";
        QProcess flite;
        flite.start("flite", {"-voice", "slt", "-t", text, "-o", wav});
        flite.waitForFinished(120000);
        QProcess sox;
        sox.start("sox", {wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw});
        sox.waitForFinished(120000);
        QFile file(raw);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    if (passage.size() < 32000)
        return {};
    QByteArray speech;
    while (speech.size() < seconds * 32000)
        speech += passage;
    speech.truncate(seconds * 32000);
    return speech;
}

// How fast the on-device session decodes speech handed to it at once, on whatever cores the
// process may use (pin it with taskset -c N for one core): seconds of work per second of speech.
void BM_OnDeviceDecodePace(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    const QByteArray speech = fliteSpeech(seconds);
    auto recognizer = std::make_shared<PocketSphinxRecognizer>();
    if (speech.isEmpty() || recognizer->assetStatus("en-US") != RecognizerAssetStatus::installed) {
        state.SkipWithError("needs flite, sox and the PocketSphinx model (scripts/install-deps)");
        return;
    }
    recognizer->transcribe(speech.left(10 * 32000)); // loads the model and measures the speaker once
    double decoding = 0;
    double finishing = 0;
    for (auto _ : state) {
        std::shared_ptr<RecognitionSession> session = testing::runTask(recognizer->startSession("en-US", {}));
        const auto started = std::chrono::steady_clock::now();
        for (qsizetype offset = 0; offset < speech.size(); offset += frameBytes)
            session->accept(speech.mid(offset, frameBytes));
        testing::waitUntil([&] { return session->unprocessedAudio().count() == 0; }, std::chrono::minutes(30));
        const auto heard = std::chrono::steady_clock::now();
        testing::runTask(session->finalizeThroughEndOfInput(), std::chrono::minutes(30));
        const auto ended = std::chrono::steady_clock::now();
        decoding += std::chrono::duration<double>(heard - started).count();
        finishing += std::chrono::duration<double>(ended - heard).count();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["realTimeFactor"] = (decoding + finishing) / runs / seconds;
    state.counters["endOfTakeMs"] = finishing / runs * 1000.0;
}
BENCHMARK(BM_OnDeviceDecodePace)->Arg(60)->Arg(180)->Unit(benchmark::kMillisecond)->Iterations(1);

// Release to final transcript of a 60-second take through the on-device provider. The decoder
// keeps pace with speech (the pace above is well under one), so by the release it has heard
// all but the last frames: the take is handed over, the decoder catches up, and the clock
// starts at the release, as in a live dictation.
void BM_OnDeviceReleaseToFinal(benchmark::State& state) {
    const QByteArray speech = fliteSpeech(60);
    auto recognizer = std::make_shared<PocketSphinxRecognizer>();
    if (speech.isEmpty() || recognizer->assetStatus("en-US") != RecognizerAssetStatus::installed) {
        state.SkipWithError("needs flite, sox and the PocketSphinx model (scripts/install-deps)");
        return;
    }
    recognizer->transcribe(speech.left(10 * 32000));
    double total = 0;
    std::size_t words = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto provider = std::make_shared<AppleSpeechProvider>(recognizer);
        testing::runTask(provider->start({}, {}));
        const qsizetype lastFrame = speech.size() - frameBytes;
        for (qsizetype offset = 0; offset < lastFrame; offset += frameBytes) {
            CapturedAudioFrame frame;
            frame.pcm16LittleEndian = speech.mid(offset, frameBytes);
            frame.sampleCount = frame.pcm16LittleEndian.size() / 2;
            testing::runTask(provider->send(frame));
        }
        // Live, the decoder has caught up by the release: give it the time it would have had,
        // with the event loop turning as it does while the user speaks.
        const auto caughtUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        testing::waitUntil([&] { return std::chrono::steady_clock::now() >= caughtUp; }, std::chrono::seconds(90));
        CapturedAudioFrame last;
        last.pcm16LittleEndian = speech.right(frameBytes);
        last.sampleCount = frameBytes / 2;
        state.ResumeTiming();
        const auto released = std::chrono::steady_clock::now();
        testing::runTask(provider->send(last));
        std::string text;
        try {
            text = testing::runTask(provider->finish(), std::chrono::minutes(5));
        } catch (const std::exception& error) {
            state.SkipWithError(error.what()); // a take cut short is the figure's failure
        }
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - released).count();
        words = static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ') + 1);
        state.PauseTiming();
        testing::runTask(provider->close());
        state.ResumeTiming();
    }
    state.counters["releaseToFinalMs"] = total / static_cast<double>(state.iterations());
    state.counters["words"] = static_cast<double>(words);
}
BENCHMARK(BM_OnDeviceReleaseToFinal)->Unit(benchmark::kMillisecond)->Iterations(1);

// Release to final transcript of an 8-second take spoken live into the on-device provider
// while `range(0)` threads per core spin beside it, as compiler builds do: the finish deadline
// follows the decoder's pace, so a loaded machine makes the take slower, not cut short
// (counter cutShort is 1 when it was).
void BM_OnDeviceFinishUnderCpuHog(benchmark::State& state) {
    const QByteArray speech = fliteSpeech(8);
    auto recognizer = std::make_shared<PocketSphinxRecognizer>();
    if (speech.isEmpty() || recognizer->assetStatus("en-US") != RecognizerAssetStatus::installed) {
        state.SkipWithError("needs flite, sox and the PocketSphinx model (scripts/install-deps)");
        return;
    }
    recognizer->transcribe(speech); // loads the model and measures the speaker once
    const unsigned hogs =
        static_cast<unsigned>(state.range(0)) * std::max(1u, std::thread::hardware_concurrency());
    std::atomic<bool> spinning{true};
    std::vector<std::thread> hogThreads;
    for (unsigned i = 0; i < hogs; ++i)
        hogThreads.emplace_back([&spinning] {
            volatile std::uint64_t sink = 0;
            while (spinning.load(std::memory_order_relaxed))
                sink = sink + 1;
        });
    double total = 0;
    double cutShort = 0;
    double pace = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto provider = std::make_shared<AppleSpeechProvider>(recognizer);
        testing::runTask(provider->start({}, {}));
        // Spoken live: one 50 ms frame each 50 ms, the event loop turning meanwhile.
        auto due = std::chrono::steady_clock::now();
        for (qsizetype offset = 0; offset < speech.size(); offset += frameBytes) {
            CapturedAudioFrame frame;
            frame.pcm16LittleEndian = speech.mid(offset, frameBytes);
            frame.sampleCount = frame.pcm16LittleEndian.size() / 2;
            testing::runTask(provider->send(frame));
            due += std::chrono::milliseconds(50);
            testing::waitUntil([&] { return std::chrono::steady_clock::now() >= due; },
                               std::chrono::seconds(5));
        }
        state.ResumeTiming();
        const auto released = std::chrono::steady_clock::now();
        try {
            benchmark::DoNotOptimize(testing::runTask(provider->finish(), std::chrono::minutes(5)));
        } catch (const std::exception&) {
            cutShort += 1; // the audio would be kept for recovery; the figure shows it happened
        }
        total +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - released).count();
        state.PauseTiming();
        if (const auto backlog = provider->decodingBacklog(); backlog && backlog->pace)
            pace = *backlog->pace;
        testing::runTask(provider->close());
        state.ResumeTiming();
    }
    spinning = false;
    for (auto& thread : hogThreads)
        thread.join();
    const double runs = static_cast<double>(state.iterations());
    state.counters["releaseToFinalMs"] = total / runs;
    state.counters["cutShort"] = cutShort / runs;
    state.counters["decodePace"] = pace;
}
BENCHMARK(BM_OnDeviceFinishUnderCpuHog)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
