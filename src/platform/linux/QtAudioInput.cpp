#include "platform/linux/QtAudioInput.h"

#include <atomic>

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QMetaObject>

#include "base/Log.h"
#include "base/async/Resolution.h"

namespace tolvane {

namespace {
const Logger& log() {
    static const Logger logger("AudioInput");
    return logger;
}

QAudioFormat targetFormat() {
    QAudioFormat format;
    format.setSampleRate(16000);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}
} // namespace

// Owns the QAudioSource on the input thread while a take runs, and the settled input between
// takes; every member is touched only there, except `running`, which the main thread reads.
class QtAudioInputWorker : public QObject {
public:
    std::atomic<bool> running{false};

    // Looking the default input up asks the sound server; done ahead of a take, it leaves
    // key down only the stream to open.
    void settle() {
        if (device_.isNull())
            device_ = QMediaDevices::defaultAudioInput();
    }
    void forget() { device_ = QAudioDevice(); }

    bool begin(AudioInputPort::ReadHandler onRead, AudioInputPort::ErrorHandler onError) {
        onRead_ = std::move(onRead);
        onError_ = std::move(onError);
        if (source_)
            return running.load();
        settle();
        if (device_.isNull())
            return false;
        source_ = new QAudioSource(device_, targetFormat(), this);
        // 20 ms reads: small enough for the 10 ms cadence to stay close to real time.
        source_->setBufferSize(16000 * 2 / 50);
        io_ = source_->start();
        if (!io_ || source_->error() != QAudio::NoError) {
            log().error("The default input did not start");
            end();
            // The settled input may be the one that went away; the next take looks again.
            forget();
            return false;
        }
        QObject::connect(io_, &QIODevice::readyRead, this, [this] { readAvailable(); });
        QObject::connect(source_, &QAudioSource::stateChanged, this, [this](QAudio::State state) {
            if (state == QAudio::StoppedState && source_ && source_->error() != QAudio::NoError && onError_)
                onError_("The input stopped with error " + std::to_string(static_cast<int>(source_->error())));
        });
        aligner_.reset();
        running = true;
        return true;
    }

    void end() {
        running = false;
        if (source_) {
            source_->stop();
            delete source_;
        }
        source_ = nullptr;
        io_ = nullptr;
        aligner_.reset();
    }

private:
    void readAvailable() {
        if (!io_)
            return;
        const ContinuousInstant capturedAt = ContinuousClock::now();
        const QByteArray bytes = io_->readAll();
        aligner_.push(bytes.constData(), bytes.size(), [&](const char* data, qsizetype size) {
            if (onRead_)
                onRead_(data, size, capturedAt);
        });
    }

    AudioInputPort::ReadHandler onRead_;
    AudioInputPort::ErrorHandler onError_;
    QAudioSource* source_ = nullptr;
    QIODevice* io_ = nullptr;
    Pcm16Aligner aligner_;
    QAudioDevice device_;
};

QtAudioInput::QtAudioInput(QObject* parent)
    : AudioInputPort(parent), devices_(new QMediaDevices(this)), worker_(new QtAudioInputWorker) {
    thread_.setObjectName("tolvane-audio-input");
    worker_->moveToThread(&thread_);
    QObject::connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.start();
    QObject::connect(devices_, &QMediaDevices::audioInputsChanged, this, [this] {
        QMetaObject::invokeMethod(worker_, [worker = worker_] { worker->forget(); });
        emit configurationChanged();
    });
}

QtAudioInput::~QtAudioInput() {
    // The stream must be gone before the worker is; only here does anything wait for it.
    QMetaObject::invokeMethod(
        worker_, [worker = worker_] { worker->end(); }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

Capability QtAudioInput::probe() {
    if (QMediaDevices::audioInputs().isEmpty())
        return Capability::no("No microphone was found. Connect one, or check that PipeWire or PulseAudio runs.");
    return Capability::yes();
}

std::optional<std::string> QtAudioInput::defaultInputName() {
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        return std::nullopt;
    return device.description().toStdString();
}

void QtAudioInput::prepare() {
    QMetaObject::invokeMethod(worker_, [worker = worker_] { worker->settle(); });
}

QCoro::Task<bool> QtAudioInput::start(ReadHandler onRead, ErrorHandler onError) {
    Resolution<bool> opened;
    QMetaObject::invokeMethod(worker_, [worker = worker_, onRead = std::move(onRead),
                                        onError = std::move(onError), opened]() mutable {
        opened.resolve(worker->begin(std::move(onRead), std::move(onError)));
    });
    co_return co_await opened.value();
}

bool QtAudioInput::isRunning() const { return worker_->running.load(); }

QCoro::Task<void> QtAudioInput::stop() {
    Resolution<void> closed;
    QMetaObject::invokeMethod(worker_, [worker = worker_, closed]() mutable {
        worker->end();
        closed.resolve();
    });
    co_await closed.value();
}

} // namespace tolvane
