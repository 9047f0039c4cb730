/*
 * Drives real WebSocketSpeechSession objects against a scripted fake server, running the same
 * checks over a table of five vendor dialects. A test picks a dialect, lets script() install the
 * server's handlers, connects, sends one quiet frame to trigger the vendor's reply, then reads the
 * partial stream, the live transcript or the result of finish. Handlers must be in place before
 * connect, because a greeting goes out as soon as the socket opens. The last two tests leave the
 * common path: one feeds repeated segments and the other covers handshakes, subprotocols and
 * refused credentials.
 */
#include <gtest/gtest.h>

#include "support/EventLoop.h"
#include "support/FakeRealtimeServer.h"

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

// How one vendor answers: a greeting for the handshake dialects, a partial after the first
// audio, the final transcript after the last end-of-audio message, and its error.
struct Dialect {
    // Looks up the catalog model, and the lookup is dereferenced unchecked, so the id must exist
    // in the catalog. It also ties the repeated-phrase cases to their dialect.
    const char* modelID;
    F format;
    const char* greeting; // nullptr: none
    // Has to read as "hello wor" once the session has parsed it, since the tests compare with that
    // literal for all dialects.
    const char* partial;
    // Sent in order after the end-of-audio message; together they must make the transcript "hello
    // world".
    std::vector<const char*> finals;
    // Matched as a plain substring of the client's text messages, so it has to be absent from the
    // ones sent earlier, except those that contain "append".
    const char* lastFinalizeMark; // text in the last end-of-audio message
    const char* error;            // nullptr: the vendor hangs up instead
    // The whole text the user would see: the model's display name and the vendor's words where
    // there is an error message, the general socket failure where the vendor hangs up.
    const char* errorMessage;
    // Whether audio is expected as binary frames; otherwise it travels inside text messages.
    bool binaryAudio;
};

// The order matters: the oversized-message test takes entry 1 by index. The list is static, so
// references into it stay valid for the whole run.
const std::vector<Dialect>& dialects() {
    // Two entries need more than one final. AssemblyAI's Termination carries the 1800 seconds
    // checked after finishing. Mistral's delta "ld" extends "hello wor" to "hello world" before
    // the done message states the full text.
    static const std::vector<Dialect> all{
        {"elevenlabs.scribe-v2-realtime", F::elevenLabs, nullptr,
         R"({"message_type":"partial_transcript","text":"hello wor"})",
         {R"({"message_type":"committed_transcript","text":"hello world"})"}, "commit",
         R"({"message_type":"auth_error","error":"bad token"})", "Scribe v2 Realtime reported an error: bad token.", false},
        {"deepgram.nova-3", F::deepgram, nullptr,
         R"({"type":"Results","channel":{"alternatives":[{"transcript":"hello wor"}]},"is_final":false})",
         {R"({"type":"Results","channel":{"alternatives":[{"transcript":"hello world"}]},"is_final":true,"from_finalize":true})"},
         "Finalize", nullptr, "WebSocket is unavailable.", true},
        {"assemblyai.streaming", F::assemblyAI, R"({"type":"Begin"})", R"({"type":"Turn","transcript":"hello wor"})",
         {R"({"type":"Turn","transcript":"hello world","end_of_turn":true})",
          R"({"type":"Termination","session_duration_seconds":1800})"},
         "Terminate", R"({"type":"Error","error":"bad audio"})", "Universal Streaming reported an error: bad audio.", true},
        {"openai.realtime-transcription", F::openAI, nullptr, R"({"type":"transcript.delta","delta":"hello wor"})",
         {R"({"type":"transcription.completed","transcript":"hello world"})"}, "commit", nullptr,
         "WebSocket is unavailable.", false},
        {"mistral.voxtral-mini-realtime", F::mistral, R"({"type":"session.created"})",
         R"({"type":"transcription.text.delta","text":"hello wor"})",
         {R"({"type":"transcription.text.delta","text":"ld"})", R"({"type":"transcription.done","text":"hello world"})"},
         "input_audio.end", R"({"type":"error","error":{"message":"quota"}})", "Voxtral Mini Realtime reported an error: quota.", false},
    };
    return all;
}

