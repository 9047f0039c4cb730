#include "platform/linux/audio/QtSoundOutput.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>
#include <QThread>

#include "base/Clock.h"
#include "base/Log.h"
#include "platform/linux/audio/SoundServerThread.h"

namespace tolvane {

namespace {

const Logger& log() {
    static const Logger logger("SoundOutput");
    return logger;
}

QAudioFormat audioFormat(const PcmWav& wav) {
    QAudioFormat format;
    format.setSampleRate(wav.sampleRate);
    format.setChannelCount(wav.channels);
    switch (wav.sampleFormat) {
    case PcmWav::SampleFormat::uint8:
        format.setSampleFormat(QAudioFormat::UInt8);
        break;
    case PcmWav::SampleFormat::int16:
        format.setSampleFormat(QAudioFormat::Int16);
        break;
    case PcmWav::SampleFormat::int32:
        format.setSampleFormat(QAudioFormat::Int32);
        break;
    case PcmWav::SampleFormat::float32:
        format.setSampleFormat(QAudioFormat::Float);
        break;
    }
    return format;
}

// What the event loop may read of a sound while its sink lives on the output's thread.
struct SoundState {
    std::atomic<float> volume{1.0f};
    std::atomic<bool> playing{false};
};

// The sink of one sound, on the output's thread. The sink is made at each play for the output
// that is the default then, so a headset plugged in between dictations is where the next cue
// sounds.
class SinkPlayer final : public QObject {
public:
    SinkPlayer(PcmWav wav, std::shared_ptr<SoundState> state)
        : format_(audioFormat(wav)), samples_(std::move(wav.samples)), buffer_(this),
          state_(std::move(state)) {
        buffer_.setData(samples_);
    }
    ~SinkPlayer() override { stop(); }

    void play(ContinuousInstant askedAt) {
        stop();
        // Asked for while the server held this thread: its moment has passed.
        if (isLate(askedAt))
            return;
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull()) {
            if (!reportedSilence_)
                log().info("No sound output device: the sound stays silent");
            reportedSilence_ = true;
            return;
        }
        reportedSilence_ = false;
        sink_ = std::make_unique<QAudioSink>(device, format_);
        sink_->setVolume(state_->volume.load());
        QObject::connect(sink_.get(), &QAudioSink::stateChanged, this, [this](QAudio::State state) {
            // Idle means the buffer ran out: the sound has been played to its end.
            if (state == QAudio::IdleState && sink_)
                sink_->stop();
            state_->playing = sink_ && sink_->state() == QAudio::ActiveState;
        });
        buffer_.close();
        buffer_.open(QIODevice::ReadOnly);
        sink_->start(&buffer_);
        if (sink_->error() != QAudio::NoError) {
            log().error("The sound output did not start (error " +
                        std::to_string(static_cast<int>(sink_->error())) + ")");
            stop();
            return;
        }
        // The server answered the start itself too late.
        if (isLate(askedAt)) {
            stop();
            return;
        }
        state_->playing = sink_->state() == QAudio::ActiveState;
    }

    void applyVolume() {
        if (sink_)
            sink_->setVolume(state_->volume.load());
    }

    void stop() {
        state_->playing = false;
        if (!sink_)
            return;
        sink_->disconnect(this);
        sink_->stop();
        sink_.reset();
    }

private:
    static bool isLate(ContinuousInstant askedAt) {
        if (ContinuousClock::now() - askedAt <= soundServerAnswerLimit)
            return false;
        log().info("A sound was skipped: the sound server answered too late for it");
        return true;
    }

    QAudioFormat format_;
    QByteArray samples_;
    QBuffer buffer_;
    std::unique_ptr<QAudioSink> sink_;
    std::shared_ptr<SoundState> state_;
    bool reportedSilence_ = false;
};

} // namespace

