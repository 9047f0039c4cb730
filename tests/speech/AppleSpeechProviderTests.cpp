/*
 * Drives the on-device speech provider through a fake recogniser and a sleep source moved by hand,
 * then checks how the factory maps stored ids to engines. A typical test starts a session, sends
 * frames, yields recognised text into the fake session's stream and resolves `finalized`, after
 * which finish() returns the transcript or throws. Deadlines pass only when a test advances the
 * sleeper, so a test first waits until the provider is asleep. Messages are compared as the user
 * would read them.
 */
#include <gtest/gtest.h>

#include "support/EventLoop.h"
#include "support/FakeOnDeviceRecognizer.h"

#include "base/async/Cancellation.h"
#include "model/ModelCatalog.h"
#include "model/WendralError.h"
#include "speech/AppleSpeechProvider.h"
#include "speech/FinishAllowance.h"
#include "speech/SpeechProviderFactory.h"

namespace tolvane {
namespace {

using testing::FakeOnDeviceRecognizer;
using testing::runTask;
using testing::waitUntil;
using namespace std::chrono_literals;

// Gives the user's wording of whatever the call throws. A call that does not throw gives "(no
// error)", so an expected failure that never came shows up as a readable mismatch.
std::string messageOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& error) {
        return userMessageOf(error);
    }
    return "(no error)";
}

CapturedAudioFrame frameOf(std::int64_t samples, std::int64_t rate = 16000) {
    CapturedAudioFrame frame;
    // Two bytes a sample, so 800 samples are 1600 bytes, or 50 ms at 16000 Hz. The bytes are 1 and
    // not 0, so a test can tell this audio from silence the provider puts in.
    frame.pcm16LittleEndian = QByteArray(samples * 2, '\x01');
    frame.sampleRate = rate;
    frame.sampleCount = samples;
    return frame;
}

// GoogleTest builds a new fixture for each test, so sessions and call counts never carry over. The
// provider is declared last because it is made from the two members above it, and the tests steer
// it through those same shared objects.
struct ProviderFixture : ::testing::Test {
    std::shared_ptr<FakeOnDeviceRecognizer> recognizer = std::make_shared<FakeOnDeviceRecognizer>();
    std::shared_ptr<ManualSleepSource> sleeper = std::make_shared<ManualSleepSource>();
    std::shared_ptr<AppleSpeechProvider> provider = std::make_shared<AppleSpeechProvider>(recognizer, sleeper);
};

TEST(TranscriptJoining, Table) {
    // A space is added only where neither side has one and the addition does not attach to the
    // word before: "(aside)" gets a space, while an apostrophe, a comma or a percent sign does
    // not. An empty side adds no space.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"Hello", "(aside)", "Hello (aside)"}, {"Hello", "\u2019s", "Hello\u2019s"},
        {"Hello ", "world", "Hello world"},    {"", "world", "world"},
        {"Hello", "", "Hello"},                {"Hello", ", thanks", "Hello, thanks"},
        {"Hello", " world", "Hello world"},    {"Rate", "%", "Rate%"},
    };
    for (auto [existing, addition, expected] : cases)
        EXPECT_EQ(joinTranscriptSegments(existing, addition), expected);
}

// Volatile text is a guess that the next result replaces: "wor" is shown after "Hello" and then
// gives way to the final "world", without ever entering the finalized text.
TEST(TranscriptJoining, AccumulatorFollowsFinalAndVolatileResults) {
    AppleSpeechTranscriptAccumulator accumulator;
    std::vector<std::string> published;
    for (auto [text, isFinal] : std::vector<std::pair<std::string, bool>>{{"Hello", true}, {"wor", false}, {"world", true}}) {
        accumulator.apply(text, isFinal);
        published.push_back(accumulator.fullText());
    }
    EXPECT_EQ(published, (std::vector<std::string>{"Hello", "Hello wor", "Hello world"}));
    EXPECT_EQ(accumulator.volatileText, "");
    accumulator.apply(", thanks", true);
    EXPECT_EQ(accumulator.finalizedText, "Hello world, thanks");
    accumulator.apply("maybe", false);
    // A final result of spaces alone still settles the guess: "maybe" disappears and nothing is
    // appended.
    accumulator.apply("   ", true);
    EXPECT_EQ(accumulator.finalizedText, "Hello world, thanks");
    EXPECT_EQ(accumulator.volatileText, "");
}

