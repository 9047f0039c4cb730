/*
 * Times turning one large dictation record into JSON text and turning that text back into a
 * record, both with the store's options. The two benchmarks share a single record, built once on
 * first use. Encoding starts from the record itself; decoding starts from text encoded before its
 * timed loop. Both report the JSON bytes handled, so their throughput can be compared even when
 * the record's size changes.
 */
#include "base/Json.h"
#include "model/DictationResult.h"

#include <benchmark/benchmark.h>

namespace {

using namespace std::chrono_literals;
using tolvane::Date;

// A history row as a long dictation leaves it: twenty engine calls (reconnects, fallbacks,
// a second polish pass) and most stages measured.
const tolvane::DictationResult& richResult() {
    // The lambda runs once, on the first call, and later calls return the same object. The library
    // may call a benchmark function several times while it settles the iteration count, and each
    // call must meet the same record. The ids are random, so the text differs between runs.
    static const tolvane::DictationResult result = [] {
        tolvane::StageTimings timings = tolvane::StageTimings::forThisProcess();
        timings.audioRouteName = "Built-in Audio Analog Stereo";
        timings.shortcutEventToControllerMilliseconds = 1.842;
        timings.shortcutEventToPillMilliseconds = 3.107;
        timings.controllerToAudioStartMilliseconds = 28.55;
        timings.privacyBoundaryMilliseconds = 2.31;
        timings.targetResolutionMilliseconds = 11.4;
        timings.keyDownToFirstAudioMilliseconds = 61.9;
        timings.audioEngineStartMilliseconds = 24.75;
        timings.audioStartReturnToFirstCallbackMilliseconds = 9.3;
        timings.minimalTargetCaptureMilliseconds = 11.4;
        timings.richContextCaptureMilliseconds = 38.2;
        timings.contextCaptureMilliseconds = 51.91;
        timings.captureMilliseconds = 14'250;
        timings.releaseWaitForConnectionMilliseconds = 0.4;
        timings.connectMilliseconds = 182.6;
        timings.firstPartialMilliseconds = 412.3;
        timings.audioStopMilliseconds = 17.8;
        timings.frameDrainMilliseconds = 4.2;
        timings.providerFinalizeMilliseconds = 231.5;
        timings.asrFinalizeMilliseconds = 240.1;
        timings.releaseToSpeechFinalMeasuredMilliseconds = 262.7;
        timings.cleanupMilliseconds = 612.9;
        timings.cleanupServerEdgeMilliseconds = 590.2;
        timings.cleanupServerUpstreamMilliseconds = 541.7;
        timings.cleanupFirstPassMilliseconds = 402.2;
        timings.cleanupFirstPassProviderMilliseconds = 388.0;
        timings.cleanupSecondPassMilliseconds = 210.7;
        timings.cleanupPassCount = 2;
        timings.secondPassOutcome = "repaired";
        timings.cleanupInputTokens = 1'840;
        timings.cleanupOutputTokens = 512;
        timings.cleanupTokensIncludeUnreportedEstimate = false;
        timings.speculationOutcome = tolvane::SpeculationOutcome::missDiscarded;
        timings.validationMilliseconds = 3.6;
        timings.validationOutcome = "accepted";
        timings.insertionMilliseconds = 44.1;
        timings.releaseToInsertionMilliseconds = 921.4;
        timings.usedVolatileInsert = false;
        timings.transcriptWasReady = true;
        timings.rawWordCount = 187;
        timings.finalWordCount = 172;

        tolvane::DictationResult r;
        r.id = tolvane::Uuid::random();
        // The 123 ms keep the time off a whole second, so the fraction has to survive the encoding
        // too.
        r.createdAt = Date{1'718'000'000'123ms};
        r.targetBundleIdentifier = "org.gnome.TextEditor";
        // Twelve rounds give 780 bytes of raw text and 720 of final text. The word counts set in
        // the timings above are separate figures, not counted from these.
        for (int i = 0; i < 12; ++i) {
            r.rawText += "so um the quarterly numbers came in a bit under what we expected ";
            r.finalText += "The quarterly numbers came in a bit under what we expected. ";
        }
        // Calls start 150 ms apart and last 140 ms, so they never overlap; the last runs from 2850
        // to 2990 ms.
        for (int i = 0; i < 20; ++i) {
            const Date start = r.createdAt + std::chrono::milliseconds(150 * i);
            // Even rows are deepgram, odd ones openai. The last two rows (18 and 19) have the flag
            // set, rows 0, 5, 10 and 15 carry the number 200, and row 7 alone has an error text,
            // so optional fields occur both filled and empty.
            r.providerTrace.push_back({i % 2 ? "openai" : "deepgram", i % 2 ? "gpt-4.1-mini" : "nova-3",
                                       start, start + 140ms, i >= 18,
                                       i % 5 == 0 ? std::optional(200) : std::nullopt,
                                       i == 7 ? std::optional<std::string>("socket closed") : std::nullopt});
        }
        r.timings = timings;
        // Parsed from text, not from a double, so that all eight decimals are exact. The result is
        // used unchecked because the literal is well formed.
        r.estimatedCostUSD = *tolvane::Decimal::parse("0.00193125");
        r.insertionOutcome = tolvane::InsertionOutcome::accessibilityReplacement;
        r.audioDurationSeconds = 14.25;
        r.speechModelID = "deepgram.nova-3";
        r.cleanupModelID = "openai.gpt-4.1-mini";
        r.cleanupLevel = tolvane::CleanupLevel::high;
        r.cleanupOutcome = tolvane::CleanupOutcome::applied;
        r.writingProfileID = tolvane::Uuid::random();
        return r;
    }();
    return result;
}

void encodeDictationResult(benchmark::State& state) {
    const auto& result = richResult();
    std::size_t bytes = 0;
    for (auto _ : state) {
        // The string is made anew each time, so its allocation is part of the measured cost.
        std::string text = tolvane::json::encodeToString(result, tolvane::json::storeOptions);
        bytes += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(encodeDictationResult);

void decodeDictationResult(benchmark::State& state) {
    // Encoded before the loop with the same options the decoder gets, so only decoding is timed.
    const std::string text = tolvane::json::encodeToString(richResult(), tolvane::json::storeOptions);
    for (auto _ : state) {
        auto decoded =
            tolvane::json::decodeFromString<tolvane::DictationResult>(text, tolvane::json::storeOptions);
        benchmark::DoNotOptimize(decoded);
    }
    // The text never changes, so iterations times its size is the total; the encoder has to add up
    // its sizes instead.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(decodeDictationResult);

} // namespace

BENCHMARK_MAIN();
