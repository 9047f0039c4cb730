// Audio reads of any size: whole-sample alignment, the tap processor cutting frames, quietness,
// rebuilding recovery audio and the recogniser's input.
#include <cstddef>
#include <cstdint>

#include <QCoreApplication>

#include "base/Error.h"
#include "platform/AudioInputPort.h"
#include "speech/AppleSpeechProvider.h"
#include "speech/AudioTapProcessor.h"
#include "base/audio/SpeechPresence.h"
#include "speech/ParakeetRuntime.h"

namespace {
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "speech_audio_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}
// Named functions, not lambdas: GCC 12 gives two coroutine lambdas in an extern "C" function
// the same assembler name.
QCoro::Task<void> keepFrame(tolvane::CapturedAudioFrame) { co_return; }
QCoro::Task<void> keepError(std::exception_ptr) { co_return; }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    application();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::int64_t cadence = size ? static_cast<std::int64_t>(data[0]) - 20 : 0;

    auto buffer = std::make_shared<tolvane::AudioSessionBuffer>(tolvane::Uuid::random(), tolvane::Date{}, "fuzz");
    auto dispatcher = tolvane::OrderedAudioFrameDispatcher::make(
        buffer, keepFrame, keepError);
    tolvane::AudioTapProcessor tap;
    tap.attachDispatcher(dispatcher, tolvane::AudioTapProcessor::cadenceSamples(cadence));
    tolvane::Pcm16Aligner aligner;
    const qsizetype step = size > 1 ? (data[1] % 97) + 1 : 1;
    for (qsizetype offset = 0; offset < bytes.size(); offset += step)
        aligner.push(bytes.constData() + offset, std::min(step, bytes.size() - offset),
                     [&](const char* pcm, qsizetype n) { tap.process(pcm, n, tolvane::ContinuousInstant{}); });
    tap.detachDispatcher();
    dispatcher->stopAccepting();
    QCoreApplication::processEvents();

    {
        tolvane::SpeechPresence presence;
        presence.addBytes(std::span(data, size));
        (void)presence.holdsSpeech();
        (void)presence.trailingQuietMilliseconds();
        (void)presence.voicedMilliseconds();
    }
    try {
        (void)tolvane::CapturedAudioSession::restoreFromRecoveryAudio(tolvane::Uuid::random(), bytes, tolvane::Date{},
                                                                      "fuzz");
    } catch (const tolvane::Error&) {
        // Odd or empty recovery audio is refused with a clear error.
    }
    tolvane::CapturedAudioFrame frame;
    frame.pcm16LittleEndian = bytes;
    frame.sampleCount = size > 2 ? static_cast<std::int64_t>(data[2]) * 8 - 100 : 0;
    frame.channelCount = size > 3 ? data[3] % 3 : 1;
    try {
        (void)tolvane::AppleSpeechProvider::makeAnalyzerInput(frame);
    } catch (const tolvane::Error&) {
        // A frame that describes no audio is refused.
    }
    return 0;
}
