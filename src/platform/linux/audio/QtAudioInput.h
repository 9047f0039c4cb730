#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QThread>

#include "platform/AudioInputPort.h"

namespace tolvane {

class QtAudioInputWorker;

// The microphone through Qt Multimedia on PipeWire or PulseAudio. The source asks the server
// for 16 kHz mono Int16, so the server resamples with its own state across reads; reads run
// on a thread of their own so a busy main loop cannot starve the input. A stream exists only
// between start and stop. Opening and closing run on that thread too, in the order asked for:
// Qt waits there for the sound server, however long it does not answer, while the main
// loop runs on. So do the lists of inputs: probe() and defaultInputName() read what that
// thread last learnt, refreshed whenever the server reports a change.
class QtAudioInput final : public AudioInputPort {
    Q_OBJECT

public:
    explicit QtAudioInput(QObject* parent = nullptr);
    ~QtAudioInput() override;

    Capability probe() override;
    std::optional<std::string> defaultInputName() override;
    void prepare() override;
    QCoro::Task<bool> start(ReadHandler onRead, ErrorHandler onError) override;
    bool isRunning() const override;
    QCoro::Task<void> stop() override;

    // What the input thread last learnt of the server's inputs. Any thread.
    struct Listing {
        bool anyInput = false;
        std::optional<std::string> defaultName;
    };
    Listing listing() const;

private:
    // Closes the stream and the device watch on the input's thread and ends it, at the
    // program's way out; the input opens nothing afterwards.
    bool release(std::chrono::steady_clock::time_point deadline);

    std::atomic<bool> released_{false};
    QThread thread_;
    QtAudioInputWorker* worker_ = nullptr; // lives on thread_
    struct SharedListing {
        std::mutex lock;
        Listing value;
    };
    std::shared_ptr<SharedListing> listing_ = std::make_shared<SharedListing>();
};

} // namespace tolvane
