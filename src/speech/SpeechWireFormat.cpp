/*
 * Translates between the program's neutral speech events and the messages of each realtime speech
 * vendor. Outgoing audio and end-of-audio requests are built per dialect, as JSON text or raw
 * bytes. An incoming message is parsed once, must be a JSON object, and is then handed to the
 * decoder of its dialect, which reads fields through type-checked helpers so that a missing or
 * mistyped field reads as absent. The functions keep no state between calls; matching an event to
 * earlier ones is left to the caller, through the segment id and flags.
 */
#include "speech/SpeechWireFormat.h"

#include <algorithm>
#include <cmath>

#include "base/Error.h"

namespace tolvane {

// Not `json`: that names the namespace of our own JSON helpers.
using Json = nlohmann::json;

// The match is exact and case-sensitive: "OpenAI" selects its dialect, while "openai" falls
// through to binaryGeneric, which sends raw audio, has no end-of-audio message and decodes every
// JSON message as ignored.
SpeechWireFormat wireFormatForProvider(std::string_view provider) {
    if (provider == "ElevenLabs")
        return SpeechWireFormat::elevenLabs;
    if (provider == "Deepgram")
        return SpeechWireFormat::deepgram;
    if (provider == "AssemblyAI")
        return SpeechWireFormat::assemblyAI;
    if (provider == "OpenAI")
        return SpeechWireFormat::openAI;
    if (provider == "Mistral")
        return SpeechWireFormat::mistral;
    return SpeechWireFormat::binaryGeneric;
}

namespace wire {

namespace {

SpeechWireMessage text(const Json& object) {
    const std::string dumped = object.dump();
    return {true, QByteArray(dumped.data(), static_cast<qsizetype>(dumped.size()))};
}

std::string base64(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }

// The pointer refers into the parsed object, so it must not be used after that object is gone.
// Null means the key is absent; a key holding JSON null still gives a pointer, which the typed
// readers then turn down.
const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> stringAt(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value && value->is_string())
        return value->get<std::string>();
    return std::nullopt;
}

std::optional<bool> boolAt(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value && value->is_boolean())
        return value->get<bool>();
    return std::nullopt;
}

SpeechWireEvent transcript(std::string text, bool isFinal, bool marksFinalize) {
    SpeechWireEvent event;
    event.kind = SpeechWireEvent::Kind::transcript;
    event.text = std::move(text);
    event.isFinal = isFinal;
    event.marksFinalize = marksFinalize;
    return event;
}

SpeechWireEvent ofKind(SpeechWireEvent::Kind kind, std::string text = {}) {
    SpeechWireEvent event;
    event.kind = kind;
    event.text = std::move(text);
    return event;
}

// Failures are tested before the text because an error message need not carry a "text" field and
// would otherwise be dropped as ignored. Any type containing "error" counts, besides the three
// limit types named here.
SpeechWireEvent decodeElevenLabs(const Json& object) {
    const std::string type = stringAt(object, "message_type").value_or("");
    if (type.find("error") != std::string::npos || type == "rate_limited" || type == "quota_exceeded" ||
        type == "resource_exhausted")
        return ofKind(SpeechWireEvent::Kind::failure, stringAt(object, "error").value_or("ElevenLabs"));
    auto text = stringAt(object, "text");
    if (!text)
        return {};
    if (type == "committed_transcript")
        return transcript(std::move(*text), true, true);
    // The trailing underscore keeps the plain "committed_transcript" out, as it has been answered
    // above. Any other type with text, such as a partial, becomes a transcript with both flags
    // false.
    const bool committed = type.rfind("committed_transcript_", 0) == 0;
    SpeechWireEvent event = transcript(std::move(*text), committed, committed);
    if (committed) {
        // The timed copy of a commit: its last word's end is where the audio it took ends.
        if (const Json* words = member(object, "words"); words && words->is_array()) {
            // The latest end wins whatever the order of the words: ends of 0.4, 1.2 and 0.9 give
            // 1.2. Entries without a finite, non-negative end are passed over, and if none is
            // usable the event carries no audio end.
            for (const Json& word : *words)
                if (word.is_object())
                    if (const auto end = jsonNumber(member(word, "end")); end && std::isfinite(*end) && *end >= 0)
                        event.audioEndSeconds = std::max(event.audioEndSeconds.value_or(0.0), *end);
        }
    }
    return event;
}

// Each level of the nested result is checked before the next is read, so a message of another
// shape is ignored instead of throwing. Only the first alternative is used.
SpeechWireEvent decodeDeepgram(const Json& object) {
    if (stringAt(object, "type") != "Results")
        return {};
    const Json* channel = member(object, "channel");
    if (!channel || !channel->is_object())
        return {};
    const Json* alternatives = member(*channel, "alternatives");
    if (!alternatives || !alternatives->is_array() || alternatives->empty() || !(*alternatives)[0].is_object())
        return {};
    auto text = stringAt((*alternatives)[0], "transcript");
    if (!text)
        return {};
    // The two flags are read separately because a result can be final without answering our
    // Finalize; a missing flag counts as false. The start becomes the segment id as text with six
    // decimals, so 1.5 gives "1.500000" each time it is sent.
    SpeechWireEvent event = transcript(std::move(*text), boolAt(object, "is_final").value_or(false),
                                       boolAt(object, "from_finalize").value_or(false));
    // A result is the audio from its start; the same start is the same stretch sent again.
    if (const auto start = jsonNumber(member(object, "start")))
        event.segmentID = std::to_string(*start);
    return event;
}

// The message of an error object, when it has one.
std::optional<std::string> errorMessage(const Json& object) {
    // An error given as a plain string yields nothing here, and the caller falls back to its own
    // sentence.
    const Json* error = member(object, "error");
    if (error && error->is_object())
        return stringAt(*error, "message");
    return std::nullopt;
}

// The length test must come first: the subtraction is unsigned and would wrap around for a text
// shorter than the suffix.
bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Handles buffer notices first, then errors, then text, since only the last group needs a
// transcript or delta. Types are matched by their ending where the vendor prefixes them with a
// longer event name.
SpeechWireEvent decodeOpenAI(const Json& object) {
    const std::string type = stringAt(object, "type").value_or("");
    if (type == "input_audio_buffer.committed" || type == "input_audio_buffer.speech_stopped") {
        SpeechWireEvent event =
            ofKind(type == "input_audio_buffer.committed" ? SpeechWireEvent::Kind::audioCommitted
                                                          : SpeechWireEvent::Kind::speechStopped);
        event.segmentID = stringAt(object, "item_id");
        // The vendor counts in milliseconds and the event in seconds, so 1500 becomes 1.5. A
        // negative or non-finite value leaves the end unset.
        if (const auto end = jsonNumber(member(object, "audio_end_ms")); end && std::isfinite(*end) && *end >= 0)
            event.audioEndSeconds = *end / 1000.0;
        return event;
    }
    if (type == "error") {
        // Our end-of-audio commit finding the buffer empty: the vendor's own detection
        // committed everything already.
        const Json* error = member(object, "error");
        if (error && error->is_object() && stringAt(*error, "code") == "input_audio_buffer_commit_empty")
            return ofKind(SpeechWireEvent::Kind::nothingToCommit);
        return ofKind(SpeechWireEvent::Kind::failure,
                      errorMessage(object).value_or("OpenAI realtime transcription failed"));
    }
    if (endsWith(type, ".failed"))
        return ofKind(SpeechWireEvent::Kind::failure,
                      errorMessage(object).value_or("OpenAI realtime transcription failed"));
    // A whole transcript is preferred to a delta when both are present. The event kind is
    // transcript either way, so it is isFinal that separates a completed text from a fragment.
    auto text = stringAt(object, "transcript");
    if (!text)
        text = stringAt(object, "delta");
    if (!text)
        return {};
    const bool completed = endsWith(type, ".completed");
    SpeechWireEvent event = transcript(std::move(*text), completed, completed);
    event.segmentID = stringAt(object, "item_id");
    return event;
}

} // namespace

