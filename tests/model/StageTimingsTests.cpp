/*
 * Checks the record of dictation stage timings and the provider trace: their JSON form, equality
 * and hashing, the figures derived from them, and the text that identifies a build. A helper fills
 * the timings by walking the described members, so the round-trip and equality tests cover the
 * described fields without naming them. Another helper reads back the keys of an encoded object,
 * which lets tests compare key order as well as presence. The remaining tests run small tables of
 * rows, building a new object for each row so that no row sees what an earlier one set.
 */
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/Hash.h"
#include "base/Json.h"
#include "base/Uuid.h"
#include "model/ProviderTrace.h"
#include "model/StageTimings.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// Every one of the fifty-one fields present, each with a value of its own, so a field that
// is dropped or renamed anywhere in the round trip shows up.
StageTimings fullTimings() {
    StageTimings timings;
    // Numbers the fields from 1, since it is raised before use. The fifth field, for example,
    // becomes "text-5", 5.25, 5 or false, depending on its type.
    int n = 0;
    // Walks the public members in the order they are described, so a field added to the
    // description is filled here without an edit. A member outside the description would stay
    // absent.
    boost::mp11::mp_for_each<boost::describe::describe_members<StageTimings, boost::describe::mod_public>>(
        [&](auto member) {
            // Must be a reference: the assignments below have to reach the member inside the
            // returned object, not a copy. The next line also relies on every member being an
            // optional, because it takes its value_type.
            auto& field = timings.*member.pointer;
            using Value = typename std::remove_cvref_t<decltype(field)>::value_type;
            ++n;
            // The final branch takes any other type to be an enumeration and picks a case by
            // remainder, so a high counter stays inside the list: counter 7 with three cases gives
            // index 1. A member of some new kind without cases would stop this from compiling.
            if constexpr (std::is_same_v<Value, std::string>)
                field = "text-" + std::to_string(n);
            else if constexpr (std::is_same_v<Value, double>)
                field = n + 0.25;
            else if constexpr (std::is_same_v<Value, int>)
                field = n;
            else if constexpr (std::is_same_v<Value, bool>)
                field = n % 2 == 0;
            else
                field = allCases<Value>()[static_cast<std::size_t>(n) % allCases<Value>().size()];
        });
    return timings;
}