TEST(ContextualStrings, TrimFoldAndLimit) {
    // Spaces are trimmed, and terms that differ only in case or accent count as one, with the
    // first spelling kept. The 81 character term is dropped whole, not shortened.
    EXPECT_EQ(AppleSpeechProvider::sanitizedContextualStrings({"  Acme  ", "acme", "\u00C1CME", std::string(81, 'a')}),
              std::vector<std::string>{"Acme"});
    std::vector<std::string> many;
    for (int i = 0; i < 150; ++i)
        many.push_back("term" + std::to_string(i));
    // Of 150 different terms the first 100 are kept in their order, so the last one left is
    // "term99".
    const auto kept = AppleSpeechProvider::sanitizedContextualStrings(many);
    ASSERT_EQ(kept.size(), 100u);
    EXPECT_EQ(kept.back(), "term99");
}

TEST_F(ProviderFixture, AvailabilityReasons) {
    struct Case {
        bool available, english;
        RecognizerAssetStatus status;
        ProviderAvailability expected;
    };
    using S = RecognizerAssetStatus;
    // The first two rows have the language model installed, so their reasons can come only from
    // the computer or the language. Each row sets all three values, because one recogniser serves
    // the whole table.
    const Case cases[] = {
        {false, true, S::installed, ProviderAvailability::unavailable("Unavailable on this computer")},
        {true, false, S::installed, ProviderAvailability::unavailable("English is not supported")},
        {true, true, S::unsupported, ProviderAvailability::unavailable("Language model is unsupported")},
        {true, true, S::supported, ProviderAvailability::unavailable("Language model needs download")},
        {true, true, S::downloading, ProviderAvailability::unavailable("Downloading language model")},
        {true, true, S::installed, ProviderAvailability::available()},
    };
    for (const auto& c : cases) {
        recognizer->available = c.available;
        recognizer->supportsEnglish = c.english;
        recognizer->status = c.status;
        EXPECT_EQ(runTask(provider->availability()), c.expected) << c.expected.reason();
    }
}

TEST_F(ProviderFixture, StartRefusalsAndSessionlessCalls) {
    EXPECT_EQ(messageOf([&] { runTask(provider->finish()); }), "On-device speech session is unavailable.");
    EXPECT_EQ(messageOf([&] { runTask(provider->send(frameOf(10))); }), "On-device speech session is unavailable.");
    recognizer->status = RecognizerAssetStatus::supported;
    EXPECT_EQ(messageOf([&] { runTask(provider->start({}, {})); }), "On-device speech assets is unavailable.");
    // The assets are still not installed at this point, so the changed message shows that the
    // language is checked before the assets.
    recognizer->supportsEnglish = false;
    EXPECT_EQ(messageOf([&] { runTask(provider->start({}, {})); }), "On-device speech English is unavailable.");
}

