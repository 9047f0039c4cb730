// A realtime engine that commits segments of its own while the user speaks (at a pause, by its
// voice detection) has not finished the take: only its answer to our end-of-audio message does.
#include <gtest/gtest.h>

#include <QTimer>

#include "support/EventLoop.h"
#include "support/FakeRealtimeServer.h"
#include "support/SoundFixtures.h"

#include "model/ModelCatalog.h"
#include "model/WendralError.h"
#include "speech/WebSocketSpeechSession.h"

namespace tolvane {
namespace {

using testing::FakeRealtimeServer;
using testing::quietFrame;
using testing::runTask;
using testing::waitUntil;
using F = SpeechWireFormat;

struct Say {
    int afterMilliseconds;
    const char* message;
};

// The vendor commits the first sentence mid-take (after the first audio), then does `beforeEnd`
// and answers our end-of-audio message with `answer`.
struct PauseCase {
    const char* name;
    const char* modelID;
    F format;
    std::vector<const char*> midTake;
    std::vector<const char*> beforeEnd;
    std::vector<Say> answer;
    const char* transcript; // nullptr: the finish fails with `failure`
    const char* failure;    // nullptr: the engine's time-out
    // Whether the audio holds two spoken sentences with a pause between them, the first ending
    // 1.3 s into the audio; otherwise it is near silence.
    bool twoSentences = false;
};

// Two sentences over a quiet room, sent after the first 50 ms frame.
std::vector<CapturedAudioFrame> twoSpokenSentences() {
    namespace sound = testing::sound;
    const auto voice = sound::then({sound::silence(0.25), sound::syllables(1.0, 0.1), sound::silence(0.5),
                                    sound::syllables(1.0, 0.1), sound::silence(0.2)});
    const QByteArray pcm = sound::pcmBytes(sound::mixed(sound::noise(3.0, 0.003), voice, 0));
    std::vector<CapturedAudioFrame> frames;
    for (qsizetype at = 0; at < pcm.size(); at += 1600) {
        CapturedAudioFrame frame;
        frame.pcm16LittleEndian = pcm.mid(at, 1600);
        frame.sampleCount = static_cast<int>(frame.pcm16LittleEndian.size() / 2);
        frames.push_back(frame);
    }
    return frames;
}

constexpr const char* elevenLabs = "elevenlabs.scribe-v2-realtime";
constexpr const char* openAI = "openai.realtime-transcription";

const std::vector<const char*> elevenLabsFirst{
    R"({"message_type":"partial_transcript","text":"First"})",
    R"({"message_type":"committed_transcript","text":"First sentence."})",
    R"({"message_type":"committed_transcript_with_timestamps","text":"First sentence."})"};
const std::vector<const char*> openAIFirst{
    R"({"type":"input_audio_buffer.committed","item_id":"one"})",
    R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"one","delta":"First"})",
    R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"one","transcript":"First sentence."})"};