// Broad on purpose of matching: a text message with "input_audio" counts, which also covers
// end-of-audio messages such as Mistral's "input_audio.end". Callers therefore have to test for
// the end mark themselves.
bool isAudio(const FakeRealtimeServer::Received& r) {
    return !r.isText || r.payload.contains("input_audio");
}

// Scripts the vendor: greet, answer the first audio with `firstAudioReply`, and the last
// end-of-audio message with the finals.
void script(FakeRealtimeServer& server, const Dialect& d, std::function<void(QWebSocket&)> firstAudioReply) {
    // The dialect and the reply are captured by value, so the handlers do not depend on the
    // arguments of script() after it returns.
    server.onConnected = [d](QWebSocket& socket) {
        if (d.greeting)
            socket.sendTextMessage(d.greeting);
    };
    // Held by shared pointer so that copies of the handler share one flag; the deadline test moves
    // the handler out and calls it from inside another one.
    auto repliedToAudio = std::make_shared<bool>(false);
    server.onMessage = [d, repliedToAudio, firstAudioReply](QWebSocket& socket, const FakeRealtimeServer::Received& r) {
        // Tested before isAudio because an end-of-audio message can pass as audio too. Excluding
        // "append" keeps an audio message from counting as the end when its payload happens to
        // contain the mark.
        if (r.isText && r.payload.contains(d.lastFinalizeMark) && !r.payload.contains("append")) {
            for (const char* final : d.finals)
                socket.sendTextMessage(final);
        } else if (isAudio(r) && !*repliedToAudio) {
            *repliedToAudio = true;
            // The reply runs once per server; later frames get no answer, so a test can send more
            // audio without repeating the script.
            firstAudioReply(socket);
        }
    };
}

// Runs the task to its end and turns the exception into the message a user would read, so tests
// can compare failures as strings.
std::string failureOf(QCoro::Task<std::string> task) {
    try {
        runTask(std::move(task));
    } catch (const std::exception& error) {
        return userMessageOf(error);
    }
    // A task that succeeds gives this marker, which matches no expected message, so the comparison
    // fails visibly instead of passing.
    return "(no error)";
}

// The full happy path: a partial arrives while audio streams, finish returns the final text, and
// the recorded traffic shows how the audio and the credential were sent.
TEST(RealtimeSession, EachDialectStreamsAndFinishes) {
    for (const auto& d : dialects()) {
        SCOPED_TRACE(d.modelID);
        FakeRealtimeServer server;
        script(server, d, [d](QWebSocket& socket) { socket.sendTextMessage(d.partial); });
        WebSocketSpeechSession session;
        runTask(session.connect(credentialFor(server), d.format, *catalog::speechModel(d.modelID)));
        // Taken before any audio is sent, so the stream exists when the vendor's first partial
        // comes back.
        auto partials = session.partialResults();
        runTask(session.send(quietFrame(), d.format));
        EXPECT_EQ(runTask(partials->next())->text, "hello wor");
        EXPECT_EQ(runTask(session.finish(d.format, 5000)), "hello world");
        // Finds the first audio message among everything received, since session setup texts may
        // come before it.
        const auto audio = std::find_if(server.received.begin(), server.received.end(), isAudio);
        ASSERT_NE(audio, server.received.end());
        EXPECT_EQ(!audio->isText, d.binaryAudio);
        EXPECT_EQ(server.handshake.rawHeader("Authorization"), "Token t");
        if (d.format == F::assemblyAI) {
            EXPECT_EQ(session.providerSessionDurationSeconds(), 1800.0);
        }
        if (d.format == F::mistral) {
            // For Mistral the configuration must be the first text on the wire, ahead of the
            // audio.
            EXPECT_TRUE(server.texts().front().contains("session.update"));
        }
        session.close();
        // Closing does not discard what is queued: the final text is still the next item after the
        // partial read earlier.
        EXPECT_EQ(runTask(partials->next())->text, "hello world");
    }
}