// Accepts null so that a member lookup can be passed straight in. Integers are converted too, but
// a number written as a string is not.
std::optional<double> jsonNumber(const Json* value) {
    if (value && value->is_number())
        return value->get<double>();
    return std::nullopt;
}

// Dialects that speak JSON carry the samples as base64 inside a text message; the rest fall out of
// the switch and send the PCM bytes as they are.
SpeechWireMessage audioMessage(SpeechWireFormat format, const CapturedAudioFrame& frame) {
    switch (format) {
    case SpeechWireFormat::elevenLabs:
        return text({{"message_type", "input_audio_chunk"},
                     {"audio_base_64", base64(frame.pcm16LittleEndian)},
                     {"sample_rate", frame.sampleRate}});
    case SpeechWireFormat::openAI:
        return text({{"type", "input_audio_buffer.append"}, {"audio", base64(frame.pcm16LittleEndian)}});
    case SpeechWireFormat::mistral:
        return text({{"type", "input_audio.append"}, {"audio", base64(frame.pcm16LittleEndian)}});
    case SpeechWireFormat::deepgram:
    case SpeechWireFormat::assemblyAI:
    case SpeechWireFormat::binaryGeneric:
        break;
    }
    return {false, frame.pcm16LittleEndian};
}

// States the sample encoding and rate once for the session, because the Mistral audio messages
// built above carry neither.
SpeechWireMessage mistralSessionUpdate(int delayMilliseconds) {
    return text({{"type", "session.update"},
                 {"session",
                  {{"audio_format", {{"encoding", "pcm_s16le"}, {"sample_rate", 16000}}},
                   {"target_streaming_delay_ms", delayMilliseconds}}}});
}

