/*
 * Checks that recording a dictation's latencies writes one log line per measured stage and keeps
 * the usable values in a storage. Each test opens a log capture, builds its own storage and a
 * recorder over it, records, and then compares the captured lines with a snapshot of the storage.
 * Log and storage are checked separately because they follow different rules: a faulty measurement
 * is logged but not kept. A table drives the stage cases, while single tests cover repeats,
 * rejects and concurrent callers. The last tests pin the names and order of the enumerations that
 * the lines and expected maps rely on.
 */
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/Enum.h"
#include "base/Log.h"
#include "model/LatencyRecorder.h"

namespace tolvane {
namespace {

// Must stay the same UUID as the text in stageLine, since every stage line ends with the session
// id.
const Uuid session = Uuid::fromString("6F9619FF-8B86-4011-B42D-00C04FC964FF");

// Takes the milliseconds as text, so a case states the printed form itself, including "nan" and
// "-0.000000", and does not repeat the formatting under test.
std::string stageLine(const char* stage, const char* ms) {
    return std::string("stage=") + stage + " ms=" + ms + " session=6F9619FF-8B86-4011-B42D-00C04FC964FF";
}

DictationResult resultWith(StageTimings timings) {
    DictationResult result;
    result.id = session;
    result.timings = std::move(timings);
    return result;
}

struct RecordCase {
    const char* name;
    StageTimings timings;
    // Expected in the order they are written; the comparison is on vectors, so order counts.
    std::vector<std::string> lines;
    // Stages without a kept value have no entry at all, not an empty list, because the maps are
    // compared whole.
    std::map<LatencyStage, std::vector<double>> samples;
    std::map<DeferredSwapOutcome, std::int64_t> swaps;
};

// Numbers the stages by their position in LatencyStage, so a line in the wrong place or a value
// taken from the wrong field is visible. A new stage needs a value here in the same order.
StageTimings everyStage() {
    StageTimings t;
    t.keyDownToFirstAudioMilliseconds = 1;
    t.captureMilliseconds = 2;
    t.releaseWaitForConnectionMilliseconds = 3;
    t.connectMilliseconds = 4;
    t.firstPartialMilliseconds = 5;
    t.audioStopMilliseconds = 6;
    t.frameDrainMilliseconds = 7;
    t.providerFinalizeMilliseconds = 8;
    t.asrFinalizeMilliseconds = 9;
    t.releaseToSpeechFinalMeasuredMilliseconds = 10;
    t.cleanupMilliseconds = 11;
    t.validationMilliseconds = 12;
    t.insertionMilliseconds = 13;
    t.releaseToInsertionMilliseconds = 14;
    // Has a fraction, unlike the others, and 15.25 is exact in binary, so it survives storing and
    // printing unchanged.
    t.deferredSwapMilliseconds = 15.25;
    t.deferredSwapOutcome = DeferredSwapOutcome::applied;
    // Not stages: never logged.
    t.privacyBoundaryMilliseconds = 99;
    // Set to a value no stage uses, so it would stand out if it reached the log or the samples.
    t.cleanupFirstPassMilliseconds = 99;
    return t;
}

std::vector<RecordCase> recordCases() {
    std::vector<RecordCase> cases;
    // With nothing measured there are no lines and no map entries; absent timings are not taken as
    // zero.
    cases.push_back({"nothingMeasured", StageTimings{}, {}, {}, {}});

    // No measured value is given, so the release-to-final stage is computed as 800 + 40 = 840,
    // then logged and kept like a measured one.
    StageTimings derived;
    derived.asrFinalizeMilliseconds = 800;
    derived.audioStopMilliseconds = 40;
    cases.push_back({"derivedReleaseToSpeechFinal",
                     derived,
                     {stageLine("audio_stop", "40.000000"), stageLine("asr_finalize", "800.000000"),
                      stageLine("release_to_speech_final", "840.000000")},
                     {{LatencyStage::audioStop, {40}},
                      {LatencyStage::asrFinalize, {800}},
                      {LatencyStage::releaseToSpeechFinal, {840}}},
                     {}});

    StageTimings measured;
    // The measured 900 must be used as it is, although an ASR finalize time is present from which
    // a value could be derived.
    measured.releaseToSpeechFinalMeasuredMilliseconds = 900;
    measured.releaseWaitForConnectionMilliseconds = 5;
    measured.asrFinalizeMilliseconds = 700;
    cases.push_back(
        {"measuredReleaseToSpeechFinalWins",
         measured,
         {stageLine("release_wait_for_connection", "5.000000"), stageLine("asr_finalize", "700.000000"),
          stageLine("release_to_speech_final", "900.000000")},
         {{LatencyStage::releaseWaitForConnection, {5}},
          {LatencyStage::asrFinalize, {700}},
          {LatencyStage::releaseToSpeechFinal, {900}}},
         {}});

    // Waiting and stopping times alone do not make a release-to-final value: without the ASR
    // finalize time that stage is left out of both log and storage.
    StageTimings partsOnly;
    partsOnly.releaseWaitForConnectionMilliseconds = 12.5;
    partsOnly.audioStopMilliseconds = 30;
    cases.push_back(
        {"noSpeechFinalWithoutAsrFinalize",
         partsOnly,
         {stageLine("release_wait_for_connection", "12.500000"), stageLine("audio_stop", "30.000000")},
         {{LatencyStage::releaseWaitForConnection, {12.5}}, {LatencyStage::audioStop, {30}}},
         {}});

    // Negative, NaN and infinite values appear in the log only, whereas 0 and -0.0 are sound and
    // are kept. The expected samples hold no NaN, which could not compare equal anyway.
    StageTimings faulty;
    faulty.captureMilliseconds = -5;
    faulty.connectMilliseconds = std::numeric_limits<double>::quiet_NaN();
    faulty.firstPartialMilliseconds = std::numeric_limits<double>::infinity();
    faulty.insertionMilliseconds = 0;
    faulty.validationMilliseconds = -0.0;
    // Printed with six decimals but stored in full precision, so the expected sample is 1.0 / 3.0
    // and not 0.333333.
    faulty.cleanupMilliseconds = 1.0 / 3.0;
    cases.push_back({"faultyValuesLoggedButNotKept",
                     faulty,
                     {stageLine("capture", "-5.000000"), stageLine("connect", "nan"),
                      stageLine("first_partial", "inf"), stageLine("cleanup", "0.333333"),
                      stageLine("validation", "-0.000000"), stageLine("insertion", "0.000000")},
                     {{LatencyStage::cleanup, {1.0 / 3.0}},
                      {LatencyStage::validation, {-0.0}},
                      {LatencyStage::insertion, {0}}},
                     {}});

    std::vector<std::string> allLines;
    std::map<LatencyStage, std::vector<double>> allSamples;
    // everyStage() gives stage number i the value i + 1, and the swap 15.25.
    for (auto stage : allCases<LatencyStage>()) {
        // Stage 0 expects 1, stage 13 expects 14; the swap is number 14 and would get 15 by this
        // formula, hence the exception.
        const double value = stage == LatencyStage::swap ? 15.25 : static_cast<double>(stage) + 1;
        char ms[32];
        std::snprintf(ms, sizeof ms, "%.6f", value);
        allLines.push_back(stageLine(std::string(rawValue(stage)).c_str(), ms));
        allSamples[stage] = {value};
    }
    // The outcome line comes after every stage line and, unlike them, carries no session.
    allLines.push_back("deferred_swap=applied");
    cases.push_back({"everyStageInOrderThenTheSwap",
                     everyStage(),
                     allLines,
                     allSamples,
                     {{DeferredSwapOutcome::applied, 1}}});

    // An outcome without a duration is logged and counted, but adds no swap sample.
    StageTimings swapOnly;
    swapOnly.deferredSwapOutcome = DeferredSwapOutcome::deadlineMissed;
    cases.push_back({"swapOutcomeAlone",
                     swapOnly,
                     {"deferred_swap=deadlineMissed"},
                     {},
                     {{DeferredSwapOutcome::deadlineMissed, 1}}});
    return cases;
}

class LatencyRecorderRecordTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(LatencyRecorderRecordTest, LogsMeasuredStagesAndKeepsSoundValues) {
    // Opened before the recorder is used, so that the lines written below fall within the capture.
    LogCapture capture;
    LatencyRecorder::Storage storage;
    LatencyRecorder recorder(storage);
    recorder.recordDictationLatency(resultWith(GetParam().timings));