// Covers both ways a vendor can fail, an error message or a policy-violation close, as the reply
// to the first audio.
TEST(RealtimeSession, AVendorErrorFailsTheSessionWithItsMessage) {
    for (const auto& d : dialects()) {
        SCOPED_TRACE(d.modelID);
        FakeRealtimeServer server;
        script(server, d, [d](QWebSocket& socket) {
            if (d.error)
                socket.sendTextMessage(d.error);
            else
                socket.close(QWebSocketProtocol::CloseCodePolicyViolated, "bad token");
        });
        WebSocketSpeechSession session;
        runTask(session.connect(credentialFor(server), d.format, *catalog::speechModel(d.modelID)));
        auto partials = session.partialResults();
        runTask(session.send(quietFrame(), d.format));
        // Waiting here also sets the order: the failure has reached the session before finish is
        // called below.
        EXPECT_THROW(runTask(partials->next()), WendralError);
        // The stream has failed; finish says why, without sending into a closed socket.
        EXPECT_EQ(failureOf(session.finish(d.format, 5000)), d.errorMessage);
    }
}

// Without the vendor's mark that it heard the end, neither silence nor what it sent so far is
// the transcript: the finish fails as the engine's time-out, so the take is replayed to the
// fallback engine or kept for recovery.
TEST(RealtimeSession, AVendorThatNeverMarksTheEndIsCutShortAtTheDeadline) {
    // Two rounds per dialect: first a vendor that answers nothing after the greeting, then one
    // that sends a partial and stops. Both must end in the same time-out message, but the second
    // must also hand over the partial text.
    for (const auto& d : dialects()) {
        SCOPED_TRACE(d.modelID);
        const std::string timedOut = catalog::speechModel(d.modelID)->displayName + " took too long to respond.";
        {
            FakeRealtimeServer server;
            script(server, d, [](QWebSocket&) {});
            // Drops the reply handler but keeps onConnected, because the handshake dialects still
            // need their greeting to get through connect.
            server.onMessage = nullptr;
            WebSocketSpeechSession session;
            runTask(session.connect(credentialFor(server), d.format, *catalog::speechModel(d.modelID)));
            runTask(session.send(quietFrame(), d.format));
            EXPECT_EQ(failureOf(session.finish(d.format, 100)), timedOut);
        }
        FakeRealtimeServer server;
        script(server, d, [d](QWebSocket& socket) { socket.sendTextMessage(d.partial); });
        // Takes the scripted handler out so the wrapper below can pass audio on to it and swallow
        // the end-of-audio message, which would otherwise trigger the finals.
        auto answered = std::move(server.onMessage);
        // The vendor hears the first second, then goes quiet: no final, no end mark.
        server.onMessage = [answered, d](QWebSocket& socket, const FakeRealtimeServer::Received& r) {
            const bool endOfAudio = r.isText && r.payload.contains(d.lastFinalizeMark) && !r.payload.contains("append");
            if (isAudio(r) && !endOfAudio)
                answered(socket, r);
        };
        WebSocketSpeechSession session;
        runTask(session.connect(credentialFor(server), d.format, *catalog::speechModel(d.modelID)));
        runTask(session.send(quietFrame(), d.format));
        // The partial has to be in the transcript before the 100 ms deadline starts, or the error
        // might carry no text.
        ASSERT_TRUE(waitUntil([&] { return session.transcript() == "hello wor"; }));
        // Stays empty if finish returns normally, so the comparison after the catch fails in that
        // case as well.
        std::optional<std::string> cut;
        try {
            runTask(session.finish(d.format, 100));
        } catch (const TranscriptCutShortError& error) {
            cut = error.partialText();
            EXPECT_EQ(userMessageOf(error), timedOut);
        }
        EXPECT_EQ(cut, "hello wor");
    }
}

TEST(RealtimeSession, AHundredMegabyteMessageFailsTheSession) {
    const auto& d = dialects()[1]; // the cap is the socket's, the same for every dialect
    FakeRealtimeServer server;
    // 100 << 20 is 104,857,600 bytes, sent as one message in reply to the first audio.
    script(server, d, [](QWebSocket& socket) { socket.sendBinaryMessage(QByteArray(100 << 20, '{')); });
    WebSocketSpeechSession session;
    runTask(session.connect(credentialFor(server), d.format, *catalog::speechModel(d.modelID)));
    runTask(session.send(quietFrame(), d.format));
    // The long deadline leaves room for the transfer, and the expected wording differs from the
    // time-out's, so running out of time would not pass as the size failure.
    const auto message = failureOf(session.finish(d.format, 30000));
    EXPECT_NE(message.find("is unavailable."), std::string::npos) << message;
}