// Follows one session from start to finish, then a second one, to show what belongs to a session
// and what to the provider.
TEST_F(ProviderFixture, LeadingSilenceOncePerSessionAndPartialsAccumulate) {
    runTask(provider->start({}, {" Acme ", "acme"}));
    EXPECT_EQ(recognizer->lastContextualStrings, std::vector<std::string>{"Acme"});
    EXPECT_EQ(recognizer->reserved, std::vector<std::string>{"en-US"});
    auto partials = runTask(provider->partialResults());
    runTask(provider->send(frameOf(800)));
    runTask(provider->send(frameOf(800)));
    auto session = recognizer->sessions.back();
    // Two frames were sent but three pieces arrived: the silence goes in once, before the first
    // frame.
    ASSERT_EQ(session->accepted.size(), 3u);
    // 3840 bytes are 1920 samples, which is 120 ms at 16000 Hz.
    EXPECT_EQ(session->accepted[0], QByteArray(3840, '\0'));
    EXPECT_EQ(session->accepted[1].size(), 1600);

    // Each partial carries the whole text so far, not just the new piece, so the second reads
    // "Hello wor".
    session->stream->yield({"Hello", true});
    session->stream->yield({"wor", false});
    EXPECT_EQ(runTask(partials->next())->text, "Hello");
    EXPECT_EQ(runTask(partials->next())->text, "Hello wor");

    // Resolved before finish() is called, so the finish has nothing to wait for. The guess "wor"
    // was never made final, yet it stays in the transcript.
    session->finalized.resolve();
    EXPECT_EQ(runTask(provider->finish()), "Hello wor");
    EXPECT_EQ(runTask(partials->next()), std::nullopt);
    EXPECT_EQ(messageOf([&] { runTask(provider->send(frameOf(10))); }), "On-device speech session is unavailable.");

    // A new session gets silence again; an 8 Hz frame gets one silent sample.
    runTask(provider->cancel());
    runTask(provider->start({}, {}));
    // At 8 Hz, 120 ms is 0.96 of a sample, which comes out as one sample of two bytes.
    runTask(provider->send(frameOf(4, 8)));
    EXPECT_EQ(recognizer->sessions.back()->accepted[0], QByteArray(2, '\0'));
}

// What the recogniser had when the deadline ended the finish is not the transcript: the finish
// fails as the engine's timeout, carrying the cut text for whoever may show it.
TEST_F(ProviderFixture, AFinishEndedByItsDeadlineIsCutShortNotFinal) {
    runTask(provider->start({}, {}));
    auto partials = runTask(provider->partialResults());
    runTask(provider->send(frameOf(800)));
    auto session = recognizer->sessions.back();
    session->stream->yield({"so far", false});
    // The text must have reached the provider before time moves, or the deadline could fire with
    // nothing to carry.
    ASSERT_TRUE(waitUntil([&] { return provider->transcript().volatileText == "so far"; }));
    auto finishing = provider->finish();
    // Advancing before the finish has gone to sleep would not count towards its deadline.
    ASSERT_TRUE(waitUntil([&] { return sleeper->pendingSleeps() == 1; }));
    sleeper->advance(3s);
    std::optional<std::string> cutText;
    std::string message;
    try {
        runTask(std::move(finishing));
    } catch (const TranscriptCutShortError& error) {
        // Only this error type is caught. Another exception fails the test by itself, and a finish
        // that returns normally leaves `cutText` empty and fails below.
        cutText = error.partialText();
        message = userMessageOf(error);
    }
    EXPECT_EQ(cutText, "so far");
    EXPECT_EQ(message, "PocketSphinx took too long to respond.");
    EXPECT_TRUE(session->cancelled);

    // Nothing recognised by the deadline is a timeout too, never "No speech was detected."
    runTask(provider->start({}, {}));
    // The same provider starts again after a cut finish without being cancelled by the caller, and
    // this time no text was yielded.
    auto finishingEmpty = provider->finish();
    ASSERT_TRUE(waitUntil([&] { return sleeper->pendingSleeps() == 1; }));
    sleeper->advance(3s);
    EXPECT_EQ(messageOf([&] { runTask(std::move(finishingEmpty)); }), "PocketSphinx took too long to respond.");
}

// Audio fed faster than real time is still queued when the input ends; the deadline waits for
// it before the finalize limit counts.
TEST_F(ProviderFixture, TheFinishDeadlineGrowsWithTheAudioTheDecoderHasNotReached) {
    runTask(provider->start({}, {}));
    runTask(provider->send(frameOf(800)));
    auto session = recognizer->sessions.back();
    session->backlog = 60s;
    auto finishing = provider->finish();
    ASSERT_TRUE(waitUntil([&] { return sleeper->pendingSleeps() == 1; }));
    // 62 seconds pass, one less than the 60 s of queued audio plus the 3 s limit. A deadline that
    // ignored the queue would have ended the finish long before.
    sleeper->advance(3s + 59s);
    session->stream->yield({"every word of the take", true});
    session->finalized.resolve();
    EXPECT_EQ(runTask(std::move(finishing)), "every word of the take");
    EXPECT_FALSE(session->cancelled);
}

