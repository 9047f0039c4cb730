/*
 * Drives a streaming session against a fake speech provider through attaching, replacing,
 * finishing, cancelling and closing. Audio goes in as one-sample frames that carry a number, so
 * the numbers the fake recorded show which frames reached it and in what order. Gates in the fake
 * hold back its start or its sends, which lets a test act at exactly that moment; the gate is
 * resolved before the test ends. The last test needs no session and checks how a stream of partial
 * texts drops entries when nobody reads it.
 */
#include <gtest/gtest.h>

#include "support/EventLoop.h"
#include "support/FakeSpeechProvider.h"

#include "base/async/Cancellation.h"
#include "speech/PartialStream.h"
#include "speech/StreamingProviderSession.h"

namespace tolvane {
namespace {

using testing::FakeSpeechProvider;
using testing::runTask;
using testing::waitUntil;

// The marker's two bytes are the frame's whole audio. QByteArray copies them, so the frame does
// not point at the parameter after the return.
CapturedAudioFrame frame(std::int16_t marker) {
    CapturedAudioFrame f;
    f.pcm16LittleEndian = QByteArray(reinterpret_cast<const char*>(&marker), 2);
    f.sampleCount = 1;
    return f;
}

// The reverse of frame(): it reads the first two bytes of each frame, so no frame may be empty.
std::vector<std::int16_t> markers(const std::vector<CapturedAudioFrame>& frames) {
    std::vector<std::int16_t> out;
    for (const auto& f : frames)
        out.push_back(*reinterpret_cast<const std::int16_t*>(f.pcm16LittleEndian.constData()));
    return out;
}

// GoogleTest builds a new fixture for each test, so no session is shared. The session must stay
// declared above the partials, which are made from it during initialization.
struct SessionFixture : ::testing::Test {
    std::shared_ptr<StreamingProviderSession> session = StreamingProviderSession::make();
    std::shared_ptr<AsyncStream<SpeechPartial>> partials = session->makePartialStream();
};

// Frames 1 and 2 arrive with no provider and have to be kept for the attach; frame 3 comes after
// it. The sent frames are compared only after finish, which waits for the sends.
TEST_F(SessionFixture, FramesBeforeAndAfterAttachAreSentInOrderAndFinishReturnsTheTranscript) {
    auto provider = std::make_shared<FakeSpeechProvider>();
    session->addFrame(frame(1));
    session->addFrame(frame(2));
    runTask(session->attachProvider(provider, {}, {}));
    session->addFrame(frame(3));
    EXPECT_EQ(runTask(session->finish()), "hello world");
    EXPECT_EQ(markers(provider->sent), (std::vector<std::int16_t>{1, 2, 3}));
    EXPECT_TRUE(session->lastFrameDrainMilliseconds().has_value());
    EXPECT_TRUE(session->lastProviderFinalizeMilliseconds().has_value());
    EXPECT_EQ(session->activeModel()->id, "deepgram.nova-3");
}

// The first provider already had frames 1 and 2, yet the second gets 1, 2 and 3: the session keeps
// sent frames for the whole take, not just those still waiting.
TEST_F(SessionFixture, AReplacementReceivesTheWholeTakeAndTheOldPartialsStop) {
    auto first = std::make_shared<FakeSpeechProvider>();
    session->addFrame(frame(1));
    runTask(session->attachProvider(first, {}, {}));
    session->addFrame(frame(2));
    // Sending runs on its own after addFrame, so the test waits until both frames are out; only
    // then does the replacement prove that sent frames are sent again.
    ASSERT_TRUE(waitUntil([&] { return first->sent.size() == 2; }));

    auto second = std::make_shared<FakeSpeechProvider>("assemblyai.streaming");
    runTask(session->replaceProvider(second, {}, {}));
    EXPECT_TRUE(first->cancelled && first->closed);
    // The old provider speaks first. Were its stream still passed on, "stale" would be the first
    // partial read below.
    first->stream->yield({"stale", false, {}});
    second->stream->yield({"fresh", false, {}});
    session->addFrame(frame(3));
    EXPECT_EQ(runTask(session->finish()), "hello world");
    EXPECT_EQ(markers(second->sent), (std::vector<std::int16_t>{1, 2, 3}));
    const auto partial = runTask(partials->next());
    ASSERT_TRUE(partial.has_value());
    EXPECT_EQ(partial->text, "fresh");
    EXPECT_EQ(session->activeModel()->id, "assemblyai.streaming");
}

TEST_F(SessionFixture, ASendFailureStopsSendingAndFailsFinishWithThatError) {
    auto provider = std::make_shared<FakeSpeechProvider>();
    provider->failSendAt = 1;
    for (std::int16_t i = 1; i <= 4; ++i)
        session->addFrame(frame(i));
    // The sends run as soon as the provider is ready, so the attach itself may see the failure.
    try {
        runTask(session->attachProvider(provider, {}, {}));
    } catch (const WendralError& error) {
        EXPECT_EQ(error.userMessage(), "Deepgram socket is unavailable.");
    }
    try {
        runTask(session->finish());
        // Reached only if finish did not throw. FAIL returns from the test and is not caught by
        // the handler below.
        FAIL();
    } catch (const WendralError& error) {
        EXPECT_EQ(error.userMessage(), "Deepgram socket is unavailable.");
    }
    // Frames 2 to 4 were queued as well but are not tried after the failure.
    EXPECT_EQ(markers(provider->sent), (std::vector<std::int16_t>{1}));
    // The drain did not complete, so it has no duration.
    EXPECT_FALSE(session->lastFrameDrainMilliseconds().has_value());
}

TEST_F(SessionFixture, FinishBeforeTheProviderIsReadyFails) {
    auto provider = std::make_shared<FakeSpeechProvider>();
    provider->startGate = Resolution<void>();
    // The attach runs up to the gate and stays there, so finish meets a provider that has not
    // started.
    auto attach = session->attachProvider(provider, {}, {});
    try {
        runTask(session->finish());
        FAIL();
    } catch (const WendralError& error) {
        EXPECT_EQ(error.userMessage(), "Speech provider is unavailable.");
    }
    // Lets the waiting attach run to its end, so that no coroutine outlives the test.
    provider->startGate->resolve();
    runTask(std::move(attach));
}

TEST_F(SessionFixture, CancelDuringTheDrainFailsFinishAndEndsThePartialsWithCanceled) {
    auto provider = std::make_shared<FakeSpeechProvider>();
    // Holds frame 1 inside the send, which keeps finish in its drain until the cancel arrives.
    provider->sendGate = Resolution<void>();
    runTask(session->attachProvider(provider, {}, {}));
    session->addFrame(frame(1));
    auto finishing = session->finish();
    runTask(session->cancel());
    // The waiting finish gets a CancellationError, while the reader of the partials gets a
    // WendralError with a sentence for the user.
    EXPECT_THROW(runTask(std::move(finishing)), CancellationError);
    try {
        runTask(partials->next());
        FAIL();
    } catch (const WendralError& error) {
        EXPECT_EQ(error.userMessage(), "Dictation canceled.");
    }
    EXPECT_TRUE(provider->cancelled);
    provider->sendGate->resolve();
}

TEST_F(SessionFixture, CloseEndsThePartialsNormally) {
    auto provider = std::make_shared<FakeSpeechProvider>();
    runTask(session->attachProvider(provider, {}, {}));
    provider->stream->yield({"hi", true, {}});
    const auto first = runTask(partials->next());
    EXPECT_EQ(first->text, "hi");
    runTask(session->close());
    // An empty result is the stream's normal end, unlike the error a cancel leaves there.
    EXPECT_EQ(runTask(partials->next()), std::nullopt);
    EXPECT_TRUE(provider->closed);
}

TEST_F(SessionFixture, AProviderStartedAfterItWasReplacedIsCancelledAndTheLateAttachFails) {
    auto slow = std::make_shared<FakeSpeechProvider>();
    slow->startGate = Resolution<void>();
    auto late = session->attachProvider(slow, {}, {});
    auto fast = std::make_shared<FakeSpeechProvider>("assemblyai.streaming");
    runTask(session->replaceProvider(fast, {}, {}));
    // The slow start succeeds only after the other provider took its place, so its attach has to
    // notice the change and cancel what it started.
    slow->startGate->resolve();
    EXPECT_THROW(runTask(std::move(late)), CancellationError);
    EXPECT_TRUE(slow->cancelled);
    session->addFrame(frame(7));
    EXPECT_EQ(runTask(session->finish()), "hello world");
    EXPECT_EQ(markers(fast->sent), (std::vector<std::int16_t>{7}));
}

// Nothing is read until all 1002 entries are published, so the limit must push some out. The
// oldest entry survives because it is final; the partials dropped are older than number 999.
TEST(PartialStream, AFloodKeepsTheNewestAndEveryFinal) {
    auto stream = AsyncStream<SpeechPartial>::make();
    publishPartial(*stream, {"final one", true, {}});
    for (int i = 0; i < 1000; ++i)
        publishPartial(*stream, {"partial " + std::to_string(i), false, {}});
    publishPartial(*stream, {"final two", true, {}});
    // Ends the stream, so the loop below reads what was kept and then gets an empty result instead
    // of waiting.
    stream->finish();
    std::vector<SpeechPartial> read;
    while (auto p = runTask(stream->next()))
        read.push_back(*p);
    ASSERT_EQ(read.size(), partialStreamLimit);
    EXPECT_EQ(read.front().text, "final one");
    EXPECT_EQ(read[read.size() - 2].text, "partial 999");
    EXPECT_EQ(read.back().text, "final two");
}

} // namespace
} // namespace tolvane