// Nobody reads the stream while 2000 partials arrive. The backlog must stay within 256 items and
// still end with the final text, so older partials are the ones to give up.
TEST(RealtimeSession, AFloodOfPartialsKeepsTheNewestAndTheFinal) {
    for (const auto& d : dialects()) {
        SCOPED_TRACE(d.modelID);
        FakeRealtimeServer server;
        script(server, d, [d](QWebSocket& socket) {
            for (int i = 0; i < 2000; ++i)
                socket.sendTextMessage(d.partial);
        });
        WebSocketSpeechSession session;
        runTask(session.connect(credentialFor(server), d.format, *catalog::speechModel(d.modelID)));
        auto partials = session.partialResults();
        runTask(session.send(quietFrame(), d.format));
        // Mistral's partials are deltas that append, so here "hello world" can only come from the
        // done message replacing the text built up so far.
        EXPECT_EQ(runTask(session.finish(d.format, 10000)), "hello world");
        // Closing ends the stream, which lets the loop below finish: next() then yields an empty
        // value once the queued items are read.
        session.close();
        std::vector<SpeechPartial> read;
        while (auto p = runTask(partials->next()))
            read.push_back(*p);
        EXPECT_LE(read.size(), 256u);
        ASSERT_FALSE(read.empty());
        EXPECT_EQ(read.back().text, "hello world");
    }
}

