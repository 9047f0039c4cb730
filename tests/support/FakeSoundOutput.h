#pragma once

#include <memory>
#include <vector>

#include "platform/SoundOutput.h"

namespace tolvane::testing {

// A sound that only remembers what was asked of it; it plays until stopped.
class FakeSound final : public Sound {
public:
    struct State {
        QByteArray wav;
        float volume = 1.0f;
        bool playing = false;
        // Times it began from its start.
        int starts = 0;
    };

    explicit FakeSound(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void setVolume(float volume) override { state_->volume = volume; }
    float volume() const override { return state_->volume; }
    bool isPlaying() const override { return state_->playing; }
    void play() override {
        state_->playing = true;
        ++state_->starts;
    }
    void stop() override { state_->playing = false; }

private:
    std::shared_ptr<State> state_;
};

// Makes fake sounds of any PCM WAV it can read, or of none when `refuse` is set; each sound's
// state stays readable in `sounds` after the caller took it.
class FakeSoundOutput final : public SoundOutput {
public:
    Capability capability = Capability::yes();
    bool refuse = false;
    std::vector<std::shared_ptr<FakeSound::State>> sounds;

    Capability probe() override { return capability; }
    std::unique_ptr<Sound> makeSound(const QByteArray& wav) override {
        if (refuse || !parsePcmWav(wav))
            return nullptr;
        auto state = std::make_shared<FakeSound::State>();
        state->wav = wav;
        sounds.push_back(state);
        return std::make_unique<FakeSound>(state);
    }
};

} // namespace tolvane::testing