// The thread every sink lives on; kept by the output and by each of its sounds.
class SoundOutputThread {
public:
    SoundOutputThread() : context_(new QObject) {
        thread_.setObjectName("tolvane-sound-output");
        context_->moveToThread(&thread_);
        QObject::connect(&thread_, &QThread::finished, context_, &QObject::deleteLater);
        thread_.start();
        SoundServerRelease::add(
            this, "the sound output's thread",
            [this](std::chrono::steady_clock::time_point deadline) { return release(deadline); });
    }
    ~SoundOutputThread() {
        SoundServerRelease::remove(this);
        // The sinks the sounds let go of are deleted as the thread ends; one may wait for the
        // server there.
        thread_.quit();
        thread_.wait();
    }
    SoundOutputThread(const SoundOutputThread&) = delete;
    SoundOutputThread& operator=(const SoundOutputThread&) = delete;

    QThread& thread() { return thread_; }
    QObject* context() { return context_; }

    // A sound's player, from its making until its handle lets go of it.
    void adopt(SinkPlayer* player) {
        std::lock_guard guard(lock_);
        players_.push_back(player);
    }
    void forget(SinkPlayer* player) {
        std::lock_guard guard(lock_);
        std::erase(players_, player);
    }

private:
    // Closes every sink on this thread and ends it. The players stay (their handles still point
    // at them); a sound asked for afterwards is posted to a thread that no longer runs, and
    // nothing plays.
    bool release(std::chrono::steady_clock::time_point deadline) {
        return letGoAndEnd(
            thread_, context_,
            [this] {
                std::vector<SinkPlayer*> players;
                {
                    std::lock_guard guard(lock_);
                    players = players_;
                }
                for (SinkPlayer* player : players)
                    player->stop();
            },
            deadline);
    }

    QThread thread_;
    QObject* context_; // lives on thread_, deleted there
    std::mutex lock_;
    std::vector<SinkPlayer*> players_; // under lock_; each lives on thread_
};

namespace {

// The event loop's handle on a sound: each call is posted to the output's thread, in order.
class QtSound final : public Sound {
public:
    QtSound(PcmWav wav, std::shared_ptr<SoundOutputThread> thread)
        : thread_(std::move(thread)), state_(std::make_shared<SoundState>()) {
        auto player = std::make_unique<SinkPlayer>(std::move(wav), state_);
        player->moveToThread(&thread_->thread());
        player_ = player.release();
        thread_->adopt(player_);
    }
    ~QtSound() override {
        thread_->forget(player_);
        player_->deleteLater();
    }

    void setVolume(float volume) override {
        state_->volume = std::clamp(volume, 0.0f, 1.0f);
        QMetaObject::invokeMethod(player_, [player = player_] { player->applyVolume(); });
    }
    float volume() const override { return state_->volume.load(); }
    bool isPlaying() const override { return state_->playing.load(); }

    void play() override {
        const ContinuousInstant askedAt = ContinuousClock::now();
        QMetaObject::invokeMethod(player_, [player = player_, askedAt] { player->play(askedAt); });
    }
    void stop() override {
        QMetaObject::invokeMethod(player_, [player = player_] { player->stop(); });
    }

private:
    std::shared_ptr<SoundOutputThread> thread_;
    std::shared_ptr<SoundState> state_;
    SinkPlayer* player_ = nullptr; // lives on thread_, deleted there
};

} // namespace

QtSoundOutput::QtSoundOutput() : thread_(std::make_shared<SoundOutputThread>()) {}

QtSoundOutput::~QtSoundOutput() = default;

Capability QtSoundOutput::probe() {
    const auto listed = askWithin<bool>(thread_->context(), soundServerAnswerLimit,
                                        [] { return !QMediaDevices::defaultAudioOutput().isNull(); });
    if (!listed) {
        log().error("The sound server did not answer within 1 second; the cues play once it does");
        return Capability::yes();
    }
    if (!*listed) {
        auto refusal =
            Capability::no("No sound output was found, so the start and done cues stay silent. "
                           "Connect speakers or headphones, or check that PipeWire or PulseAudio runs.");
        log().info(refusal.reason);
        return refusal;
    }
    return Capability::yes();
}

std::unique_ptr<Sound> QtSoundOutput::makeSound(const QByteArray& wav) {
    auto parsed = parsePcmWav(wav);
    if (!parsed) {
        log().error("A sound could not be made: its data is no PCM WAV file");
        return nullptr;
    }
    return std::make_unique<QtSound>(std::move(*parsed), thread_);
}

} // namespace tolvane