// A busy machine decodes slower than real time. The finish is owed the audio left and the end
// of the take at the pace measured now, and more while the decoder keeps working; only a
// decoder that stopped is cut short. Each case is a take held back by `backlog` at release,
// decoded at `actualPace` (the pace measured at release may be older), `open` of speech since
// its last pause and `again` to hear once more, and `endWork` of real-time work for its end,
// which moves no count (ending 60 s of speech without a pause takes PocketSphinx 5.5 to 6.2 s).
TEST_F(ProviderFixture, TheFinishDeadlineFollowsTheDecodersMeasuredPace) {
    struct Case {
        const char* name;
        // Empty while no pace has been measured. It is kept apart from `actualPace` so that a case
        // can start with a measurement that no longer holds.
        std::optional<double> measuredPace;
        double actualPace;
        std::chrono::milliseconds backlog;
        std::chrono::milliseconds endWork;
        bool stalls;
        bool finishes;
        std::chrono::milliseconds open = 0ms;
        std::chrono::milliseconds again = 0ms;
    };
    const Case cases[] = {
        {"twice slower than real time", 2.0, 2.0, 4s, 4s, false, true},
        {"busier after the pace was measured", 1.5, 3.0, 10s, 2s, false, true},
        {"a pace not measured yet", std::nullopt, 1.5, 10s, 1s, false, true},
        {"a decoder that stopped", 2.0, 2.0, 4s, 4s, true, false},
        {"the end of 60 s without a pause", 0.4, 1.0, 0s, 6500ms, false, true, 60s},
        {"a first take heard again at its end", 0.4, 1.0, 0s, 9s, false, true, 20s, 20s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runTask(provider->start({}, {}));
        runTask(provider->send(frameOf(800)));
        auto session = recognizer->sessions.back();
        // These fields are what the fake session reports to the provider. They are set before
        // finish(), so its first allowance is already worked out from them.
        session->pace = c.measuredPace;
        session->backlog = c.backlog;
        session->open = c.open;
        session->again = c.again;
        session->stream->yield({"every word of the take", true});
        std::optional<std::string> text;
        std::string failure;
        bool done = false;
        // Captures nothing and takes its targets as parameters: a coroutine keeps its parameters
        // in its own frame, but a lambda's captures only live as long as the lambda. The
        // referenced variables are declared before the task and outlive it. Errors are stored as
        // text, so `done` is set however the finish ends.
        auto watch = [](QCoro::Task<std::string> task, std::optional<std::string>& text, std::string& failure,
                        bool& done) -> QCoro::Task<void> {
            try {
                text = co_await std::move(task);
            } catch (const std::exception& error) {
                failure = userMessageOf(error);
            }
            done = true;
        };
        auto running = watch(provider->finish(), text, failure, done);
        // The decoder's work, 100 ms of virtual time at a time.
        constexpr auto step = 100ms;
        // The work for the end, in virtual time at the real pace: 4 s at pace 2.0 becomes 8 s, or
        // 80 steps.
        auto endLeft = std::chrono::duration_cast<std::chrono::milliseconds>(c.endWork * c.actualPace);
        // Ten virtual minutes bound the loop, so a finish that never ends fails the wait below
        // instead of hanging.
        for (auto spent = 0ms; !done && spent < 10min; spent += step) {
            // Lets the finish run to its next sleep before the clock moves.
            QCoreApplication::processEvents();
            if (!c.stalls && session->backlog > 0ms) {
                if (c.measuredPace)
                    session->pace = c.actualPace; // the meter follows what it measures
                // In 100 ms of work the decoder hears 100 ms divided by the pace: 50 ms of audio
                // at 2.0, 33 ms at 3.0 with the fraction cut. The minimum keeps the last step from
                // taking the backlog below zero.
                const auto heard = std::min<std::chrono::milliseconds>(
                    session->backlog,
                    std::chrono::milliseconds(static_cast<std::int64_t>(100 / c.actualPace)));
                session->backlog -= heard;
                session->decoded += heard;
            } else if (!c.stalls && endLeft > 0ms) {
                // Reached only once the backlog is empty. Neither `backlog` nor `decoded` changes
                // in this branch, so the finish sees no progress here and has to have allowed for
                // this work already.
                endLeft -= step;
                if (endLeft <= 0ms)
                    session->finalized.resolve();
            }
            sleeper->advance(step);
        }
        ASSERT_TRUE(waitUntil([&] { return done; }));
        if (c.finishes) {
            EXPECT_EQ(text, "every word of the take");
            EXPECT_FALSE(session->cancelled);
        } else {
            EXPECT_EQ(failure, "PocketSphinx took too long to respond.");
            EXPECT_TRUE(session->cancelled);
        }
        // The provider is shared by all rows, so each take is closed before the next one starts.
        runTask(provider->close());
    }
}

// A decoder that never stops but barely moves (10 ms of audio for each 100 ms of work, five
// times slower than it says) is granted time at every ask; the ceiling ends the finish, cut
// short so the take keeps its audio, once the time owed at the ceiling's pace has passed.
TEST_F(ProviderFixture, ADecoderThatCreepsOnIsCutShortAtTheCeiling) {
    runTask(provider->start({}, {}));
    runTask(provider->send(frameOf(800)));
    auto session = recognizer->sessions.back();
    session->pace = 2.0;
    session->backlog = 60s;
    session->stream->yield({"the first words", false});
    // Worked out from the same 60 s of audio and pace of 2.0 the session is given, so the bounds
    // below follow the allowance rules if those change.
    const auto ceiling = FinishAllowance::ceilingFor(3000ms, {60s, 0ms, 2.0, 0ms, 0ms});
    std::string failure;
    bool done = false;
    auto watch = [](QCoro::Task<std::string> task, std::string& failure, bool& done) -> QCoro::Task<void> {
        try {
            co_await std::move(task);
        } catch (const std::exception& error) {
            failure = userMessageOf(error);
        }
        done = true;
    };
    auto running = watch(provider->finish(), failure, done);
    constexpr auto step = 100ms;
    auto spent = 0ms;
    // Stops at twice the ceiling, so a finish without an effective ceiling fails the checks and
    // does not run on.
    for (; !done && spent < 2 * ceiling; spent += step) {
        QCoreApplication::processEvents();
        // Audio moves from `backlog` to `decoded` at every step, so the decoder never looks
        // stopped and only the ceiling can end the finish.
        session->backlog -= 10ms;
        session->decoded += 10ms;
        sleeper->advance(step);
    }
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(failure, "PocketSphinx took too long to respond.");
    EXPECT_TRUE(session->cancelled);
    // The cut reaches the test a few turns of the loop after the deadline.
    EXPECT_LE(spent, ceiling + 5 * step);
    // The lower bound matters as much as the upper one: a finish cut before the ceiling would lose
    // a take whose decoder was still working.
    EXPECT_GE(spent, ceiling);
    runTask(provider->close());
}

TEST_F(ProviderFixture, NothingRecognisedIsAnEmptyTranscriptAndCancelEndsTheStream) {
    runTask(provider->start({}, {}));
    // Finalizing in time with no text gives its own message, unlike running into the deadline.
    recognizer->sessions.back()->finalized.resolve();
    EXPECT_EQ(messageOf([&] { runTask(provider->finish()); }), "No speech was detected.");

    runTask(provider->start({}, {}));
    auto partials = runTask(provider->partialResults());
    runTask(provider->cancel());
    // A cancelled stream throws to its reader, where a finished one ends with std::nullopt, so the
    // reader can tell the two apart.
    EXPECT_EQ(messageOf([&] { runTask(partials->next()); }), "Dictation canceled.");
    // Asking again after a cancel gives a new, open stream, not the one that has ended.
    auto fresh = runTask(provider->partialResults());
    EXPECT_NE(fresh, partials);
    EXPECT_FALSE(fresh->isFinished());
}

TEST_F(ProviderFixture, PrewarmRetriesWithGrowingPauses) {
    // Zero attempts fail without touching the recogniser, and a first success ends the retries:
    // three were allowed, one was used.
    EXPECT_FALSE(runTask(AppleSpeechProvider::prewarm(recognizer, 0, sleeper)));
    EXPECT_EQ(recognizer->prepareCalls, 0);
    EXPECT_TRUE(runTask(AppleSpeechProvider::prewarm(recognizer, 3, sleeper)));
    EXPECT_EQ(recognizer->prepareCalls, 1);

    // From here each attempt fails. The count already stands at 1, so three attempts bring it to
    // 4.
    recognizer->prepares = false;
    auto warming = AppleSpeechProvider::prewarm(recognizer, 3, sleeper);
    ASSERT_TRUE(waitUntil([&] { return sleeper->pendingSleeps() == 1; }));
    sleeper->advance(2s);
    // Both conditions are needed: the second attempt has been made and its pause has begun. That
    // pause is 4 s, twice the first, so 3999 ms is still too early.
    ASSERT_TRUE(waitUntil([&] { return recognizer->prepareCalls == 3 && sleeper->pendingSleeps() == 1; }));
    sleeper->advance(3999ms);
    EXPECT_EQ(recognizer->prepareCalls, 3);
    sleeper->advance(1ms);
    // The last failure returns false at once; there is no pause after it, as no attempt would
    // follow.
    EXPECT_FALSE(runTask(std::move(warming)));
    EXPECT_EQ(recognizer->prepareCalls, 4);
}

TEST(SpeechProviderFactory, MapsEveryCatalogedIdentifierToAnEngineKind) {
    using K = SpeechProviderFactory::EngineKind;
    const std::pair<const char*, K> cases[] = {
        {"apple.speech-transcriber", K::onDevice},          {"local.parakeet-mlx-0.6b-v2", K::localRuntime},
        {"local.parakeet-mlx-0.6b-v3", K::localRuntime},    {"mistral.voxtral-mini-realtime", K::brokered},
        {"deepgram.flux", K::brokered},                     {"assemblyai.streaming", K::brokered},
    };
    for (auto [id, kind] : cases)
        EXPECT_EQ(SpeechProviderFactory::kindOf(id), kind) << id;

    SpeechProviderFactory factory;
    factory.recognizer = std::make_shared<FakeOnDeviceRecognizer>();
    // Each call makes a new provider even for the same id, so two dictations never share a
    // session.
    auto a = factory.makeProvider("apple.speech-transcriber");
    auto b = factory.makeProvider("apple.speech-transcriber");
    EXPECT_NE(a, b);
    EXPECT_NE(std::dynamic_pointer_cast<AppleSpeechProvider>(a), nullptr);
    // Goes through the whole catalog, so a speech model added there without an engine in the
    // factory fails here.
    for (const auto& model : catalog::speechModels())
        EXPECT_EQ(factory.makeProvider(model.id)->model(), model);

    // Without a recogniser the factory still returns a provider, and the lack shows in its
    // availability rather than as an error.
    SpeechProviderFactory bare;
    EXPECT_EQ(runTask(bare.makeProvider("apple.speech-transcriber")->availability()),
              ProviderAvailability::unavailable("Unavailable on this computer"));
    // This id belongs to a cleanup model, so the speech factory refuses it by name. An empty id
    // has no name to show and gets a general message.
    EXPECT_EQ(messageOf([&] { factory.makeProvider("cloud.fast-primary"); }), "cloud.fast-primary is unavailable.");
    EXPECT_EQ(messageOf([&] { factory.makeProvider(""); }), "The selected model is unavailable.");
}

TEST(SpeechProviderFactory, NamesEachEngineInTheLogByItsNameFirstAndTheStoredIdAfter) {
    // Stored ids and engine names can differ widely, so the label carries both. An id outside the
    // catalog still gets a label, so that writing the log does not fail on an old setting.
    const std::pair<const char*, const char*> cases[] = {
        {"local.parakeet-mlx-0.6b-v2", "Whisper tiny.en (stored id local.parakeet-mlx-0.6b-v2)"},
        {"apple.speech-transcriber", "PocketSphinx (stored id apple.speech-transcriber)"},
        {"deepgram.nova-3", "Nova-3 Streaming (stored id deepgram.nova-3)"},
        {"someone.retired-engine", "an engine this copy does not know (stored id someone.retired-engine)"},
    };
    for (auto [id, label] : cases)
        EXPECT_EQ(SpeechProviderFactory::logLabel(id), label) << id;
}

} // namespace
} // namespace tolvane
