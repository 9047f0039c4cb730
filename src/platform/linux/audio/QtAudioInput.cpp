#include "platform/linux/audio/QtAudioInput.h"

#include <atomic>
#include <utility>

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QMetaObject>

#include "base/Log.h"
#include "base/async/Resolution.h"
#include "platform/linux/audio/SoundServerThread.h"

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

// Owns the QAudioSource on the input thread while a take runs, the settled input between
// takes, and the watch on the server's inputs; every member is touched only there, except
// `running`, which the main thread reads.
class QtAudioInputWorker : public QObject {
public:
    std::atomic<bool> running{false};

    // Starts watching the server's inputs from this thread, so that nothing Qt learns from the
    // server is asked for on the event loop; `changed` runs here after each change is read.
    void watch(std::function<void(QtAudioInput::Listing)> changed) {
        changed_ = std::move(changed);
        devices_ = new QMediaDevices(this);
        QObject::connect(devices_, &QMediaDevices::audioInputsChanged, this, [this] {
            forget();
            const QtAudioInput::Listing now = read();
            if (changed_)
                changed_(now);
        });
    }
    // Stops telling anyone of changes.
    void unwatch() { changed_ = nullptr; }
    // Lets go of the server's device watch too; nothing here asks the server anything after.
    void close() {
        closed_ = true;
        unwatch();
        end();
        delete devices_;
        devices_ = nullptr;
        device_ = QAudioDevice();
    }

    // Looking the default input up asks the sound server; done ahead of a take, it leaves
    // key down only the stream to open.
    void settle() {
        if (device_.isNull())
            device_ = QMediaDevices::defaultAudioInput();
    }
    void forget() { device_ = QAudioDevice(); }

    QtAudioInput::Listing read() {
        QtAudioInput::Listing listing;
        listing.anyInput = !QMediaDevices::audioInputs().isEmpty();
        const QAudioDevice preferred = QMediaDevices::defaultAudioInput();
        if (!preferred.isNull())
            listing.defaultName = preferred.description().toStdString();
        return listing;
    }

    bool begin(AudioInputPort::ReadHandler onRead, AudioInputPort::ErrorHandler onError) {
        // A take asked for as the program ends opens nothing: the thread ends after the close.
        if (closed_)
            return false;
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
        // Taken off the worker before its close: Qt Multimedia runs this thread's posted calls
        // while it closes a stream, and one of them may be another end().
        QAudioSource* source = std::exchange(source_, nullptr);
        io_ = nullptr;
        aligner_.reset();
        // The handlers hold the take's receiver: it is let go with the stream, and nothing
        // could call it after the close anyway.
        onRead_ = nullptr;
        onError_ = nullptr;
        if (source) {
            source->stop();
            delete source;
        }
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
    std::function<void(QtAudioInput::Listing)> changed_;
    QMediaDevices* devices_ = nullptr;
    QAudioSource* source_ = nullptr;
    QIODevice* io_ = nullptr;
    Pcm16Aligner aligner_;
    QAudioDevice device_;
    bool closed_ = false;
};

QtAudioInput::QtAudioInput(QObject* parent) : AudioInputPort(parent), worker_(new QtAudioInputWorker) {
    thread_.setObjectName("tolvane-audio-input");
    worker_->moveToThread(&thread_);
    QObject::connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.start();
    // The worker tells this object of a change through a queued call, which Qt drops once
    // this object is gone; the destructor stops the telling before that.
    QMetaObject::invokeMethod(worker_, [worker = worker_, shared = listing_, self = this] {
        worker->watch([shared, self](Listing now) {
            {
                std::lock_guard guard(shared->lock);
                shared->value = std::move(now);
            }
            QMetaObject::invokeMethod(self, [self] { emit self->configurationChanged(); });
        });
    });
    SoundServerRelease::add(
        this, "the microphone's thread",
        [this](std::chrono::steady_clock::time_point deadline) { return release(deadline); });
    const auto first =
        askWithin<Listing>(worker_, soundServerAnswerLimit, [worker = worker_] { return worker->read(); });
    std::lock_guard guard(listing_->lock);
    if (first) {
        listing_->value = *first;
    } else {
        // A take then tries, and its open is refused in time with the reason.
        log().error("The sound server did not answer within 1 second; an input is assumed until it does");
        listing_->value.anyInput = true;
    }
}

QtAudioInput::~QtAudioInput() {
    SoundServerRelease::remove(this);
    if (released_.load()) {
        thread_.wait();
        return;
    }
    // The stream must be gone before the worker is; only here does anything wait for it.
    QMetaObject::invokeMethod(
        worker_,
        [worker = worker_] {
            worker->unwatch();
            worker->end();
        },
        Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

bool QtAudioInput::release(std::chrono::steady_clock::time_point deadline) {
    released_ = true;
    return letGoAndEnd(thread_, worker_, [worker = worker_] { worker->close(); }, deadline);
}

QtAudioInput::Listing QtAudioInput::listing() const {
    std::lock_guard guard(listing_->lock);
    return listing_->value;
}

Capability QtAudioInput::probe() {
    if (!listing().anyInput)
        return Capability::no(
            "No microphone was found. Connect one, or check that PipeWire or PulseAudio runs.");
    return Capability::yes();
}

std::optional<std::string> QtAudioInput::defaultInputName() {
    return listing().defaultName;
}

void QtAudioInput::prepare() {
    if (released_.load())
        return;
    QMetaObject::invokeMethod(worker_, [worker = worker_] { worker->settle(); });
}

QCoro::Task<bool> QtAudioInput::start(ReadHandler onRead, ErrorHandler onError) {
    if (released_.load())
        co_return false;
    Resolution<bool> opened;
    QMetaObject::invokeMethod(worker_, [worker = worker_, onRead = std::move(onRead),
                                        onError = std::move(onError), opened]() mutable {
        opened.resolve(worker->begin(std::move(onRead), std::move(onError)));
    });
    co_return co_await opened.value();
}

bool QtAudioInput::isRunning() const {
    return !released_.load() && worker_->running.load();
}

QCoro::Task<void> QtAudioInput::stop() {
    if (released_.load())
        co_return;
    Resolution<void> closed;
    QMetaObject::invokeMethod(worker_, [worker = worker_, closed]() mutable {
        worker->end();
        closed.resolve();
    });
    co_await closed.value();
}

} // namespace tolvane
