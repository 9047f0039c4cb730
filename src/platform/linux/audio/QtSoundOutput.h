#pragma once

#include <memory>

#include "platform/SoundOutput.h"

namespace tolvane {

class SoundOutputThread;

// Sounds played by a QAudioSink that reads the samples from memory, on the desktop's default
// output (PipeWire or PulseAudio). Every call into Qt Multimedia runs on a thread of the
// output's own, so a sound server that has stopped answering (a headset changing profile)
// holds only that thread: a sound asked for then is skipped, not played late, and the event
// loop never waits. The output's own thread is not the microphone's, so a cue that waits
// never holds up a take's open either.
class QtSoundOutput final : public SoundOutput {
public:
    QtSoundOutput();
    ~QtSoundOutput() override;

    // Answered from the output's thread within the server's answer limit; a server that does
    // not answer in time counts as an output, whose sounds are then skipped while it is silent.
    Capability probe() override;
    std::unique_ptr<Sound> makeSound(const QByteArray& wav) override;

private:
    std::shared_ptr<SoundOutputThread> thread_;
};

} // namespace tolvane
