#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "base/Clock.h"
#include "base/Decimal.h"
#include "model/CapturedAudio.h"
#include "model/DictationRequest.h"
#include "model/SpeechProvider.h"

namespace tolvane {

// Runs one engine over a saved recording, frames back to back, for the recovery of a saved
// dictation. Sends a few milliseconds at a time and lets the event loop turn between, so a key
// down meanwhile is heard at once. Main thread only.
class RecoveryTranscriber {
public:
    // One successful run of one engine over a saved recording.
    struct Attempt {
        std::string text; // the engine's final transcript, untrimmed
        double connectMilliseconds = 0;
        double frameSendMilliseconds = 0;
        double finalizeMilliseconds = 0;
        std::optional<Decimal> measuredCostUSD; // what the engine reported, if anything
    };

    // Stopping `token` cancels the engine at once, so a blocked engine call ends with it. Throws
    // what the engine threw, or CancellationError.
    static QCoro::Task<Attempt> transcribe(std::shared_ptr<SpeechProvider> provider,
                                           CapturedAudioSession audio, DictationRequest request,
                                           std::vector<std::string> hints,
                                           std::shared_ptr<ContinuousClockSource> clock,
                                           std::stop_token token);

    // Lets the event loop turn once before going on: recovery works in slices between which a key
    // down, and the privacy precheck's answers, are never kept waiting.
    static QCoro::Task<void> letTheLoopTurn();
};

} // namespace tolvane