// The caller must send these in the order given, after the last audio. An empty list means the
// dialect has no way to ask for the remaining text.
std::vector<SpeechWireMessage> finalizeMessages(SpeechWireFormat format) {
    switch (format) {
    case SpeechWireFormat::elevenLabs:
        // The commit travels on an audio chunk with no samples, so it closes what was sent before
        // without adding audio.
        return {text({{"message_type", "input_audio_chunk"},
                      {"audio_base_64", ""},
                      {"commit", true},
                      {"sample_rate", 16000}})};
    case SpeechWireFormat::deepgram:
        return {text({{"type", "Finalize"}})};
    case SpeechWireFormat::assemblyAI:
        // The open turn is forced to end before the session is terminated; the other way round,
        // the request to end the turn would follow the end of the session.
        return {text({{"type", "ForceEndpoint"}}), text({{"type", "Terminate"}})};
    case SpeechWireFormat::openAI:
        return {text({{"type", "input_audio_buffer.commit"}})};
    case SpeechWireFormat::mistral:
        return {text({{"type", "input_audio.flush"}}), text({{"type", "input_audio.end"}})};
    case SpeechWireFormat::binaryGeneric:
        break;
    }
    return {};
}

// The ElevenLabs decoder sets marksFinalize on every commit, so that flag cannot show which one
// answers our own. Deepgram has a separate field for it, and OpenAI commits can be told apart by
// item id.
bool commitsLookAlike(SpeechWireFormat format) {
    return format == SpeechWireFormat::elevenLabs;
}

// No value means the dialect has no opening message to wait for. The name is the one shown on a
// time-out, and the limit is in milliseconds.
std::optional<SpeechHandshakeRule> handshakeRule(SpeechWireFormat format) {
    if (format == SpeechWireFormat::assemblyAI)
        return SpeechHandshakeRule{"AssemblyAI", 2500};
    if (format == SpeechWireFormat::mistral)
        return SpeechHandshakeRule{"Mistral Realtime", 1500};
    return std::nullopt;
}

