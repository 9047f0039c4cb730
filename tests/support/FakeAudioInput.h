#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "base/async/Resolution.h"
#include "platform/AudioInputPort.h"

namespace tolvane::testing {

// A microphone whose reads the test scripts; reads are delivered on the test's thread.
class FakeAudioInput final : public AudioInputPort {
public:
    bool hasInput = true;
    // Opens wait until finishWaitingOpens(), as on a sound server that has stopped answering;
    // opens and closes asked for meanwhile take effect in order after them, as on the real one.
    bool holdOpens = false;
    // The input exists but its stream does not open (the device went away meanwhile).
    bool refuseStart = false;
    // Whether a stream was ever opened: a microphone indicator would have shown.
    bool everOpened = false;
    std::optional<std::string> inputName = "Fake microphone";

    Capability probe() override { return hasInput ? Capability::yes() : Capability::no("No microphone was found."); }
    std::optional<std::string> defaultInputName() override { return inputName; }
    QCoro::Task<bool> start(ReadHandler onRead, ErrorHandler onError) override {
        if (!holdOpens && queued_.empty())
            co_return open(std::move(onRead), std::move(onError));
        Resolution<bool> opened;
        queued_.push_back({true, std::move(onRead), std::move(onError), opened, {}});
        co_return co_await opened.value();
    }
    bool isRunning() const override { return running_; }
    QCoro::Task<void> stop() override {
        if (queued_.empty()) {
            running_ = false;
            co_return;
        }
        Resolution<void> closed;
        queued_.push_back({false, {}, {}, {}, closed});
        co_await closed.value();
    }
    std::size_t waitingOpens() const {
        return static_cast<std::size_t>(
            std::count_if(queued_.begin(), queued_.end(), [](const auto& q) { return q.isOpen; }));
    }
    // The server answers again: everything asked for meanwhile happens, in order.
    void finishWaitingOpens() {
        while (!queued_.empty()) {
            Queued next = std::move(queued_.front());
            queued_.pop_front();
            if (next.isOpen) {
                next.opened.resolve(open(std::move(next.onRead), std::move(next.onError)));
            } else {
                running_ = false;
                next.closed.resolve();
            }
        }
    }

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
    struct Queued {
        bool isOpen = false;
        ReadHandler onRead;
        ErrorHandler onError;
        Resolution<bool> opened;
        Resolution<void> closed;
    };

    bool open(ReadHandler onRead, ErrorHandler onError) {
        if (!hasInput || refuseStart)
            return false;
        onRead_ = std::move(onRead);
        onError_ = std::move(onError);
        running_ = true;
        everOpened = true;
        return true;
    }

    std::deque<Queued> queued_;
    ReadHandler onRead_;
    ErrorHandler onError_;
    bool running_ = false;
    long voicePhase_ = 0;
};

} // namespace tolvane::testing
