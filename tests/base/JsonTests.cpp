/*
 * Runs the JSON codec and the record hash over a few structs and enums made for the purpose. The
 * Boost.Describe lists give the codec its fields and enumerators, and the trait specializations
 * adjust raw values, defaults and key spelling, so both must stand ahead of the tests that use
 * them. sample() supplies the record that the writing, round-trip and hash tests start from.
 * Dates, integer limits and whole documents go through tables whose loops accept either a value or
 * a JsonError and compare whichever came.
 */
#include "base/Hash.h"
#include "base/Json.h"

#include <gtest/gtest.h>

#include <boost/describe.hpp>

namespace tolvane::jsontest {

// Has no raw-value table, so the JSON text is the enumerator's own name, matched with regard to
// case: "Spicy" is refused.
enum class Flavor { plain, spicy };
BOOST_DESCRIBE_ENUM(Flavor, plain, spicy)

enum class Purpose { transcript, recoveryAudio };
BOOST_DESCRIBE_ENUM(Purpose, transcript, recoveryAudio)

struct Inner {
    std::string name;
    std::optional<int> count;
    bool operator==(const Inner&) const = default;
};
BOOST_DESCRIBE_STRUCT(Inner, (), (name, count))

struct Outer {
    Uuid id;
    Date createdAt;
    Decimal cost;
    double seconds = 0;
    Flavor flavor = Flavor::plain;
    std::optional<Flavor> maybeFlavor;
    std::vector<Inner> items;
    std::optional<std::string> note;
    // The initializer also serves documents that lack the key or hold null there, because the
    // traits below list retries as defaulted; a plain field such as id must be present.
    int retries = 3;
    bool operator==(const Outer&) const = default;
};
// Keys are written in the order of this list. A field added to the struct must be added here too,
// or the codec does not see it.
BOOST_DESCRIBE_STRUCT(Outer, (), (id, createdAt, cost, seconds, flavor, maybeFlavor, items, note, retries))

struct SnakeRecord {
    std::string accessToken;
    std::string userID;
    bool operator==(const SnakeRecord&) const = default;
};
BOOST_DESCRIBE_STRUCT(SnakeRecord, (), (accessToken, userID))

} // namespace tolvane::jsontest

namespace tolvane {
// With this table in place the bare enumerator name "transcript" no longer decodes. The
// specialization must come before the first use of Purpose's raw values.
template <> struct EnumRawValues<jsontest::Purpose> {
    static constexpr std::array<std::pair<jsontest::Purpose, std::string_view>, 2> values{
        {{jsontest::Purpose::transcript, "transcript-v1"},
         {jsontest::Purpose::recoveryAudio, "recovery-audio-v1"}}};
};
namespace json {
template <> struct RecordTraits<jsontest::Outer> {
    static constexpr std::array<std::string_view, 1> defaultedFields{"retries"};
};
// Turns accessToken into access_token and userID into user_id: the run of capitals counts as one
// word.
template <> struct RecordTraits<jsontest::SnakeRecord> { static constexpr bool snakeCaseKeys = true; };
} // namespace json
} // namespace tolvane

using namespace tolvane;
using namespace tolvane::jsontest;

