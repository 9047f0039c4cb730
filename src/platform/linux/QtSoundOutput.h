#pragma once

#include "platform/SoundOutput.h"

namespace tolvane {

// Sounds played by a QAudioSink that reads the samples from memory, on the desktop's default
// output (PipeWire or PulseAudio). Lives on the thread with the event loop that made it.
class QtSoundOutput final : public SoundOutput {
public:
    Capability probe() override;
    std::unique_ptr<Sound> makeSound(const QByteArray& wav) override;
};

} // namespace tolvane
