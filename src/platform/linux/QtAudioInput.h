#pragma once

#include <memory>
#include <mutex>

#include <QThread>

#include "platform/AudioInputPort.h"

class QMediaDevices;

namespace tolvane {

class QtAudioInputWorker;

// The microphone through Qt Multimedia on PipeWire or PulseAudio. The source asks the server
// for 16 kHz mono Int16, so the server resamples with its own state across reads; reads run
// on a thread of their own so a busy main loop cannot starve the input. A stream exists only
// between start and stop. Opening and closing run on that thread too, in the order asked for:
// Qt waits there for the sound server, however long it does not answer, while the main
// loop runs on.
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

private:
    QMediaDevices* devices_ = nullptr;
    QThread thread_;
    QtAudioInputWorker* worker_ = nullptr; // lives on thread_
};

} // namespace tolvane
