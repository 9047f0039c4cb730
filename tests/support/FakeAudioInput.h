#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/AudioInputPort.h"

namespace tolvane::testing {

// A microphone whose reads the test scripts; reads are delivered on the test's thread.
class FakeAudioInput final : public AudioInputPort {
public:
    bool hasInput = true;
    // The input exists but its stream does not open (the device went away meanwhile).
    bool refuseStart = false;
    // Whether a stream was ever opened: a microphone indicator would have shown.
    bool everOpened = false;
    std::optional<std::string> inputName = "Fake microphone";

    Capability probe() override { return hasInput ? Capability::yes() : Capability::no("No microphone was found."); }
    std::optional<std::string> defaultInputName() override { return inputName; }
    bool start(ReadHandler onRead, ErrorHandler onError) override {
        if (!hasInput || refuseStart)
            return false;
        onRead_ = std::move(onRead);
        onError_ = std::move(onError);
        running_ = true;
        everOpened = true;
        return true;
    }
    bool isRunning() const override { return running_; }
    void stop() override { running_ = false; }

    // One read of `samples` samples, each equal to `value`.
    void read(qsizetype samples, ContinuousInstant at, std::int16_t value = 1) {
        QByteArray pcm(samples * 2, '\0');
        for (qsizetype i = 0; i < samples; ++i) {
            pcm[2 * i] = static_cast<char>(value & 0xff);
            pcm[2 * i + 1] = static_cast<char>((value >> 8) & 0xff);
        }
        readBytes(pcm, at);
    }
    // One read of `samples` samples that sound like a voice, not a constant level: a 180 Hz
    // tone rising and falling three times a second, as syllables do, continuing from the last
    // such read, so the take holds speech by any measure.
    void readVoice(qsizetype samples, ContinuousInstant at) {
        QByteArray pcm(samples * 2, '\0');
        for (qsizetype i = 0; i < samples; ++i, ++voicePhase_) {
            const double t = static_cast<double>(voicePhase_) / 16000.0;
            const double v =
                std::abs(std::sin(3.14159265 * 3 * t)) * std::sin(2 * 3.14159265 * 180 * t) * 9000;
            const auto sample = static_cast<std::int16_t>(v);
            pcm[2 * i] = static_cast<char>(sample & 0xff);
            pcm[2 * i + 1] = static_cast<char>((sample >> 8) & 0xff);
        }
        readBytes(pcm, at);
    }
    void readBytes(const QByteArray& pcm, ContinuousInstant at) {
        if (running_ && onRead_)
            onRead_(pcm.constData(), pcm.size(), at);
    }
    void fail(std::string reason) {
        if (running_ && onError_)
            onError_(std::move(reason));
    }
    void changeConfiguration() { emit configurationChanged(); }

private:
    ReadHandler onRead_;
    ErrorHandler onError_;
    bool running_ = false;
    long voicePhase_ = 0;
};

} // namespace tolvane::testing