    EXPECT_EQ(capture.messages("latency"), GetParam().lines);
    const auto kept = storage.snapshot();
    // Compares whole maps, so an unexpected extra stage fails the test just as a lost one does.
    EXPECT_EQ(kept.samples, GetParam().samples);
    EXPECT_EQ(kept.deferredSwapOutcomes, GetParam().swaps);
    // Recording latencies must leave the reject counters alone; they have a recording call of
    // their own.
    EXPECT_TRUE(kept.cleanupRejects.empty());
}

INSTANTIATE_TEST_SUITE_P(LatencyRecorder, LatencyRecorderRecordTest, ::testing::ValuesIn(recordCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LatencyRecorderTest, LinesGoToTheLatencyCategoryAtInfoLevel) {
    LogCapture capture;
    LatencyRecorder::Storage storage;
    // A temporary recorder is enough here: the data goes to the storage, which outlives it.
    LatencyRecorder(storage).recordCleanupReject(RejectCategory::properName);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].subsystem, "tolvane");
    EXPECT_EQ(records[0].category, "latency");
    EXPECT_EQ(records[0].level, LogLevel::info);
    EXPECT_EQ(records[0].message, "cleanup_reject=properName");
}

TEST(LatencyRecorderTest, RecordingTwiceLogsAndKeepsEverythingTwice) {
    LogCapture capture;
    LatencyRecorder::Storage storage;
    LatencyRecorder recorder(storage);
    StageTimings timings;
    timings.insertionMilliseconds = 25;
    timings.deferredSwapOutcome = DeferredSwapOutcome::userTyped;
    recorder.recordDictationLatency(resultWith(timings));
    recorder.recordDictationLatency(resultWith(timings));

    const std::vector<std::string> once{stageLine("insertion", "25.000000"), "deferred_swap=userTyped"};
    // Nothing is merged by session id: the second call repeats both lines in the same order, even
    // though the result is identical.
    EXPECT_EQ(capture.messages("latency"), (std::vector<std::string>{once[0], once[1], once[0], once[1]}));
    const auto kept = storage.snapshot();
    // Samples are appended and keep duplicates, while swap outcomes are only counted.
    EXPECT_EQ(kept.samples.at(LatencyStage::insertion), (std::vector<double>{25, 25}));
    EXPECT_EQ(kept.deferredSwapOutcomes.at(DeferredSwapOutcome::userTyped), 2);
}

TEST(LatencyRecorderTest, CountsRejectsByCategory) {
    LogCapture capture;
    LatencyRecorder::Storage storage;
    LatencyRecorder recorder(storage);
    recorder.recordCleanupReject(RejectCategory::quote);
    recorder.recordCleanupReject(RejectCategory::learnedCorrection);
    recorder.recordCleanupReject(RejectCategory::quote);

    // The log keeps the order of the calls, and the storage keeps just a count per category.
    EXPECT_EQ(capture.messages("latency"),
              (std::vector<std::string>{"cleanup_reject=quote", "cleanup_reject=learnedCorrection",
                                        "cleanup_reject=quote"}));
    EXPECT_EQ(storage.snapshot().cleanupRejects,
              (std::map<RejectCategory, std::int64_t>{{RejectCategory::quote, 2},
                                                      {RejectCategory::learnedCorrection, 1}}));
}

TEST(LatencyRecorderTest, ConcurrentCallersLoseNothing) {
    LogCapture capture;
    LatencyRecorder::Storage storage;
    LatencyRecorder recorder(storage);
    StageTimings timings;
    // A single measured stage, so each latency call writes exactly one line and the totals below
    // are easy to derive.
    timings.cleanupMilliseconds = 10;
    const auto result = resultWith(timings);
    {
        // A jthread joins when it is destroyed, so all four have finished at the end of this
        // block. The snapshot after it needs that, or it could read partial counts.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 50; ++i) {
                    recorder.recordDictationLatency(result);
                    recorder.recordCleanupReject(RejectCategory::wording);
                }
            });
    }
    const auto kept = storage.snapshot();
    // 4 threads times 50 rounds give 200 samples and 200 rejects; with one line for each, the log
    // holds 400.
    EXPECT_EQ(kept.samples.at(LatencyStage::cleanup).size(), 200u);
    EXPECT_EQ(kept.cleanupRejects.at(RejectCategory::wording), 200);
    EXPECT_EQ(capture.messages("latency").size(), 400u);
}

