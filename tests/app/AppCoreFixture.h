#pragma once

#include <chrono>
#include <string>

#include "app/AppModelFixture.h"
#include "app/ModifierShortcutMonitor.h"
#include "dictation/PersistedRecoveryCoordinator.h"
#include "model/ModelCatalog.h"
#include "model/WendralError.h"

namespace tolvane::testing {

// The shared fixture with what the tests of start-up, the loops and the shortcut lanes drive:
// the lanes' keys, speech into the microphone, and saved recovery audio.
class AppCoreFixture : public AppModelFixture {
public:
    // A lane's key goes down (or up) alone, as its shortcut is configured now.
    // The key the monitor listens to for the lane, else (a lane listening to no key) the
    // user's choice.
    std::uint16_t laneKey(ShortcutLane lane) {
        const auto& listening = m().shortcutMonitor().shortcuts();
        const auto found = listening.find(lane);
        return keyOf(found != listening.end() ? found->second : m().preferences().shortcut(lane)).keyCode;
    }
    void holdLane(ShortcutLane lane) {
        keys->press(laneKey(lane));
        settle();
    }
    void releaseLane(ShortcutLane lane) {
        keys->release(laneKey(lane));
        settle();
    }
    // Half a second of audio as 50 ms reads, moving time with it.
    void speak(int milliseconds = 500) {
        for (int done = 0; done < milliseconds; done += 50) {
            microphone->read(800, time.now(), 3000);
            time.sleeps->advance(std::chrono::milliseconds(50));
            settle();
        }
    }
    // The same, sounding like a voice (FakeAudioInput::readVoice).
    void speakVoice(int milliseconds = 500) {
        for (int done = 0; done < milliseconds; done += 50) {
            microphone->readVoice(800, time.now());
            time.sleeps->advance(std::chrono::milliseconds(50));
            settle();
        }
    }
    bool isListening() { return m().dictation().state().kind() == DictationState::Case::listening; }
    // A second of audio saved for recovery, as a failed dictation leaves it; its session id.
    Uuid saveRecoveryAudio(const std::string& modelID = "assemblyai.streaming") {
        CapturedAudioSession audio;
        audio.id = Uuid::random();
        audio.startedAt = audio.endedAt = wallClock->now();
        for (int i = 0; i < 20; ++i) {
            CapturedAudioFrame frame;
            frame.pcm16LittleEndian = QByteArray(1600, static_cast<char>(0x21 + i));
            frame.sampleCount = 800;
            audio.frames.push_back(frame);
        }
        m().store().history().saveRecoverableFailure(audio, modelID, [](const std::string& id) {
            const auto* model = catalog::speechModel(id);
            return model ? std::optional<SpeechModelDescriptor>(*model) : std::nullopt;
        });
        return audio.id;
    }
    // Every speech engine made from now on fails (or finishes) its transcript.
    void failTranscription(bool fail) {
        speech->defaultScript.finishError =
            fail ? std::make_exception_ptr(WendralError::providerUnavailable("Scripted"))
                 : std::exception_ptr();
    }
    bool recoveryPassRunning() { return m().dictation().recovery().persistedRecoveryCoordinator()->isPassRunning(); }
    bool isRecoveryAudioSaved(const Uuid& sessionID) {
        for (const auto& item : m().store().history().recoveryAudioItems())
            if (item.sessionID == sessionID)
                return true;
        return false;
    }
};

} // namespace tolvane::testing