SpeechWireEvent decodeAssemblyAIEvent(const Json& object) {
    const std::string type = stringAt(object, "type").value_or("");
    if (type == "Begin")
        return ofKind(SpeechWireEvent::Kind::sessionReady);
    if (type == "Turn") {
        // Turns never set marksFinalize, even when final; the end of the session is reported by
        // the separate terminated event. A turn without text still yields a transcript, with an
        // empty string.
        SpeechWireEvent event = transcript(stringAt(object, "transcript").value_or(""),
                                           boolAt(object, "end_of_turn").value_or(false), false);
        // The cast drops the decimals that a double would print, so turn 3 gets the id "3" and not
        // "3.000000".
        if (const auto order = jsonNumber(member(object, "turn_order")))
            event.segmentID = std::to_string(static_cast<long long>(*order));
        return event;
    }
    if (type == "Termination") {
        SpeechWireEvent event = ofKind(SpeechWireEvent::Kind::terminated);
        event.audioDurationSeconds = jsonNumber(member(object, "audio_duration_seconds"));
        event.sessionDurationSeconds = jsonNumber(member(object, "session_duration_seconds"));
        return event;
    }
    if (type == "Error" || type == "error") {
        // The reason is looked for in three places: a top-level message, the message inside an
        // error object, then an error that is itself a string. The first one found wins.
        std::optional<std::string> message = stringAt(object, "message");
        const Json* error = member(object, "error");
        if (!message && error && error->is_object())
            message = stringAt(*error, "message");
        if (!message)
            message = stringAt(object, "error");
        return ofKind(SpeechWireEvent::Kind::failure, message.value_or("AssemblyAI streaming transcription failed"));
    }
    return {};
}

// Both session messages map to sessionReady, so a reader must accept it more than once. Fragments
// and the full text get kinds of their own, delta and finalText, instead of a transcript with
// flags, and carry no segment id.
SpeechWireEvent decodeMistralEvent(const Json& object) {
    const std::string type = stringAt(object, "type").value_or("");
    if (type == "session.created" || type == "session.updated")
        return ofKind(SpeechWireEvent::Kind::sessionReady);
    if (type == "transcription.text.delta")
        return ofKind(SpeechWireEvent::Kind::delta, stringAt(object, "text").value_or(""));
    if (type == "transcription.done")
        return ofKind(SpeechWireEvent::Kind::finalText, stringAt(object, "text").value_or(""));
    if (type == "error") {
        std::optional<std::string> message;
        const Json* error = member(object, "error");
        if (error && error->is_object())
            message = stringAt(*error, "message");
        return ofKind(SpeechWireEvent::Kind::failure, message.value_or("Mistral realtime transcription failed"));
    }
    return {};
}

SpeechWireEvent decode(SpeechWireFormat format, const Json& value) {
    if (!value.is_object())
        return {};
    switch (format) {
    case SpeechWireFormat::elevenLabs:
        return decodeElevenLabs(value);
    case SpeechWireFormat::deepgram:
        return decodeDeepgram(value);
    case SpeechWireFormat::assemblyAI:
        return decodeAssemblyAIEvent(value);
    case SpeechWireFormat::openAI:
        return decodeOpenAI(value);
    case SpeechWireFormat::mistral:
        return decodeMistralEvent(value);
    case SpeechWireFormat::binaryGeneric:
        break;
    }
    return {};
}

SpeechWireEvent decodeMessage(SpeechWireFormat format, const QByteArray& bytes) {
    // With exceptions turned off the parser marks bad input as discarded, which lets the failure
    // leave here as the program's own error type.
    Json value = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (value.is_discarded())
        throw DecodingError("The speech service sent a message that is not JSON");
    return decode(format, value);
}

} // namespace wire

} // namespace tolvane
