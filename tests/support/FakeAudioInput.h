#pragma once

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
};

} // namespace tolvane::testing
