#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArray>

#include <qcoro/qcorotask.h>

#include "base/async/AsyncStream.h"

namespace tolvane {

// Whether the recogniser's language assets for a locale are on this machine.
enum class RecognizerAssetStatus { unsupported, supported, downloading, installed };

// One result of a streaming analysis: the text of the current segment, and whether the
// recogniser will not revise it any more.
struct RecognizerResult {
    std::string text;
    bool isFinal = false;
};

// One streaming analysis. Audio is accepted without waiting for the decoder; results arrive
// on the stream, which ends normally after the last result or with the recogniser's error.
class RecognitionSession {
public:
    virtual ~RecognitionSession() = default;

    // 16 kHz mono signed 16-bit little-endian samples, in order. Any thread.
    virtual void accept(QByteArray pcm16) = 0;
    virtual std::shared_ptr<AsyncStream<RecognizerResult>> results() = 0;
    // Ends the input and completes once every accepted sample has been decoded and the last
    // result published. Never fails.
    virtual QCoro::Task<void> finalizeThroughEndOfInput() = 0;
    // Stops decoding at once; the result stream ends normally. Never fails. The recogniser
    // ends its work on its own thread; neither this nor the session's destruction waits for it.
    virtual void cancelNow() = 0;
    // How much accepted audio the decoder has not reached yet: what a caller that fed audio
    // faster than real time must still allow for. Any thread.
    virtual std::chrono::milliseconds unprocessedAudio() const { return {}; }
    // All the audio decoded so far: it moves while the decoder works. Any thread.
    virtual std::chrono::milliseconds decodedAudio() const { return {}; }
    // Seconds the decoder has lately spent per second of audio on this machine, load
    // included; absent until measured. Any thread.
    virtual std::optional<double> measuredPace() const { return std::nullopt; }
    // The decoded audio since the last pause, whose utterance the end of input still has to
    // end, and the audio the decoder hears once more then. Any thread.
    virtual std::chrono::milliseconds openUtterance() const { return {}; }
    virtual std::chrono::milliseconds decodedAgainAtEnd() const { return {}; }
};

// A speech recogniser that runs on this machine: the on-device transcriber's engine.
class OnDeviceRecognizer {
public:
    virtual ~OnDeviceRecognizer() = default;

    virtual bool isAvailable() = 0;
    // The recogniser's own identifier of the locale equivalent to `locale` ("en-US"), if any.
    virtual std::optional<std::string> supportedLocale(std::string_view locale) = 0;
    virtual RecognizerAssetStatus assetStatus(const std::string& locale) = 0;
    // Installs the locale's assets; throws an Error with a sentence the user can act on.
    virtual QCoro::Task<void> installAssets(std::string locale) = 0;
    virtual std::vector<std::string> reservedLocales() = 0;
    // Keeps the locale's assets from being reclaimed; failures are not reported.
    virtual void reserve(const std::string& locale) = 0;
    // Loads what a session needs once, so the first dictation does not pay for it. Never throws.
    virtual QCoro::Task<bool> prepare(std::string locale) = 0;
    // Starts an analysis; throws when the recogniser cannot prepare one. The recogniser takes
    // up to 100 contextual strings and may ignore them.
    virtual QCoro::Task<std::unique_ptr<RecognitionSession>>
    startSession(std::string locale, std::vector<std::string> contextualStrings) = 0;
};

} // namespace tolvane
