#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArray>

#include <nlohmann/json.hpp>

#include "model/CapturedAudio.h"

namespace tolvane {

// The dialect spoken on one realtime speech socket, chosen by a model's exact provider name.
enum class SpeechWireFormat { elevenLabs, deepgram, assemblyAI, openAI, mistral, binaryGeneric };

SpeechWireFormat wireFormatForProvider(std::string_view provider);

// One outgoing WebSocket message.
struct SpeechWireMessage {
    bool isText = false;
    QByteArray payload; // UTF-8 JSON for text, raw bytes for binary

    bool operator==(const SpeechWireMessage&) const = default;
};

// The vendor-neutral meaning of one incoming message. `audioCommitted` and `nothingToCommit`
// come from vendors that account for each stretch of audio they take as a segment: the first
// names the segment whose transcript will follow, the second says a commit found no audio left.
// `speechStopped` names a segment the vendor's own voice detection is about to commit, so that
// commit is not taken for the answer to ours.
struct SpeechWireEvent {
    enum class Kind {
        transcript,
        delta,
        finalText,
        sessionReady,
        terminated,
        failure,
        audioCommitted,
        nothingToCommit,
        speechStopped,
        ignored
    };
    Kind kind = Kind::ignored;
    std::string text; // transcript, delta and finalText text; failure message
    bool isFinal = false;
    bool marksFinalize = false;
    // The vendor's own name for the segment a transcript belongs to, where it gives one.
    std::optional<std::string> segmentID;
    std::optional<double> audioDurationSeconds;
    std::optional<double> sessionDurationSeconds;
    // Where in the audio sent the stretch a commit (or a detected pause) ends, in seconds from
    // the first sample, where the vendor says: the end of its last word, or of the speech.
    std::optional<double> audioEndSeconds;

    bool operator==(const SpeechWireEvent&) const = default;
};

// Which dialects must hear from the vendor before audio flows.
struct SpeechHandshakeRule {
    std::string name; // for the time-out message
    int defaultLimitMilliseconds = 0;
};

namespace wire {

SpeechWireMessage audioMessage(SpeechWireFormat format, const CapturedAudioFrame& frame);
SpeechWireMessage mistralSessionUpdate(int delayMilliseconds);
std::vector<SpeechWireMessage> finalizeMessages(SpeechWireFormat format);
std::optional<SpeechHandshakeRule> handshakeRule(SpeechWireFormat format);
// Whether the vendor's answer to our end-of-audio message reads like any commit it makes of its
// own at a pause, with nothing to tell them apart.
bool commitsLookAlike(SpeechWireFormat format);

// One parsed JSON value; anything but an object is ignored.
SpeechWireEvent decode(SpeechWireFormat format, const nlohmann::json& value);
// Parses the bytes first, for every dialect; bytes that are not JSON throw DecodingError.
SpeechWireEvent decodeMessage(SpeechWireFormat format, const QByteArray& bytes);

SpeechWireEvent decodeAssemblyAIEvent(const nlohmann::json& object);
SpeechWireEvent decodeMistralEvent(const nlohmann::json& object);

// A JSON number as a double; none for a missing value or any other type.
std::optional<double> jsonNumber(const nlohmann::json* value);

} // namespace wire

} // namespace tolvane