namespace {

// Leaves maybeFlavor, note and the second item's count absent, so one record shows optionals of
// both kinds. The .25 is exact in binary and a whole number of milliseconds, so no date encoding
// loses part of it.
Outer sample() {
    Outer o;
    o.id = Uuid::fromString("B921C3CB-3835-4E4B-9BA8-4BD8EFD31313");
    o.createdAt = dateFromSecondsSince1970(1'700'000'000.25);
    o.cost = *Decimal::parse("0.000125");
    o.seconds = 2.5;
    o.flavor = Flavor::spicy;
    o.items = {{"a", 1}, {"b", std::nullopt}};
    return o;
}

} // namespace

TEST(Json, WritesFieldsInDeclarationOrderAndOmitsAbsentOptionals) {
    // The date is written in milliseconds: 1700000000.25 s * 1000 = 1700000000250. Absent
    // optionals leave no key behind, not even a null.
    std::string text = json::encodeToString(sample(), json::storeOptions);
    EXPECT_EQ(text,
              R"({"id":"B921C3CB-3835-4E4B-9BA8-4BD8EFD31313","createdAt":1700000000250,"cost":0.000125,)"
              R"("seconds":2.5,"flavor":"spicy","items":[{"name":"a","count":1},{"name":"b"}],"retries":3})");
}

TEST(Json, RoundTripsUnderEveryDateEncoding) {
    // The three sets write milliseconds since 1970, seconds since 2001 and ISO 8601 text. Reading
    // must use the set that wrote, since a bare number does not tell its scale.
    for (auto options : {json::storeOptions, json::brokerRequestOptions, json::brokerReplyOptions}) {
        Outer o = sample();
        o.note = "caf\u00e9";
        o.maybeFlavor = Flavor::plain;
        EXPECT_EQ(json::decodeFromString<Outer>(json::encodeToString(o, options), options), o);
    }
}

TEST(Json, DecodeFailuresNameTheProblem) {
    struct Case {
        std::string text;
        const char* fragment;
    };
    const std::string base = R"("createdAt":1,"cost":1,"seconds":1,"flavor":"plain","items":[])";
    // Apart from the last two, the documents are complete but for one flaw, so the fragment has
    // one possible cause. The nested item shows that the path carries the array index.
    const Case cases[] = {
        {R"({"createdAt":1,"cost":1,"seconds":1,"flavor":"plain","items":[]})",
         "Missing required key \"id\""},
        {R"({"id":"nope",)" + base + "}", "Invalid UUID"},
        {R"({"id":"B921C3CB-3835-4E4B-9BA8-4BD8EFD31313","createdAt":1,"cost":1,"seconds":"1","flavor":"plain","items":[]})",
         "Expected a number (at seconds)"},
        {R"({"id":"B921C3CB-3835-4E4B-9BA8-4BD8EFD31313","createdAt":1,"cost":1,"seconds":1,"flavor":"Plain","items":[]})",
         "Unknown value"},
        {R"({"id":"B921C3CB-3835-4E4B-9BA8-4BD8EFD31313","createdAt":1,"cost":1,"seconds":1,"flavor":"plain","maybeFlavor":"hot","items":[]})",
         "Unknown value"},
        {R"({"id":"B921C3CB-3835-4E4B-9BA8-4BD8EFD31313","createdAt":1,"cost":1,"seconds":1,"flavor":"plain","items":[{"count":1}]})",
         "items[0].name"},
        {R"([1,2])", "Expected an object"},
        {R"({"id": )", "Malformed JSON"},
    };
    for (const auto& c : cases) {
        try {
            json::decodeFromString<Outer>(c.text, json::storeOptions);
            // Reached only when nothing was thrown; without it a document wrongly accepted would
            // pass unnoticed.
            ADD_FAILURE() << "decoded: " << c.text;
        } catch (const json::JsonError& e) {
            EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
        }
    }
}

TEST(Json, NullOrMissingOptionalIsAbsentUnknownKeysIgnoredDefaultsApply) {
    // Covers both ways of being absent: maybeFlavor is null and note has no key. The lower-case
    // UUID must be accepted as well.
    auto o = json::decodeFromString<Outer>(
        R"({"id":"b921c3cb-3835-4e4b-9ba8-4bd8efd31313","createdAt":0,"cost":2,"seconds":3,"flavor":"plain",)"
        R"("maybeFlavor":null,"items":[],"extra":{"x":1}})",
        json::storeOptions);
    EXPECT_FALSE(o.maybeFlavor);
    EXPECT_FALSE(o.note);
    EXPECT_EQ(o.retries, 3);
    EXPECT_EQ(o.cost, Decimal(2));
}

TEST(Json, DecimalsKeepEveryDigitThroughText) {
    // Has 29 significant digits where a double keeps about 17, so a detour through floating point
    // would change the text or the value read back.
    auto precise = *Decimal::parse("12345678901234567890.123456789");
    Outer o = sample();
    o.cost = precise;
    std::string text = json::encodeToString(o, json::storeOptions);
    EXPECT_NE(text.find("\"cost\":12345678901234567890.123456789"), std::string::npos) << text;
    EXPECT_EQ(json::decodeFromString<Outer>(text, json::storeOptions).cost, precise);
    EXPECT_EQ(*json::decodeDecimal(json::parse("0.095")), *Decimal::parse("0.095"));
}

TEST(Json, DateEncodings) {
    Date d = dateFromSecondsSince1970(978307200.5); // 2001-01-01T00:00:00.5Z
    // Counts from 2001-01-01, so 978307200.5 - 978307200 leaves 0.5.
    EXPECT_EQ(json::dump(json::encodeDate(d, json::brokerRequestOptions)), "0.5");
    EXPECT_EQ(json::dump(json::encodeDate(d, json::storeOptions)), "978307200500");
    EXPECT_EQ(json::formatIso8601(d), "2001-01-01T00:00:00.500Z");
}

// A reply's date decodes to the millisecond the encoder writes, so it is the same date once
// written and read back, and a date the clock cannot hold is refused with its field's path.
TEST(Json, Iso8601DatesRoundTripAndStayInRange) {
    const std::string malformed = "ISO8601", outOfRange = "Date out of range (at expiresAt)";
    struct Case {
        const char* text;
        std::string written; // what the decoded date encodes to, or the error
    };
    // Digits past the millisecond are cut towards the past, not rounded: .1239999 becomes .123,
    // and 23:59:59.9999 at the end of 1969 stays .999, where cutting towards zero would give 1970.
    // The accepted ends lie 9,000,000,000 seconds either side of 1970. The offset is applied
    // before the range check, so 17:00+01:00 on the last day is 16:00Z, the limit itself, and
    // passes.
    const Case cases[] = {
        {"2001-01-01T00:00:00Z", "2001-01-01T00:00:00Z"},
        {"2001-01-01T02:00:00+02:00", "2001-01-01T00:00:00Z"},
        {"2001-01-01T00:00:00.5Z", "2001-01-01T00:00:00.500Z"},
        {"2001-01-01T00:00:00.123456Z", "2001-01-01T00:00:00.123Z"},
        {"2001-01-01T00:00:00.1239999Z", "2001-01-01T00:00:00.123Z"},
        {"1969-12-31T23:59:59.9999Z", "1969-12-31T23:59:59.999Z"},
        {"2255-03-14T16:00:00Z", "2255-03-14T16:00:00Z"},
        {"2255-03-14T16:00:00.001Z", outOfRange},
        {"2255-03-14T17:00:00+01:00", "2255-03-14T16:00:00Z"},
        {"2262-04-12T00:00:00Z", outOfRange},
        {"2300-01-01T00:00:00Z", outOfRange},
        {"9999-12-31T23:59:59.999-23:59", outOfRange},
        {"1684-10-19T08:00:00Z", "1684-10-19T08:00:00Z"},
        {"1684-10-19T07:59:59.999Z", outOfRange},
        {"1677-09-21T00:12:43Z", outOfRange},
        {"0000-01-01T00:00:00+23:59", outOfRange},
        {"2001-01-01T00:00:00", malformed},
        {"2001-01-01T00:00:00.Z", malformed},
        {"2001-02-30T00:00:00Z", malformed},
        {"yesterday", malformed},
    };
    for (const auto& c : cases) {
        try {
            // If this throws, the catch reads c.written as an error fragment. If a row that
            // expects an error decodes instead, the comparison with c.written fails, so either
            // mistake shows.
            const Date date = json::decodeDate(json::Value(c.text), json::brokerReplyOptions, "expiresAt");
            const auto written = json::encodeDate(date, json::brokerReplyOptions);
            EXPECT_EQ(written, c.written) << c.text;
            EXPECT_EQ(json::decodeDate(written, json::brokerReplyOptions, "expiresAt"), date) << c.text;
            EXPECT_EQ(json::parseIso8601(c.text), date) << c.text;
        } catch (const json::JsonError& e) {
            EXPECT_NE(std::string(e.what()).find(c.written), std::string::npos) << c.text << ": " << e.what();
            // parseIso8601 refuses the same inputs with an empty result instead of an exception.
            EXPECT_FALSE(json::parseIso8601(c.text)) << c.text;
        }
    }
}

namespace {

// Works in Decimal because the number just past a limit does not fit the type:
// 18446744073709551615 + 1 is too large for uint64_t.
std::string shifted(const std::string& integer, int by) {
    return (*Decimal::parse(integer) + Decimal(by)).toString();
}

// Each end of an integer type: written plainly or with a zero fraction it decodes, one past it
// or with a real fraction it is refused.
template <class T> void expectIntegerEdges() {
    const std::string top = std::to_string(std::numeric_limits<T>::max());
    const std::string bottom = std::to_string(std::numeric_limits<T>::min());
    const std::optional<std::string> refused;
    // For int8_t the upper rows are 127, 127.0, 127.000, 128, 128.0 and 126.5. The .5 values lie
    // inside the range, so only their fraction can be the reason for refusal.
    const std::pair<std::string, std::optional<std::string>> rows[] = {
        {top, top},
        {top + ".0", top},
        {top + ".000", top},
        {shifted(top, 1), refused},
        {shifted(top, 1) + ".0", refused},
        {shifted(top, -1) + ".5", refused},
        {bottom, bottom},
        {bottom + ".0", bottom},
        {shifted(bottom, -1), refused},
        {shifted(bottom, -1) + ".0", refused},
        {shifted(bottom, 1) + ".5", refused},
    };
    for (const auto& [text, expected] : rows) {
        try {
            const T value = json::decode<T>(json::parse(text), {}, "count");
            // A refused row that decodes compares a value with an empty optional and fails here; a
            // good row that throws fails in the catch.
            EXPECT_EQ(std::optional(std::to_string(value)), expected) << text;
        } catch (const json::JsonError& e) {
            EXPECT_FALSE(expected) << text << ": " << e.what();
            EXPECT_EQ(e.path(), "count");
        }
    }
}

} // namespace

// The 64-bit limits are the hard ones: a double cannot tell 18446744073709551615 from
// 18446744073709551616, so even the ".0" form needs its exact digits.
TEST(Json, IntegersDecodeUpToBothEndsOfTheirType) {
    expectIntegerEdges<std::int8_t>();
    expectIntegerEdges<std::uint8_t>();
    expectIntegerEdges<std::int16_t>();
    expectIntegerEdges<std::uint16_t>();
    expectIntegerEdges<std::int32_t>();
    expectIntegerEdges<std::uint32_t>();
    expectIntegerEdges<std::int64_t>();
    expectIntegerEdges<std::uint64_t>();
}

TEST(Json, CustomRawValuesAndSnakeCaseKeys) {
    EXPECT_EQ(rawValue(Purpose::recoveryAudio), "recovery-audio-v1");
    EXPECT_EQ(enumFromRaw<Purpose>("transcript-v1"), Purpose::transcript);
    EXPECT_FALSE(enumFromRaw<Purpose>("transcript"));
    EXPECT_EQ(enumFromRaw<Flavor>("Spicy"), std::nullopt);
    SnakeRecord r{"tok", "u1"};
    EXPECT_EQ(json::encodeToString(r), R"({"access_token":"tok","user_id":"u1"})");
    EXPECT_EQ(json::decodeFromString<SnakeRecord>(R"({"access_token":"tok","user_id":"u1"})"), r);
}

TEST(Json, InvalidUtf8IsRepairedOnWrite) {
    // The byte 0xFF cannot occur in UTF-8. It is written as U+FFFD, the bytes EF BF BD, so the
    // output is valid text and the write does not fail.
    Inner i{std::string("ok\xff"), std::nullopt};
    EXPECT_EQ(json::encodeToString(i), "{\"name\":\"ok\xEF\xBF\xBD\"}");
}

TEST(Hash, AgreesWithEqualityAndSeesEveryField) {
    Outer a = sample(), b = sample();
    EXPECT_EQ(hashOf(a), hashOf(b));
    // Goes from absent to 0, a change that a hash reading absent as zero would miss. Unequal
    // records may collide in principle; only these two must not.
    b.items[1].count = 0;
    EXPECT_NE(a, b);
    EXPECT_NE(hashOf(a), hashOf(b));
}

// decodeFromString reads plain documents without a tree and leaves the rest to parse() and
// decode(); on each of these the two must give the same value or the same error.
TEST(Json, ReadingFromTextAgreesWithTheDocumentTree) {
    const std::string id = R"("id":"B921C3CB-3835-4E4B-9BA8-4BD8EFD31313")";
    const std::string rest = R"("createdAt":1700000000250,"cost":0.000125,"seconds":2.5,"flavor":"spicy")";
    const std::string documents[] = {
        json::encodeToString(sample(), json::storeOptions),
        "{" + id + "," + rest + R"(,"items":[{"name":"a","count":1}],"items":[]})", // the last wins
        "{" + rest + "," + id + R"(,"unknown":[{"x":[1,-2.5e3,true,null,"\u00e9"]}],"items":[]})",
        "{" + id + "," + rest + R"(,"items":[],"note":"tab\tand \"quotes\" and caf\u00e9"})",
        "{" + id + "," + rest + R"(,"items":[],"retries":null})",       // null keeps the default
        "{" + id + "," + rest + R"(,"items":[],"retries":3.0})",        // a whole number with a fraction
        "{" + id + "," + rest + R"(,"items":[],"retries":2147483648})", // out of range
        "{" + id + "," + rest + R"(,"items":[{"name":null}]})",         // a required null
        "{" + id + R"(,"createdAt":1e3,"cost":0.1000000000000000055511151231257827,"seconds":1,)"
                    R"("flavor":"plain","items":[]})", // an exponent and exact digits
        "{" + id + "," + rest + R"(,"items":[]} x)",                    // trailing text
        "{" + id + "," + rest + R"(,"items":[01]})",                    // a leading zero
        "{" + id + "," + rest + R"(,"items":[],"seconds":-0})",
        "\xEF\xBB\xBF{" + id + "," + rest + R"(,"items":[]})", // a byte-order mark
    };
    for (const auto& text : documents) {
        SCOPED_TRACE(text);
        std::optional<Outer> tree;
        std::string treeError;
        try {
            tree = json::decode<Outer>(json::parse(text), json::storeOptions);
        } catch (const json::JsonError& e) {
            treeError = e.what();
        }
        try {
            // If just one route fails, the test fails: a value does not equal the empty tree, and
            // an error message does not equal the empty treeError.
            EXPECT_EQ(json::decodeFromString<Outer>(text, json::storeOptions), tree);
        } catch (const json::JsonError& e) {
            EXPECT_EQ(e.what(), treeError);
        }
    }
}