// A phrase said twice is two segments; only a copy of one segment sent again is dropped (by
// the vendor's segment identity where it has one, else as a repeat of the segment just
// committed), and a later copy of the same segment revises it.
TEST(RealtimeSession, ARepeatedPhraseIsSpeechAndAResentSegmentIsNot) {
    struct Case {
        const char* modelID;
        std::vector<const char*> messages;
    };
    // All five must read "Okay. Ship the release tonight. Okay." Deepgram's two results at start
    // 0.0 are one segment, while the one at 3.4 is new speech. AssemblyAI's second turn 0 turns
    // "okay" into "Okay.", and its blank turn 3 adds nothing. ElevenLabs gives no identity, so the
    // timestamped copy is dropped as a repeat of the segment just before it, and the last "Okay."
    // stays because another segment lies between. Mistral's deltas are simply joined.
    const std::vector<Case> cases{
        {"elevenlabs.scribe-v2-realtime",
         {R"({"message_type":"committed_transcript","text":"Okay."})",
          R"({"message_type":"committed_transcript_with_timestamps","text":"Okay."})",
          R"({"message_type":"committed_transcript","text":"Ship the release tonight."})",
          R"({"message_type":"committed_transcript","text":"Okay."})"}},
        {"deepgram.nova-3",
         {R"({"type":"Results","start":0.0,"channel":{"alternatives":[{"transcript":"Okay."}]},"is_final":true})",
          R"({"type":"Results","start":0.0,"channel":{"alternatives":[{"transcript":"Okay."}]},"is_final":true})",
          R"({"type":"Results","start":1.2,"channel":{"alternatives":[{"transcript":"Ship the release tonight."}]},"is_final":true})",
          R"({"type":"Results","start":3.4,"channel":{"alternatives":[{"transcript":"Okay."}]},"is_final":true})"}},
        {"assemblyai.streaming",
         {R"({"type":"Turn","turn_order":0,"transcript":"okay","end_of_turn":true})",
          R"({"type":"Turn","turn_order":0,"transcript":"Okay.","end_of_turn":true})",
          R"({"type":"Turn","turn_order":1,"transcript":"Ship the release tonight.","end_of_turn":true})",
          R"({"type":"Turn","turn_order":2,"transcript":"Okay.","end_of_turn":true})",
          R"({"type":"Turn","turn_order":3,"transcript":"   ","end_of_turn":false})"}},
        {"openai.realtime-transcription",
         {R"({"type":"transcription.completed","item_id":"a","transcript":"Okay."})",
          R"({"type":"transcription.completed","item_id":"a","transcript":"Okay."})",
          R"({"type":"transcription.completed","item_id":"b","transcript":"Ship the release tonight."})",
          R"({"type":"transcription.completed","item_id":"c","transcript":"Okay."})"}},
        {"mistral.voxtral-mini-realtime",
         {R"({"type":"transcription.text.delta","text":"Okay."})",
          R"({"type":"transcription.text.delta","text":" Ship the release tonight."})",
          R"({"type":"transcription.text.delta","text":" Okay."})"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modelID);
        // Compares as std::string, since comparing the two char pointers would test addresses
        // rather than text. The result is dereferenced unchecked, so a case must name a model
        // listed in dialects().
        const auto& d = *std::find_if(dialects().begin(), dialects().end(),
                                      [&](const Dialect& each) { return std::string(each.modelID) == c.modelID; });
        FakeRealtimeServer server;
        script(server, d, [c](QWebSocket& socket) {
            for (const char* message : c.messages)
                socket.sendTextMessage(message);
        });
        WebSocketSpeechSession session;
        runTask(session.connect(credentialFor(server), d.format, *catalog::speechModel(d.modelID)));
        runTask(session.send(quietFrame(), d.format));
        // Reads the live transcript without calling finish, so the scripted finals are not sent
        // and cannot replace the segments under test.
        EXPECT_TRUE(waitUntil([&] { return session.transcript() == "Okay. Ship the release tonight. Okay."; }))
            << session.transcript();
    }
}

TEST(RealtimeSession, HandshakesAndRefusedCredentials) {
    {
        FakeRealtimeServer silent; // accepts the socket, never says "Begin"
        WebSocketSpeechSession session;
        auto model = *catalog::speechModel("assemblyai.streaming");
        try {
            runTask(session.connect(credentialFor(silent), F::assemblyAI, model));
            // Reached only if connect succeeds without the greeting, which means the handshake was
            // not awaited.
            FAIL();
        } catch (const WendralError& error) {
            EXPECT_EQ(error.userMessage(), "AssemblyAI connection took too long to respond.");
        }
    }
    {
        // The server is given two subprotocols, and the credential lists them with blank entries:
        // "a, ,b," has to go out as "a, b". The unrelated X-Other header must not be sent at all.
        FakeRealtimeServer server({"a", "b"});
        server.onConnected = [](QWebSocket& socket) { socket.sendTextMessage(R"({"type":"session.created"})"); };
        WebSocketSpeechSession session;
        runTask(session.connect(credentialFor(server, {{"sec-websocket-protocol", "a, ,b,"}, {"X-Other", "1"}}),
                                F::mistral, *catalog::speechModel("mistral.voxtral-mini-realtime")));
        EXPECT_EQ(server.handshake.rawHeader("Sec-WebSocket-Protocol"), "a, b");
        EXPECT_TRUE(server.handshake.rawHeader("X-Other").isEmpty());
        session.close();
        // send() yields no string, so a small coroutine wraps it to fit failureOf. The lambda
        // captures by reference and is a temporary, which works because failureOf runs the task to
        // its end within the same full expression.
        EXPECT_EQ(failureOf([&]() -> QCoro::Task<std::string> {
                      co_await session.send(quietFrame(), F::mistral);
                      co_return "";
                  }()),
                  "WebSocket is unavailable.");
    }
    FakeRealtimeServer server;
    const auto model = *catalog::speechModel("deepgram.nova-3");
    // A line break in a header's name or value would start a new header line in the request, so
    // connect must throw for CR LF, for a lone LF at the end of a value, and for a break inside a
    // name.
    const std::map<std::string, std::string> bad[] = {{{"Authorization", "Token t\r\nX-Injected: 1"}},
                                                      {{"Authorization", "Token t\n"}},
                                                      {{"Bad\nName", "v"}}};
    for (const auto& headers : bad) {
        WebSocketSpeechSession session;
        EXPECT_THROW(runTask(session.connect(credentialFor(server, headers), F::deepgram, model)), WendralError);
    }
    // Valid headers, but an unencrypted ws address on a host other than the fake server: the
    // credential must be refused for its address alone.
    auto remote = credentialFor(server);
    remote.connectionURL = QUrl("ws://speech.example.com/v1/listen");
    WebSocketSpeechSession session;
    EXPECT_THROW(runTask(session.connect(remote, F::deepgram, model)), WendralError);
    // The refusals came before any connection: the fake server has had no client through all the
    // header attempts.
    EXPECT_EQ(server.client, nullptr);
}

} // namespace
} // namespace tolvane
