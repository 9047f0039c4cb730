/*
 * Checks the layer that translates between the app's audio and transcript events and the messages
 * of several speech dialects. A provider name selects a format, the format shapes the outgoing
 * audio, session and finalize messages, and decodeMessage turns what comes back into a
 * SpeechWireEvent. Outgoing text is parsed before it is compared, so key order and spacing do not
 * matter. Incoming messages are run through one table that pairs a raw message with the event
 * expected from it.
 */
#include <gtest/gtest.h>

#include "base/Error.h"
#include "speech/SpeechWireFormat.h"

namespace tolvane {
namespace {

using Json = nlohmann::json;
using F = SpeechWireFormat;
using K = SpeechWireEvent::Kind;

// Builds an expected event. Fields it takes no argument for, such as segmentID and the durations,
// keep their defaults, so a case that expects them must set them on the result.
SpeechWireEvent event(K kind, std::string text = {}, bool isFinal = false, bool marks = false) {
    SpeechWireEvent e;
    e.kind = kind;
    e.text = std::move(text);
    e.isFinal = isFinal;
    e.marksFinalize = marks;
    return e;
}

// Names match by exact case: "Deepgram" gets its own dialect, while "deepgram" falls back to
// binaryGeneric just like an unlisted provider. The fallback is silent, so a misspelt name shows
// up as a wrong format and not as an error.
TEST(WireFormat, ProviderNamesSelectDialectsExactly) {
    const std::pair<const char*, F> cases[] = {{"ElevenLabs", F::elevenLabs}, {"Deepgram", F::deepgram},
                                               {"AssemblyAI", F::assemblyAI}, {"OpenAI", F::openAI},
                                               {"Mistral", F::mistral},       {"deepgram", F::binaryGeneric},
                                               {"Apple", F::binaryGeneric}};
    for (auto [name, format] : cases)
        EXPECT_EQ(wireFormatForProvider(name), format) << name;
}

TEST(WireFormat, OutgoingMessages) {
    CapturedAudioFrame frame;
    // Two 16-bit samples, four bytes. Base64 turns them into "AQIDBA==", the text expected in the
    // JSON dialects below.
    frame.pcm16LittleEndian = QByteArray("\x01\x02\x03\x04", 4);
    frame.sampleRate = 16000;
    const auto parsed = [](const SpeechWireMessage& m) { return Json::parse(m.payload.toStdString()); };

    // Of the three JSON audio messages checked here, this is the one that repeats the frame's
    // sample rate beside the audio.
    EXPECT_EQ(parsed(wire::audioMessage(F::elevenLabs, frame)),
              Json({{"message_type", "input_audio_chunk"}, {"audio_base_64", "AQIDBA=="}, {"sample_rate", 16000}}));
    EXPECT_EQ(parsed(wire::audioMessage(F::openAI, frame)),
              Json({{"type", "input_audio_buffer.append"}, {"audio", "AQIDBA=="}}));
    EXPECT_EQ(parsed(wire::audioMessage(F::mistral, frame)), Json({{"type", "input_audio.append"}, {"audio", "AQIDBA=="}}));
    // These dialects take the PCM bytes unchanged, without base64 or a JSON envelope, and the
    // message is flagged as not being text.
    for (auto format : {F::deepgram, F::assemblyAI, F::binaryGeneric})
        EXPECT_EQ(wire::audioMessage(format, frame), (SpeechWireMessage{false, frame.pcm16LittleEndian}));
    // A frame without samples must still carry the key with an empty string. Were the key missing,
    // the lookup would give null, which does not equal "".
    EXPECT_EQ(parsed(wire::audioMessage(F::openAI, CapturedAudioFrame{}))["audio"], "");

    // The delay passed in must reach the nested session object as a number: 240 in, 240 out.
    EXPECT_EQ(parsed(wire::mistralSessionUpdate(240)),
              Json::parse(R"({"type":"session.update","session":{"audio_format":{"encoding":"pcm_s16le",
                           "sample_rate":16000},"target_streaming_delay_ms":240}})"));