// Returns the keys in the order the object yields them, so comparing the result with a list checks
// order too.
std::vector<std::string> keysOf(const json::Value& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

TEST(StageTimingsTests, freshTimingsCarryOnlyTheBuildAndProcess) {
    const StageTimings timings = StageTimings::forThisProcess();
    EXPECT_EQ(keysOf(json::encode(timings)),
              (std::vector<std::string>{"engineBuildFingerprint", "processInstanceID"}));
    EXPECT_EQ(timings.engineBuildFingerprint, currentBuildFingerprint());
    EXPECT_FALSE(currentBuildFingerprint().empty());
    // Parsing the identifier and printing it again must give the same text, so the stored form is
    // exactly the one that Uuid writes.
    const auto instance = Uuid::parse(*timings.processInstanceID);
    ASSERT_TRUE(instance.has_value());
    EXPECT_EQ(instance->toString(), *timings.processInstanceID);
    // A second call must give equal timings, which holds only while the process identifier stays
    // the same between calls.
    EXPECT_EQ(StageTimings::forThisProcess(), timings);
}

TEST(StageTimingsTests, emptyObjectDecodesWithEveryFieldAbsent) {
    EXPECT_EQ(json::decodeFromString<StageTimings>("{}"), StageTimings{});
    // An explicit null counts as absent, and the unknown key "x" is ignored instead of failing the
    // decode.
    EXPECT_EQ(json::decodeFromString<StageTimings>(
                  R"({"engineBuildFingerprint":null,"failureStage":null,"cleanupMilliseconds":null,"x":1})"),
              StageTimings{});
}

TEST(StageTimingsTests, everyFieldRoundTripsInDeclarationOrder) {
    const StageTimings timings = fullTimings();
    const json::Value encoded = json::encode(timings, json::storeOptions);
    const auto keys = keysOf(encoded);
    ASSERT_EQ(keys.size(), 51u);
    EXPECT_EQ(keys.front(), "engineBuildFingerprint");
    // Index 24 is the 25th of the 51 keys. Together with the first and last it pins the order at
    // three places, so a block of fields that moves past one of them shows.
    EXPECT_EQ(keys[24], "releaseToSpeechFinalMeasuredMilliseconds");
    EXPECT_EQ(keys.back(), "finalWordCount");
    // Goes through dumped text and not just the value tree, so number formatting and parsing are
    // part of the round trip.
    EXPECT_EQ(json::decodeFromString<StageTimings>(json::dump(encoded), json::storeOptions), timings);

    StageTimings partial;
    partial.cleanupMilliseconds = 120.5;
    // Set after cleanupMilliseconds yet expected before it in the text: output follows declaration
    // order, not the order of assignment.
    partial.failureStage = DictationFailureStage::noSpeech;
    EXPECT_EQ(json::encodeToString(partial), R"({"failureStage":"noSpeech","cleanupMilliseconds":120.5})");
}

TEST(StageTimingsTests, wrongTypesAndUnknownCasesFailTheWholeObject) {
    // Each text has a single fault, and nothing is coerced: the string "12" is no number, 1 is no
    // bool, 1.5 is not rounded to a count, and case names are sensitive to letter case.
    for (std::string_view text : {
             R"({"failureStage":"unknown"})",
             R"({"failureStage":"NoSpeech"})",
             R"({"speculationOutcome":"Hit"})",
             R"({"deferredSwapOutcome":3})",
             R"({"cleanupMilliseconds":"12"})",
             R"({"usedVolatileInsert":1})",
             R"({"rawWordCount":1.5})",
             R"({"audioRouteName":5})",
             R"([])",
         })
        EXPECT_THROW(json::decodeFromString<StageTimings>(text), DecodingError) << text;
}

TEST(StageTimingsTests, oneDifferentTimingMakesThemUnequal) {
    StageTimings a = fullTimings();
    StageTimings b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(hashOf(a), hashOf(b));
    // Equality has no tolerance, so even a thousandth of a millisecond counts. The differing hash
    // below is a property of these values; unequal objects may in general share one.
    b.validationMilliseconds = *b.validationMilliseconds + 0.001;
    EXPECT_NE(a, b);
    EXPECT_NE(hashOf(a), hashOf(b));
    // Puts the first change back, so the next inequality can come only from the field that is
    // cleared.
    b = a;
    b.usedVolatileInsert.reset();
    EXPECT_NE(a, b);
}

TEST(StageTimingsTests, estimatedReleaseToInsertionSumsTheMeasuredStages) {
    struct Row {
        const char* name;
        // A plain function pointer, so the row lambdas must not capture anything.
        void (*fill)(StageTimings&);
        double expected;
    };
    const Row rows[] = {
        {"empty", [](StageTimings&) {}, 0},
        {"cleanup and insertion",
         [](StageTimings& t) {
             t.cleanupMilliseconds = 120;
             t.insertionMilliseconds = 30;
         },
         150},
        {"connect never counts",
         [](StageTimings& t) {
             // Neither the connection time nor an already measured total enters the estimate; with
             // just these two set it stays 0.
             t.connectMilliseconds = 400;
             t.releaseToInsertionMilliseconds = 900;
         },
         0},
        {"all six",
         [](StageTimings& t) {
             // Powers of two give every subset of the stages its own sum. Leaving out cleanup, for
             // instance, would give 55 instead of 63, so a wrong result tells which stage was
             // missed.
             t.releaseWaitForConnectionMilliseconds = 1;
             t.audioStopMilliseconds = 2;
             t.asrFinalizeMilliseconds = 4;
             t.cleanupMilliseconds = 8;
             t.validationMilliseconds = 16;
             t.insertionMilliseconds = 32;
         },
         63},
    };
    for (const Row& row : rows) {
        StageTimings timings;
        row.fill(timings);
        EXPECT_DOUBLE_EQ(timings.estimatedReleaseToInsertionMilliseconds(), row.expected) << row.name;
    }
}

TEST(StageTimingsTests, recordWordCounts) {
    struct Row {
        std::string raw, final;
        int rawWords, finalWords;
        bool ready;
    };
    // Words are runs between white space, Unicode spaces included, so the no-break space splits
    // its text into two. The ready flag is true in the rows where the final text has at least one
    // word, whatever the raw count.
    const Row rows[] = {
        {"   hello    world   ", "\n", 2, 0, false},
        {"", "", 0, 0, false},
        {"one\ttwo\nthree", "Done.", 3, 1, true},
        {"no\u00A0break", "\u2003\u2028", 2, 0, false}, // no-break space, em space, line separator
        {"caf\u00E9 ol\u00E9", "  Caf\u00E9 ol\u00E9!  ", 2, 2, true},
    };
    for (const Row& row : rows) {
        StageTimings timings;
        timings.cleanupMilliseconds = 5;
        timings.recordWordCounts(row.raw, row.final);
        StageTimings expected;
        // Set on both sides to show that recording word counts leaves an unrelated timing as it
        // was.
        expected.cleanupMilliseconds = 5;
        expected.transcriptWasReady = row.ready;
        expected.rawWordCount = row.rawWords;
        expected.finalWordCount = row.finalWords;
        EXPECT_EQ(timings, expected) << "raw \"" << row.raw << "\" final \"" << row.final << "\"";
    }
}

TEST(StageTimingsTests, buildFingerprint) {
    struct Row {
        BuildInfo info;
        std::string expected;
    };
    // A fingerprint is trimmed and used unless it is absent, blank or still holds a "$("
    // placeholder. The space in "$ (" keeps that text from counting as one. Otherwise the other
    // two parts are joined, as in 1.2-45-unspecified, with "development" and "0" standing in when
    // they are absent.
    const Row rows[] = {
        {{" tolvane-abc123 \n", "1.2", "45"}, "tolvane-abc123"},
        {{"$(ENGINE_FINGERPRINT)", "1.2", "45"}, "1.2-45-unspecified"},
        {{"build-$(SHA)-x", "1.2", "45"}, "1.2-45-unspecified"},
        {{" \n\t", "1.2", "45"}, "1.2-45-unspecified"},
        {{"price $ (not a variable)", "1.2", "45"}, "price $ (not a variable)"},
        {{std::nullopt, "1.2", "45"}, "1.2-45-unspecified"},
        {{std::nullopt, std::nullopt, std::nullopt}, "development-0-unspecified"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(buildFingerprint(row.info), row.expected) << row.info.engineFingerprint.value_or("<none>");
}

TEST(ProviderTraceTests, optionalKeysAreLeftOutAndRoundTrip) {
    // Whole seconds here become milliseconds in the stored text: 1,700,000,000 s is written as
    // 1700000000000.
    ProviderTrace trace{"deepgram", "nova-3",     Date{1'700'000'000s}, Date{1'700'000'001s},
                        true,       std::nullopt, std::nullopt};
    const json::Value encoded = json::encode(trace, json::storeOptions);
    EXPECT_EQ(
        json::dump(encoded),
        R"({"provider":"deepgram","modelID":"nova-3","startedAt":1700000000000,"finishedAt":1700000001000,)"
        R"("usedFallback":true})");
    EXPECT_EQ(json::decode<ProviderTrace>(encoded, json::storeOptions), trace);

    trace.statusCode = 429;
    trace.message = "rate limited";
    // Both directions use the default options here. Encoding and decoding have to agree on them,
    // as they also do for the store options above.
    EXPECT_EQ(json::decodeFromString<ProviderTrace>(json::encodeToString(trace)), trace);
}

TEST(ProviderTraceTests, requiredKeysMustBePresent) {
    // The status code is null and the message key is missing altogether, so this one document
    // covers both ways an optional key may be absent.
    const json::Value complete = json::parse(
        R"({"provider":"p","modelID":"m","startedAt":0,"finishedAt":1,"usedFallback":false,"statusCode":null})");
    EXPECT_NO_THROW(json::decode<ProviderTrace>(complete, json::storeOptions));
    for (const char* key : {"provider", "modelID", "startedAt", "finishedAt", "usedFallback"}) {
        // Starts from the complete document each time, so exactly one key is missing and the
        // failure can be put down to it.
        json::Value missing = complete;
        missing.erase(key);
        EXPECT_THROW(json::decode<ProviderTrace>(missing, json::storeOptions), DecodingError) << key;
    }
}

} // namespace
} // namespace tolvane
