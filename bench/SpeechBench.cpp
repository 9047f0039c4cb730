// Twenty minutes of 50 ms frames through the session buffer and the streaming session, beside
// a plain memcpy of the same 38.4 MB; and PocketSphinx's real-time factor on a 10-second flite
// clip through our own streaming layer (aim: under 0.25 on one core).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "support/EventLoop.h"

#include "model/ModelCatalog.h"
#include "platform/linux/PocketSphinxRecognizer.h"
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
#pragma GCC diagnostic ignored "-Wstringop-overread"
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

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