    // Collects the finalize messages in sending order. They must be text even for Deepgram and
    // AssemblyAI, whose audio goes out as binary.
    const auto finalizeTypes = [&](F format) {
        std::vector<Json> out;
        for (const auto& m : wire::finalizeMessages(format)) {
            EXPECT_TRUE(m.isText);
            out.push_back(parsed(m));
        }
        return out;
    };
    // There is no separate commit message here: an audio chunk with empty audio carries the commit
    // flag. It still needs a sample rate, although finalizeMessages is given no frame to take it
    // from.
    EXPECT_EQ(finalizeTypes(F::elevenLabs),
              std::vector<Json>{Json({{"message_type", "input_audio_chunk"}, {"audio_base_64", ""}, {"commit", true},
                                      {"sample_rate", 16000}})});
    EXPECT_EQ(finalizeTypes(F::deepgram), std::vector<Json>{Json({{"type", "Finalize"}})});
    // Comparing vectors checks the order too: the current turn is forced to end before the session
    // is terminated.
    EXPECT_EQ(finalizeTypes(F::assemblyAI),
              (std::vector<Json>{Json({{"type", "ForceEndpoint"}}), Json({{"type", "Terminate"}})}));
    EXPECT_EQ(finalizeTypes(F::openAI), std::vector<Json>{Json({{"type", "input_audio_buffer.commit"}})});
    // Again the order counts, with the flush ahead of the end.
    EXPECT_EQ(finalizeTypes(F::mistral),
              (std::vector<Json>{Json({{"type", "input_audio.flush"}}), Json({{"type", "input_audio.end"}})}));
    // The generic dialect has no closing message, so callers must cope with an empty list.
    EXPECT_TRUE(wire::finalizeMessages(F::binaryGeneric).empty());

    // The two dialects with a rule are also the ones whose messages decode to sessionReady in the
    // next test. Deepgram has none, so the optional must be checked before it is read when the
    // format is not known.
    EXPECT_EQ(wire::handshakeRule(F::assemblyAI)->name, "AssemblyAI");
    EXPECT_EQ(wire::handshakeRule(F::mistral)->defaultLimitMilliseconds, 1500);
    EXPECT_FALSE(wire::handshakeRule(F::deepgram).has_value());
}

