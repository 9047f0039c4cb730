#include "platform/linux/QtSoundOutput.h"

#include <algorithm>

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>

#include "base/Log.h"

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

// The sink is made at each play for the output that is the default then, so a headset
// plugged in between dictations is where the next cue sounds.
class QtSound final : public Sound {
public:
    explicit QtSound(PcmWav wav) : format_(audioFormat(wav)), samples_(std::move(wav.samples)) {
        buffer_.setData(samples_);
    }
    ~QtSound() override { stop(); }

    void setVolume(float volume) override {
        volume_ = std::clamp(volume, 0.0f, 1.0f);
        if (sink_)
            sink_->setVolume(volume_);
    }
    float volume() const override { return volume_; }
    bool isPlaying() const override { return sink_ && sink_->state() == QAudio::ActiveState; }

    void play() override {
        stop();
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull()) {
            if (!reportedSilence_)
                log().info("No sound output device: the sound stays silent");
            reportedSilence_ = true;
            return;
        }
        reportedSilence_ = false;
        sink_ = std::make_unique<QAudioSink>(device, format_);
        sink_->setVolume(volume_);
        QObject::connect(sink_.get(), &QAudioSink::stateChanged, sink_.get(), [this](QAudio::State state) {
            // Idle means the buffer ran out: the sound has been played to its end.
            if (state == QAudio::IdleState && sink_)
                sink_->stop();
        });
        buffer_.close();
        buffer_.open(QIODevice::ReadOnly);
        sink_->start(&buffer_);
        if (sink_->error() != QAudio::NoError) {
            log().error("The sound output did not start (error " +
                        std::to_string(static_cast<int>(sink_->error())) + ")");
            stop();
        }
    }

    void stop() override {
        if (!sink_)
            return;
        sink_->stop();
        sink_.reset();
    }

private:
    QAudioFormat format_;
    QByteArray samples_;
    QBuffer buffer_;
    std::unique_ptr<QAudioSink> sink_;
    float volume_ = 1.0f;
    bool reportedSilence_ = false;
};

} // namespace

Capability QtSoundOutput::probe() {
    if (QMediaDevices::defaultAudioOutput().isNull()) {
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
    return std::make_unique<QtSound>(std::move(*parsed));
}

} // namespace tolvane