const std::vector<PauseCase>& cases() {
    static const std::vector<PauseCase> all{
        {"the rest 300 ms later",
         elevenLabs,
         F::elevenLabs,
         elevenLabsFirst,
         {},
         {{300, R"({"message_type":"committed_transcript","text":"And the rest."})"}},
         "First sentence. And the rest.",
         nullptr},
        {"the vendor stalls", elevenLabs, F::elevenLabs, elevenLabsFirst, {}, {}, nullptr, nullptr},
        {"an error after the pause",
         elevenLabs,
         F::elevenLabs,
         elevenLabsFirst,
         {R"({"message_type":"transcriber_error","error":"Transcriber overloaded"})"},
         {{0, R"({"message_type":"committed_transcript","text":"And the rest."})"}},
         nullptr,
         "Scribe v2 Realtime reported an error: Transcriber overloaded."},
        // The pause's commit comes only after the release, with the next words already
        // showing: the commit that takes them in is the answer.
        {"the pause's commit after the release",
         elevenLabs,
         F::elevenLabs,
         {R"({"message_type":"partial_transcript","text":"First"})"},
         {R"({"message_type":"partial_transcript","text":"And the"})"},
         {{0, R"({"message_type":"committed_transcript","text":"First sentence."})"},
          {300, R"({"message_type":"committed_transcript","text":"And the rest."})"}},
         "First sentence. And the rest.",
         nullptr},
        // The commit revised the first word the partial showed: it stands once nothing follows.
        {"a commit revising the first word",
         elevenLabs,
         F::elevenLabs,
         {},
         {R"({"message_type":"partial_transcript","text":"I there"})"},
         {{0, R"({"message_type":"committed_transcript","text":"Hi there."})"}},
         "Hi there.",
         nullptr},

        {"the rest 300 ms later",
         openAI,
         F::openAI,
         openAIFirst,
         {},
         {{0, R"({"type":"input_audio_buffer.committed","item_id":"two"})"},
          {300,
           R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"two","transcript":"And the rest."})"}},
         "First sentence. And the rest.",
         nullptr},
        {"the vendor stalls", openAI, F::openAI, openAIFirst, {}, {}, nullptr, nullptr},
        {"an error after the pause",
         openAI,
         F::openAI,
         openAIFirst,
         {R"({"type":"error","error":{"type":"server_error","message":"The server had an error"}})"},
         {{0, R"({"type":"input_audio_buffer.committed","item_id":"two"})"},
          {0,
           R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"two","transcript":"And the rest."})"}},
         nullptr,
         "Realtime Transcription reported an error: The server had an error."},
        // The pause's commit, text and all, only 100 ms after the release, with nothing of the
        // next sentence showing yet: the commit of the audio up to our end is still to come.
        {"the pause's commit 100 ms after the release",
         elevenLabs,
         F::elevenLabs,
         {R"({"message_type":"partial_transcript","text":"Please send"})"},
         {},
         {{100, R"({"message_type":"committed_transcript","text":"Please send the contract."})"},
          {100,
           R"({"message_type":"committed_transcript_with_timestamps","text":"Please send the contract.","words":[{"text":"Please","start":0.1,"end":0.4},{"text":"contract.","start":0.8,"end":1.2}]})"},
          {400, R"({"message_type":"committed_transcript","text":"And the invoice too."})"}},
         "Please send the contract. And the invoice too.",
         nullptr,
         true},
        // A commit whose times cover our end is the answer at once, however it reads.
        {"one commit of both sentences",
         elevenLabs,
         F::elevenLabs,
         {R"({"message_type":"partial_transcript","text":"Please send"})"},
         {},
         {{100, R"({"message_type":"committed_transcript","text":"Please send the contract. And the invoice too."})"},
          {100,
           R"({"message_type":"committed_transcript_with_timestamps","text":"Please send the contract. And the invoice too.","words":[{"text":"Please","start":0.1,"end":0.4},{"text":"too.","start":2.5,"end":2.8}]})"},
          {400, R"({"message_type":"committed_transcript","text":"Never sent."})"}},
         "Please send the contract. And the invoice too.",
         nullptr,
         true},
        // The voice detection announces the pause only after the release.
        {"the pause announced after the release",
         openAI,
         F::openAI,
         {},
         {},
         {{0, R"({"type":"input_audio_buffer.speech_stopped","item_id":"one","audio_end_ms":1200})"},
          {0, R"({"type":"input_audio_buffer.committed","item_id":"one"})"},
          {0,
           R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"one","transcript":"Please send the contract."})"},
          {200, R"({"type":"input_audio_buffer.committed","item_id":"two"})"},
          {400,
           R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"two","transcript":"And the invoice too."})"}},
         "Please send the contract. And the invoice too.",
         nullptr,
         true},
        // The same, from a detection that names no segment.
        {"an unnamed pause announced after the release",
         openAI,
         F::openAI,
         {},
         {},
         {{0, R"({"type":"input_audio_buffer.speech_stopped","audio_end_ms":1200})"},
          {0, R"({"type":"input_audio_buffer.committed","item_id":"one"})"},
          {0,
           R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"one","transcript":"Please send the contract."})"},
          {200, R"({"type":"input_audio_buffer.committed","item_id":"two"})"},
          {400,
           R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"two","transcript":"And the invoice too."})"}},
         "Please send the contract. And the invoice too.",
         nullptr,
         true},
        // The voice detection's commit of the pause arrives after the release: ours follows it.
        {"the pause's commit after the release",
         openAI,
         F::openAI,
         {R"({"type":"input_audio_buffer.speech_stopped","item_id":"one","audio_end_ms":900})"},
         {},
         {{0, R"({"type":"input_audio_buffer.committed","item_id":"one"})"},
          {0,
           R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"one","transcript":"First sentence."})"},
          {0, R"({"type":"input_audio_buffer.committed","item_id":"two"})"},
          {300,
           R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"two","transcript":"And the rest."})"}},
         "First sentence. And the rest.",
         nullptr},
        // Released during the pause: the detection's commit is still being transcribed and
        // ours finds nothing new, which the vendor says as an error of that one kind.
        {"released during the pause",
         openAI,
         F::openAI,
         {R"({"type":"input_audio_buffer.committed","item_id":"one"})"},
         {},
         {{0,
           R"({"type":"error","error":{"type":"invalid_request_error","code":"input_audio_buffer_commit_empty","message":"buffer too small"}})"},
          {200,
           R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"one","transcript":"First sentence."})"}},
         "First sentence.",
         nullptr},
        // The segment before the release is finished after the one the release committed: the
        // words keep the order in which they were spoken.
        {"segments finished out of order",
         openAI,
         F::openAI,
         {R"({"type":"input_audio_buffer.committed","item_id":"one"})"},
         {},
         {{0, R"({"type":"input_audio_buffer.committed","item_id":"two"})"},
          {0,
           R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"two","transcript":"And the rest."})"},
          {300,
           R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"one","transcript":"First sentence."})"}},
         "First sentence. And the rest.",
         nullptr},
    };
    return all;
}

