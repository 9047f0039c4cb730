#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "base/Decimal.h"
#include "base/async/AsyncStream.h"
#include "model/CapturedAudio.h"
#include "model/DictationRequest.h"
#include "model/ModelDescriptors.h"
#include "model/ProviderAvailability.h"
#include "model/SpeechPartial.h"

namespace tolvane {

// Where an engine that decodes on this machine stands: the audio it was handed and has not
// reached yet, all the audio it has decoded so far (a count that moves while it works), and
// its pace lately, in seconds of work per second of audio (absent until measured). Ending an
// utterance is work of its own that moves no count: the decoded audio since the last pause
// (its utterance is still open), and the audio it will decode once more at the end.
struct DecodingBacklog {
    std::chrono::milliseconds unprocessedAudio{0};
    std::chrono::milliseconds decodedAudio{0};
    std::optional<double> pace;
    std::chrono::milliseconds openUtterance{0};
    std::chrono::milliseconds decodedAgainAtEnd{0};
};

// What every speech engine offers. An implementation serves one dictation at a time and
// runs one operation at a time; the streaming session drives it as
//   start → partialResults → send (every frame, in capture order) → finish → close,
// or cancel (then close, when a fallback replaces it). Failures are thrown, as a rule as
// WendralError; a superseded operation may end with a cancellation instead.
class SpeechProvider {
public:
    virtual ~SpeechProvider() = default;

    // Fixed for the provider's life; readable from any thread without waiting.
    virtual const SpeechModelDescriptor& model() const = 0;

    // Partial and final transcripts as the engine produces them; read once per dictation,
    // after start. The stream may end with an error.
    virtual QCoro::Task<std::shared_ptr<AsyncStream<SpeechPartial>>> partialResults() = 0;

    // Never throws: a problem is a reason in the answer.
    virtual QCoro::Task<ProviderAvailability> availability() = 0;

    // `keyterms` are hint terms without case-insensitive duplicates; engines that take no
    // hints ignore them.
    virtual QCoro::Task<void> start(DictationRequest request, std::vector<std::string> keyterms) = 0;

    virtual QCoro::Task<void> send(CapturedAudioFrame frame) = 0;

    // Ends the input and returns the engine's final transcript.
    virtual QCoro::Task<std::string> finish() = 0;

    // Never throw.
    virtual QCoro::Task<void> cancel() = 0;
    virtual QCoro::Task<void> close() = 0;

    // The engine's own statement of what the finished session cost; none unless an
    // implementation measures one.
    virtual QCoro::Task<std::optional<Decimal>> reportedCostUSD() { co_return std::nullopt; }

    // For an engine that decodes on this machine, where its decoder stands; none for an engine
    // elsewhere, whose finalize timeout is all a finish is given. Main thread, never waits.
    virtual std::optional<DecodingBacklog> decodingBacklog() const { return std::nullopt; }
};

} // namespace tolvane