TEST(LatencyRecorderTest, SharedRecorderIsOneInstance) {
    // Compares addresses, since two separate instances with equal content would split the recorded
    // data.
    EXPECT_EQ(&LatencyRecorder::shared(), &LatencyRecorder::shared());
    EXPECT_EQ(&LatencyRecorder::shared().storage(), &LatencyRecorder::shared().storage());
}

TEST(LatencyStageTest, RawValuesAreSnakeCaseAndParseExactly) {
    // These names appear in the log lines, so a renamed case must not change them unnoticed.
    EXPECT_EQ(rawValue(LatencyStage::releaseToSpeechFinal), "release_to_speech_final");
    EXPECT_EQ(rawValue(LatencyStage::releaseToInsert), "release_to_insert");
    EXPECT_EQ(enumFromRaw<LatencyStage>("first_audio"), LatencyStage::firstAudio);
    // Parsing takes only the exact raw value: neither the C++ case name nor another capitalisation
    // is accepted.
    EXPECT_EQ(enumFromRaw<LatencyStage>("firstAudio"), std::nullopt);
    EXPECT_EQ(enumFromRaw<LatencyStage>("Swap"), std::nullopt);
    for (auto stage : allCases<LatencyStage>())
        EXPECT_EQ(enumFromRaw<LatencyStage>(rawValue(stage)), stage);
    // Count and last case are fixed because everyStage and its expected values depend on them.
    // Adding a stage means updating all of these together.
    EXPECT_EQ(allCases<LatencyStage>().size(), 15u);
    EXPECT_EQ(allCases<LatencyStage>().back(), LatencyStage::swap);
}

// Unlike the stages, reject categories use their case names unchanged as raw values, as in
// "cleanup_reject=properName".
TEST(RejectCategoryTest, FourteenCasesWithCaseNamesAsRawValues) {
    const auto cases = allCases<RejectCategory>();
    ASSERT_EQ(cases.size(), 14u);
    EXPECT_EQ(cases.front(), RejectCategory::empty);
    EXPECT_EQ(cases.back(), RejectCategory::learnedCorrection);
    EXPECT_EQ(enumFromRaw<RejectCategory>("nameBinding"), RejectCategory::nameBinding);
    EXPECT_EQ(enumFromRaw<RejectCategory>("namebinding"), std::nullopt);
}

} // namespace
} // namespace tolvane