bool isEndOfAudio(const FakeRealtimeServer::Received& r) {
    return r.isText &&
           (r.payload.contains("\"commit\":true") || r.payload.contains("input_audio_buffer.commit\""));
}

void sendAll(QWebSocket& socket, const std::vector<const char*>& messages) {
    for (const char* message : messages)
        socket.sendTextMessage(message);
}

std::string outcomeOf(WebSocketSpeechSession& session, F format) {
    try {
        return runTask(session.finish(format, 2000));
    } catch (const std::exception& error) {
        return "failed: " + userMessageOf(error);
    }
}

TEST(RealtimeEndOfTake, OnlyTheAnswerToOurEndOfAudioEndsTheTake) {
    for (const auto& c : cases()) {
        const auto& model = *catalog::speechModel(c.modelID);
        SCOPED_TRACE(model.displayName + ": " + c.name);
        FakeRealtimeServer server;
        auto spokeFirst = std::make_shared<bool>(false);
        server.onMessage = [&c, spokeFirst](QWebSocket& socket, const FakeRealtimeServer::Received& r) {
            if (isEndOfAudio(r)) {
                for (const Say& say : c.answer)
                    QTimer::singleShot(say.afterMilliseconds, &socket,
                                       [&socket, message = say.message] { socket.sendTextMessage(message); });
            } else if (!*spokeFirst) {
                *spokeFirst = true;
                sendAll(socket, c.midTake);
                sendAll(socket, c.beforeEnd);
            }
        };
        WebSocketSpeechSession session;
        runTask(session.connect(credentialFor(server), c.format, model));
        runTask(session.send(quietFrame(), c.format));
        // The pause: the first sentence is on screen before the user speaks on and lets go.
        const bool firstSentenceMidTake = std::any_of(c.midTake.begin(), c.midTake.end(), [](const char* m) {
            return std::string(m).find("First sentence.") != std::string::npos;
        });
        if (firstSentenceMidTake) {
            ASSERT_TRUE(waitUntil([&] { return session.transcript() == "First sentence."; }));
        }
        if (c.twoSentences) {
            for (const auto& frame : twoSpokenSentences())
                runTask(session.send(frame, c.format));
        } else {
            runTask(session.send(quietFrame(), c.format));
        }

        const std::string expected =
            c.transcript ? std::string(c.transcript)
                         : "failed: " + (c.failure ? std::string(c.failure)
                                                   : model.displayName + " took too long to respond.");
        EXPECT_EQ(outcomeOf(session, c.format), expected);
    }
}

} // namespace
} // namespace tolvane
