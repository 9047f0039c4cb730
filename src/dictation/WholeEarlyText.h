#pragma once

#include <chrono>

#include "model/CapturedAudio.h"
#include "model/SpeechPartial.h"

namespace tolvane {

// Whether the partial text standing at the key's release holds every word of the take, so that
// writing it at once never shows the user a sentence cut short. It does when the decode it came
// from heard the take's last speech and a little quiet after it: as the engine says (the samples
// its decode heard), or, where an engine cannot say, when the partial came well after the
// speaker fell quiet. The speech's end is the program's own measure of the recording; a take in
// which it finds no speech holds nothing a partial could have missed.
struct WholeEarlyText {
    // Heard past the last syllable by this much: its fading end is in the decode.
    static constexpr std::chrono::milliseconds heardQuiet{200};
    // An engine that cannot say what its partial heard sends it this long after the audio, or
    // sooner: a partial that came later than this after the speech ended heard all of it.
    static constexpr std::chrono::milliseconds partialLag{500};

    static bool holdsTheTake(const CapturedAudioSession& audio, const SpeechPartial& partial);
};

} // namespace tolvane
