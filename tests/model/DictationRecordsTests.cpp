/*
 * Pins the stored form of dictation records: enum texts, JSON keys and their order, dates, costs,
 * and which fields may be absent. A helper builds one filled result, and most tests encode it,
 * change a copy of the JSON or of the result, and check that decoding gives back an equal value or
 * throws DecodingError. Other tests cover character counting in the context, and the equality,
 * hashing and copying that the records offer.
 */
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/Hash.h"
#include "base/Json.h"
#include "model/DictationContext.h"
#include "model/DictationRequest.h"
#include "model/DictationResult.h"
#include "model/SpeechPartial.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// Joins the raw values in case order with commas, so one string comparison notices a renamed,
// added, removed or moved case. The separator is left out while the string is still empty, that
// is, before the first value.
template <class E> std::string rawValuesOf() {
    std::string joined;
    for (E c : allCases<E>())
        joined += (joined.empty() ? "" : ",") + rawString(c);
    return joined;
}

// Fills the four optional fields as well, so that the encoded object has its full 17 keys.
// Designated initializers must follow the order in which the struct declares its fields.
DictationResult fullResult() {
    StageTimings timings = StageTimings::forThisProcess();
    timings.cleanupMilliseconds = 212.5;
    timings.speculationOutcome = SpeculationOutcome::missDiscarded;
    return DictationResult{
        .id = Uuid::fromString("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"),
        .createdAt = Date{1'718'000'000s},
        .targetBundleIdentifier = "org.gnome.TextEditor",
        .rawText = "um so the meeting is at three",
        .finalText = "The meeting is at three.",
        .providerTrace = {{"deepgram", "nova-3", Date{1'718'000'001s}, Date{1'718'000'002s}, false, 200,
                           std::nullopt}},
        .timings = timings,
        .estimatedCostUSD = *Decimal::parse("0.00043125"),
        .insertionOutcome = InsertionOutcome::pasteboardPaste,
        .recoverabilityState = RecoverabilityState::notNeeded,
        .audioDurationSeconds = 2.75,
        .speechModelID = "deepgram.nova-3",
        .cleanupModelID = "deterministic.local",
        .cleanupLevel = CleanupLevel::high,
        .cleanupOutcome = CleanupOutcome::applied,
        .writingProfileID = Uuid::fromString("B921C3CB-3835-4E4B-9BA8-4BD8EFD31313"),
        .operation = DictationOperation::voiceEdit,
    };
}

// Keeps the order in which the object lists its items, so comparing the result with a vector
// checks key order and not only presence.
std::vector<std::string> keysOf(const json::Value& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

TEST(DictationRecordsTests, enumerationRawValuesInOrder) {
    EXPECT_EQ(rawValuesOf<InsertionOutcome>(), "accessibilityReplacement,accessibilityReplacementUnverified,"
                                               "pasteboardPaste,copiedForManualInsertion,"
                                               "focusChanged,secureField,failed,notAttempted,"
                                               "pasteboardPasteUnverified");
    EXPECT_EQ(rawValuesOf<RecoverabilityState>(), "notNeeded,textSaved,audioEncryptedForRetry,expired");
    EXPECT_EQ(
        rawValuesOf<CleanupOutcome>(),
        "notRequested,deterministicOnly,processing,applied,acceptedNotInserted,rejected,providerFallback");
    EXPECT_EQ(rawValuesOf<DictationOperation>(), "dictation,voiceEdit");
    EXPECT_EQ(
        rawValuesOf<DictationFailureStage>(),
        "preflight,minimalTarget,audioStart,richContext,providerConnect,audioCapture,speechFinalization,"
        "cleanup,validation,insertion,noSpeech,canceled");
    EXPECT_EQ(rawValuesOf<SpeculationOutcome>(), "notStarted,hit,missDiscarded,failed,aborted");
    EXPECT_EQ(rawValuesOf<DeferredSwapOutcome>(),
              "applied,notNeeded,deadlineMissed,targetChanged,textModified,cursorMoved,userTyped,secureField,"
              "validationRejected,strategyIneligible,levelIneligible,requiresApproval,disabled,writeFailed,"
              "receiptMissing,receiptUnverifiable");
    // Differs from the first case only in its capital A and must not parse; the check below shows
    // that the exact spelling does.
    EXPECT_EQ(enumFromRaw<InsertionOutcome>("AccessibilityReplacement"), std::nullopt);
    EXPECT_EQ(enumFromRaw<InsertionOutcome>("accessibilityReplacement"),
              InsertionOutcome::accessibilityReplacement);
}

TEST(DictationRecordsTests, contextCharacterCount) {
    struct Row {
        const char* name;
        DictationContext context;
        std::size_t expected;
    };
    // The count is in characters as a reader sees them, not bytes or code points. Three emoji
    // joined by U+200D count as 1, and two accented letters around a t as 3. In the last row, Doc,
    // a.b and "Hi " give 3 each and the flag, made of two code points, gives 1, so 10 in total.
    // The bundle identifier is not part of the sum.
    const Row rows[] = {
        {"all absent", {}, 0},
        {"family emoji is one character", {.windowTitle = "\U0001F468\u200D\U0001F469\u200D\U0001F467"}, 1},
        {"combining accent joins its letter", {.selectedText = "e\u0301te\u0301"}, 3},
        {"bundle identifier not counted",
         {.targetBundleIdentifier = "org.kde.kate", .textAfterCursor = "ab"},
         2},
        {"five parts summed",
         {.targetBundleIdentifier = "x",
          .windowTitle = "Doc",
          .browserURL = "a.b",
          .selectedText = "",
          .textBeforeCursor = "Hi ",
          .textAfterCursor = "\U0001F1F8\U0001F1EA"},
         10},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.context.characterCount(), row.expected) << row.name;
}

TEST(DictationRecordsTests, contextJsonLeavesOutAbsentParts) {
    const DictationContext context{.windowTitle = "Inbox", .textBeforeCursor = "Dear "};
    // Absent parts produce no key at all, and the parts present keep their declared order.
    EXPECT_EQ(json::encodeToString(context), R"({"windowTitle":"Inbox","textBeforeCursor":"Dear "})");
    // A null part reads as absent and the unknown key is ignored, so this text equals the context
    // that lacks both.
    EXPECT_EQ(json::decodeFromString<DictationContext>(R"({"windowTitle":"Inbox","browserURL":null,)"
                                                       R"("textBeforeCursor":"Dear ","other":3})"),
              context);
    EXPECT_EQ(json::decodeFromString<DictationContext>("{}"), DictationContext{});
    // Equal contexts must hash alike, even when they were built separately.
    EXPECT_EQ(hashOf(context), hashOf(DictationContext{.windowTitle = "Inbox", .textBeforeCursor = "Dear "}));
}

TEST(DictationRecordsTests, resultRoundTripsWithEitherDateEncoding) {
    const DictationResult result = fullResult();
    // The two option sets differ in how dates are written. Encoding and decoding must use the same
    // one, as both calls in the loop do.
    for (const json::Options& options : {json::storeOptions, json::brokerRequestOptions}) {
        const json::Value encoded = json::encode(result, options);
        EXPECT_EQ(keysOf(encoded),
                  (std::vector<std::string>{"id", "createdAt", "targetBundleIdentifier", "rawText",
                                            "finalText", "providerTrace", "timings", "estimatedCostUSD",
                                            "insertionOutcome", "recoverabilityState", "audioDurationSeconds",
                                            "speechModelID", "cleanupModelID", "cleanupLevel",
                                            "cleanupOutcome", "writingProfileID", "operation"}));
        EXPECT_EQ(json::decodeFromString<DictationResult>(json::dump(encoded), options), result);
    }
    const json::Value stored = json::encode(result, json::storeOptions);
    // Under the store options a date is a number of milliseconds: 1'718'000'000 s times 1000.
    EXPECT_EQ(stored["createdAt"], 1'718'000'000'000);
    EXPECT_EQ(stored["id"], "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    EXPECT_EQ(stored["cleanupLevel"], "high");
    // The cost is dumped to text so that its digits are compared, not a rounded floating-point
    // value.
    EXPECT_EQ(json::dump(stored["estimatedCostUSD"]), "0.00043125");
}

// History rows keep dates as milliseconds since 1970; a row read back must equal the one written.
TEST(DictationRecordsTests, storedDatesKeepWholeMilliseconds) {
    DictationResult result = fullResult();
    // The 123 ms matter: with whole seconds, as in fullResult, a loss of the fraction would go
    // unnoticed. The provider trace gets its own fraction because its dates are encoded one level
    // deeper.
    result.createdAt = Date{1'718'000'000'123ms};
    result.providerTrace[0].finishedAt = Date{1'718'000'002'250ms};
    const json::Value stored = json::encode(result, json::storeOptions);
    EXPECT_EQ(json::dump(stored["createdAt"]), "1718000000123");
    EXPECT_EQ(json::dump(stored["providerTrace"][0]["finishedAt"]), "1718000002250");
    EXPECT_EQ(json::decode<DictationResult>(stored, json::storeOptions), result);
}

TEST(DictationResultJson, absentOptionalsAreLeftOutNotNull) {
    DictationResult result = fullResult();
    result.targetBundleIdentifier.reset();
    result.cleanupLevel.reset();
    result.cleanupOutcome.reset();
    result.writingProfileID.reset();
    const json::Value encoded = json::encode(result, json::storeOptions);
    for (const char* key : {"targetBundleIdentifier", "cleanupLevel", "cleanupOutcome", "writingProfileID"})
        EXPECT_FALSE(encoded.contains(key)) << key;
    // The 17 keys of a full result minus the four optionals reset above.
    EXPECT_EQ(encoded.size(), 13u);
    // Absent keys must decode to empty optionals, or the result would not equal the one encoded.
    EXPECT_EQ(json::decode<DictationResult>(encoded, json::storeOptions), result);
}

// Holds an encoded full result for the decoding tests. GoogleTest builds a new fixture object per
// test, and the tests edit copies of stored, so one edit cannot leak into the next.
class DictationResultDecoding : public ::testing::Test {
protected:
    json::Value stored = json::encode(fullResult(), json::storeOptions);
    // Fixes the options to those that stored was encoded with; the dates would not be read the
    // same way under others.
    DictationResult decode(const json::Value& value) const {
        return json::decode<DictationResult>(value, json::storeOptions);
    }
};

TEST_F(DictationResultDecoding, optionalKeysMayBeMissingOrNull) {
    json::Value value = stored;
    // Covers both ways to be absent: this key is removed, while the next two stay with a null
    // value.
    value.erase("cleanupLevel");
    value["cleanupOutcome"] = nullptr;
    value["writingProfileID"] = nullptr;
    // An unknown key, even one holding an object, must not stop a record from being read.
    value["somethingNewer"] = {{"x", 1}};
    // The same id in lower case; it has to compare equal to the upper-case one.
    value["id"] = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    const DictationResult decoded = decode(value);
    EXPECT_EQ(decoded.cleanupLevel, std::nullopt);
    EXPECT_EQ(decoded.cleanupOutcome, std::nullopt);
    EXPECT_EQ(decoded.writingProfileID, std::nullopt);
    EXPECT_EQ(decoded.id, fullResult().id);
    // An optional that was not touched keeps its value, so decoding does not simply clear such
    // fields.
    EXPECT_EQ(decoded.targetBundleIdentifier, "org.gnome.TextEditor");
}

TEST_F(DictationResultDecoding, everyRequiredKeyIsRequired) {
    // These 13 keys are the 17 of a full result without the four optionals. A field that becomes
    // optional must leave this list and join the optional tests.
    for (const char* key : {"id", "createdAt", "rawText", "finalText", "providerTrace", "timings",
                            "estimatedCostUSD", "insertionOutcome", "recoverabilityState",
                            "audioDurationSeconds", "speechModelID", "cleanupModelID", "operation"}) {
        // A fresh copy per key ensures that only one key is missing, so the exception can be
        // traced to it.
        json::Value value = stored;
        value.erase(key);
        EXPECT_THROW(decode(value), DecodingError) << key;
    }
}

// Replaces one value at a time with an enum text that is not a raw value, a wrong JSON type or a
// null. Optional fields are covered too: cleanupLevel may be missing or null, but a bad text in it
// still fails.
TEST_F(DictationResultDecoding, unknownEnumerationTextsAndWrongTypesFail) {
    struct Row {
        const char* key;
        json::Value value;
    };
    // Numbers sent as text are refused, as is a number in place of a UUID. The timings row puts an
    // unknown stage inside a nested object, which must fail the whole result.
    const Row rows[] = {
        {"operation", "VoiceEdit"},
        {"insertionOutcome", "AccessibilityReplacement"},
        {"recoverabilityState", "lost"},
        {"cleanupLevel", "Ultra"},
        {"cleanupOutcome", "skipped"},
        {"estimatedCostUSD", "0.1"},
        {"audioDurationSeconds", "2.75"},
        {"id", "not-a-uuid"},
        {"writingProfileID", 7},
        {"providerTrace", json::Value::object()},
        {"timings", json::Value::object({{"failureStage", "lunch"}})},
        {"rawText", nullptr},
    };
    for (const Row& row : rows) {
        json::Value value = stored;
        value[row.key] = row.value;
        EXPECT_THROW(decode(value), DecodingError) << row.key << " = " << json::dump(row.value);
    }
}

TEST(DictationRecordsTests, resultsDifferingInOneTimingAreUnequal) {
    const DictationResult a = fullResult();
    DictationResult b = a;
    EXPECT_EQ(a, b);
    // Equal values must have equal hashes for use in hashed containers.
    EXPECT_EQ(hashOf(a), hashOf(b));
    // Changes one field inside the nested timings, so both equality and the hash have to look into
    // that struct.
    b.timings.insertionMilliseconds = 12;
    EXPECT_NE(a, b);
    // Equality alone does not demand this; it shows that the timing takes part in the hash.
    EXPECT_NE(hashOf(a), hashOf(b));
}

TEST(DictationRecordsTests, requestCarriesItsProfileAndContext) {
    // Only the profile's id is set, and the check on the copy compares just that id, so the other
    // fields can keep their defaults.
    WritingProfile profile;
    profile.id = Uuid::random();
    const DictationRequest request{
        .sessionID = Uuid::random(),
        .startedAt = Date{5s},
        .speechModelID = "speech",
        .cleanupModelID = "cleanup",
        .audioRoute = "Built-in Audio",
        .style = WritingStyle::email,
        .writingProfile = profile,
        .cleanupLevel = CleanupLevel::medium,
        .dictionaryRevision = 41,
        .context = {.windowTitle = "Inbox"},
    };
    const DictationRequest copy = request;
    // The profile is reached through an arrow, so it has to be present in the copy.
    EXPECT_EQ(copy.writingProfile->id, profile.id);
    EXPECT_EQ(copy.context, request.context);
}

TEST(DictationRecordsTests, partialsAndOffersCompareEveryField) {
    const SpeechPartial partial{"hello", false, ContinuousInstant{3ms}};
    EXPECT_EQ(partial, (SpeechPartial{"hello", false, ContinuousInstant{3ms}}));
    // Changes one field at a time against the same partial, first the flag and then the instant,
    // so each comparison depends on that field alone.
    EXPECT_NE(partial, (SpeechPartial{"hello", true, ContinuousInstant{3ms}}));
    EXPECT_NE(partial, (SpeechPartial{"hello", false, ContinuousInstant{4ms}}));
    const UltraPolishOffer offer{Uuid::random(), "Polished.", Date{1s}};
    // Copied because the offer holds a random id; a second offer built the same way would differ
    // for that reason alone.
    UltraPolishOffer other = offer;
    EXPECT_EQ(offer, other);
    other.text = "Polished!";
    EXPECT_NE(offer, other);
}

} // namespace
} // namespace tolvane