TEST(WireFormat, IncomingMessagesOfEveryDialect) {
    struct Case {
        F format;
        const char* message;
        SpeechWireEvent expected;
    };
    // The item_id of the OpenAI buffer messages becomes the segment ID.
    SpeechWireEvent committedA = event(K::audioCommitted);
    committedA.segmentID = "a";
    // The message gives milliseconds and the event holds seconds: 900 becomes 0.9.
    SpeechWireEvent stoppedA = event(K::speechStopped);
    stoppedA.segmentID = "a";
    stoppedA.audioEndSeconds = 0.9;
    // The end of a timed commit is its last word's; a word without a number adds nothing.
    SpeechWireEvent timedHi = event(K::transcript, "hi there", true, true);
    timedHi.audioEndSeconds = 1.25;
    // Durations are taken from JSON numbers, whole or fractional. The later case with "42" as a
    // string expects a terminated event with no duration set.
    SpeechWireEvent terminated42 = event(K::terminated);
    terminated42.sessionDurationSeconds = 42.0;
    terminated42.audioDurationSeconds = 1.5;
    // The rows fix the fallbacks as well as the plain cases. A value of the wrong type counts as
    // absent, so "is_final":"yes" gives false. Unhandled message types and empty alternatives give
    // ignored. A failure takes its text from the message where there is one, else a fixed text
    // naming the provider; for AssemblyAI a top-level message wins over a string error. For OpenAI
    // a transcript wins over a delta, and the error code for an empty commit becomes
    // nothingToCommit instead of a failure.
    const Case cases[] = {
        {F::elevenLabs, R"({"message_type":"partial_transcript","text":"hel"})", event(K::transcript, "hel")},
        {F::elevenLabs, R"({"message_type":"committed_transcript","text":"hello"})", event(K::transcript, "hello", true, true)},
        {F::elevenLabs, R"({"message_type":"committed_transcript_with_timestamps","text":"hi"})",
         event(K::transcript, "hi", true, true)},
        {F::elevenLabs,
         R"({"message_type":"committed_transcript_with_timestamps","text":"hi there","words":[{"text":"hi","end":0.5},{"text":" ","end":"x"},{"text":"there","start":0.6,"end":1.25}]})",
         timedHi},
        {F::elevenLabs, R"({"message_type":"input_error"})", event(K::failure, "ElevenLabs")},
        {F::elevenLabs, R"({"message_type":"quota_exceeded","error":"limit"})", event(K::failure, "limit")},
        {F::elevenLabs, R"({"message_type":"session_started"})", event(K::ignored)},
        {F::deepgram, R"({"type":"Results","channel":{"alternatives":[{"transcript":"a b"}]},"is_final":true,"from_finalize":true})",
         event(K::transcript, "a b", true, true)},
        {F::deepgram, R"({"type":"Results","channel":{"alternatives":[{"transcript":"a"}]},"is_final":"yes"})",
         event(K::transcript, "a", false, false)},
        {F::deepgram, R"({"type":"Results","channel":{"alternatives":[]},"from_finalize":true})", event(K::ignored)},
        {F::deepgram, R"({"type":"Metadata"})", event(K::ignored)},
        {F::assemblyAI, R"({"type":"Begin"})", event(K::sessionReady)},
        {F::assemblyAI, R"({"type":"Turn","transcript":"ok","end_of_turn":true})", event(K::transcript, "ok", true)},
        {F::assemblyAI, R"({"type":"Turn"})", event(K::transcript, "")},
        {F::assemblyAI, R"({"type":"Termination","session_duration_seconds":42,"audio_duration_seconds":1.5})", terminated42},
        {F::assemblyAI, R"({"type":"Termination","session_duration_seconds":"42"})", event(K::terminated)},
        {F::assemblyAI, R"({"type":"Error","error":{"message":"bad audio"}})", event(K::failure, "bad audio")},
        {F::assemblyAI, R"({"type":"error","message":"top","error":"inner"})", event(K::failure, "top")},
        {F::assemblyAI, R"({"type":"Error"})", event(K::failure, "AssemblyAI streaming transcription failed")},
        {F::openAI, R"({"type":"x.delta","transcript":"t","delta":"d"})", event(K::transcript, "t")},
        {F::openAI, R"({"type":"conversation.item.input_audio_transcription.completed","transcript":"done"})",
         event(K::transcript, "done", true, true)},
        {F::openAI, R"({"type":"x.delta","delta":"d"})", event(K::transcript, "d")},
        {F::openAI, R"({"type":"session.created"})", event(K::ignored)},
        {F::openAI, R"({"type":"input_audio_buffer.committed","item_id":"a"})", committedA},
        {F::openAI, R"({"type":"input_audio_buffer.speech_stopped","item_id":"a","audio_end_ms":900})",
         stoppedA},
        {F::openAI, R"({"type":"error","error":{"code":"input_audio_buffer_commit_empty","message":"m"}})",
         event(K::nothingToCommit)},
        {F::openAI, R"({"type":"error","error":{"code":"rate_limit_exceeded","message":"slow down"}})",
         event(K::failure, "slow down")},
        {F::openAI, R"({"type":"conversation.item.input_audio_transcription.failed","error":{}})",
         event(K::failure, "OpenAI realtime transcription failed")},
        {F::mistral, R"({"type":"session.created"})", event(K::sessionReady)},
        {F::mistral, R"({"type":"session.updated"})", event(K::sessionReady)},
        {F::mistral, R"({"type":"transcription.text.delta","text":" wor"})", event(K::delta, " wor")},
        {F::mistral, R"({"type":"transcription.done","text":"all"})", event(K::finalText, "all")},
        {F::mistral, R"({"type":"error","error":"plain"})", event(K::failure, "Mistral realtime transcription failed")},
        {F::mistral, R"({"type":"error","error":{"message":"no"}})", event(K::failure, "no")},
        {F::binaryGeneric, R"({"type":"Results","text":"x"})", event(K::ignored)},
        {F::deepgram, R"([1,2,3])", event(K::ignored)},
        {F::mistral, R"(42)", event(K::ignored)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wire::decodeMessage(c.format, QByteArray(c.message)), c.expected) << c.message;
    // The length is given because the data starts with a zero byte; without it the array would end
    // there and be empty. Malformed input throws, whereas valid JSON that is not an object, such
    // as [1,2,3] or 42 above, is ignored.
    EXPECT_THROW(wire::decodeMessage(F::deepgram, QByteArray("\x00\x01not json", 10)), DecodingError);
    // Even the dialect that ignored a well-formed message above reports broken JSON.
    EXPECT_THROW(wire::decodeMessage(F::binaryGeneric, QByteArray("{")), DecodingError);
}

} // namespace
} // namespace tolvane
