/*
 * Checks the JSON form, equality and matching rules of the library entries: dictionary rules,
 * snippets, learned corrections and application exclusions. Sample builders return complete valid
 * objects, and the decoding tests encode one of them, alter a single key on a copy and expect
 * either an exact value or a DecodingError. The same date is written as milliseconds by the store
 * options and as seconds from 2001 by the broker request options, so the options used for decoding
 * must be those used for encoding. The final tests leave JSON and cover where a learned rule
 * applies and which exclusion is chosen.
 */
#include "base/Enum.h"
#include "base/Hash.h"
#include "base/Json.h"
#include "model/AppExclusion.h"
#include "model/DictionaryRule.h"
#include "model/LearnedCorrectionRule.h"
#include "model/LibraryScope.h"
#include "model/SnippetRule.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// Shared by the samples and repeated as text in the expected JSON, so the two must be changed
// together.
const Uuid ruleID = Uuid::fromString("6F9619FF-8B86-D011-B42D-00C04FC964FF");
// Half a second is exact in every date form, so round trips compare equal.
const Date someDate = Date{} + 1'700'000'000'500ms;

// Returns a fresh equal object on each call, which lets tests compare a decoded rule with a new
// sample.
DictionaryRule sampleDictionaryRule() {
    return {ruleID, "tolvane", "Tolvane", LibraryScope::shared, 7, someDate};
}

// Every optional field is filled, so a round trip touches each key. The three dates differ from
// one another, as do the three counts, so a mix-up between fields breaks equality. The final false
// is a present value and not the same as an absent one.
LearnedCorrectionRule fullLearnedRule() {
    return {ruleID,
            "their",
            "there",
            LearnedCorrectionCategory::vocabulary,
            "org.kde.kate",
            true,
            0.75,
            3,
            12,
            someDate - 1h,
            someDate,
            someDate + 1s,
            LearnedCorrectionContext{{"over"}, {"is", "fine"}},
            LearnedCorrectionOrigin::observed,
            1,
            false};
}

// Takes the document by value, so the caller's good copy stays whole and can be used for the next
// case.
json::Value withoutKey(json::Value object, const std::string& key) {
    object.erase(key);
    return object;
}

// Replaces the key if it exists and adds it otherwise; the caller's document is again left
// untouched.
json::Value withKey(json::Value object, const std::string& key, json::Value value) {
    object[key] = std::move(value);
    return object;
}

TEST(LibraryRulesTests, EnumerationsKeepTheirCaseNamesAndOrder) {
    // Compares with an array in declaration order, so reordering, adding or removing a case fails
    // here.
    EXPECT_EQ(allCases<LibraryScope>(), (std::array{LibraryScope::personal, LibraryScope::shared}));
    EXPECT_EQ(allCases<LearnedCorrectionCategory>(),
              (std::array{LearnedCorrectionCategory::speechRecognition, LearnedCorrectionCategory::vocabulary,
                          LearnedCorrectionCategory::punctuation, LearnedCorrectionCategory::writingStyle}));
    EXPECT_EQ(rawValue(LearnedCorrectionCategory::speechRecognition), "speechRecognition");
    EXPECT_EQ(enumFromRaw<LearnedCorrectionOrigin>("observed"), LearnedCorrectionOrigin::observed);
    // Unknown names and different capitalisation give an empty result instead of a default case.
    EXPECT_EQ(enumFromRaw<LibraryScope>("team"), std::nullopt);
    EXPECT_EQ(enumFromRaw<LibraryScope>("Personal"), std::nullopt);
}

TEST(LibraryRulesTests, DictionaryRuleIsWrittenAsTheCleanupRequestCarriesIt) {
    // Broker request bodies count seconds since 2001-01-01.
    const auto text = json::encodeToString(sampleDictionaryRule(), json::brokerRequestOptions);
    EXPECT_EQ(text,
              R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","trigger":"tolvane","replacement":"Tolvane",)"
              R"("scope":"shared","revision":7,"updatedAt":721692800.5})");
    EXPECT_EQ(json::decodeFromString<DictionaryRule>(text, json::brokerRequestOptions),
              sampleDictionaryRule());
}

TEST(LibraryRulesTests, DictionaryRuleDecodeFailsWithoutADefaultForAnyKey) {
    // One good document is the base of all cases, so each failure can only come from the one key
    // that was altered.
    const auto good = json::encode(sampleDictionaryRule(), json::storeOptions);
    // An absent key, a null, an unknown name and a value of the wrong type are all refused. In
    // particular null does not stand for a default scope, and "7" is not converted to a number.
    const std::vector<std::pair<std::string, json::Value>> cases{
        {"no scope", withoutKey(good, "scope")},
        {"unknown scope", withKey(good, "scope", "team")},
        {"null scope", withKey(good, "scope", nullptr)},
        {"no revision", withoutKey(good, "revision")},
        {"revision as text", withKey(good, "revision", "7")},
        {"no updatedAt", withoutKey(good, "updatedAt")},
        {"id not a UUID", withKey(good, "id", "not-a-uuid")},
    };
    for (const auto& [name, document] : cases)
        EXPECT_THROW(json::decode<DictionaryRule>(document, json::storeOptions), DecodingError) << name;

    // The counterpart to the failures above: the same helper with a valid scope decodes, so
    // changing a key is not in itself what makes decoding fail.
    auto personal = json::decode<DictionaryRule>(withKey(good, "scope", "personal"), json::storeOptions);
    EXPECT_EQ(personal.scope, LibraryScope::personal);
    // The id is read in either case and written back upper-case.
    auto lower = json::decode<DictionaryRule>(withKey(good, "id", "6f9619ff-8b86-d011-b42d-00c04fc964ff"),
                                              json::storeOptions);
    EXPECT_EQ(lower, sampleDictionaryRule());
}

TEST(LibraryRulesTests, EveryFieldTakesPartInEqualityAndHashing) {
    const auto base = sampleDictionaryRule();
    auto newerRevision = base;
    // Each copy differs from the base in one field only, so equality must look at that very field
    // to tell them apart.
    newerRevision.revision += 1;
    auto touched = base;
    // One millisecond is enough to make two rules unequal.
    touched.updatedAt += 1ms;
    EXPECT_NE(base, newerRevision);
    EXPECT_NE(base, touched);
    // Only equal objects are checked for equal hashes; unequal ones may collide by chance, so that
    // is not asserted.
    EXPECT_EQ(hashOf(base), hashOf(sampleDictionaryRule()));

    auto otherLearned = fullLearnedRule();
    // The sample holds false here. Absent and false must stay distinct, or the difference between
    // no answer and a negative one would be lost.
    otherLearned.manuallyReviewed = std::nullopt;
    EXPECT_NE(fullLearnedRule(), otherLearned);
}

TEST(LibraryRulesTests, SnippetAndExclusionRoundTrip) {
    // The line break in the content must come back unchanged from the round trip.
    const SnippetRule snippet{ruleID, "my address", "1 Main Street\nSpringfield", LibraryScope::personal,
                              2,      someDate};
    const auto snippetJson = json::encode(snippet, json::storeOptions);
    EXPECT_EQ(snippetJson.at("content"), "1 Main Street\nSpringfield");
    // The store form writes dates as milliseconds from 1970, so the half second stays a whole
    // number.
    EXPECT_EQ(snippetJson.at("updatedAt"), 1'700'000'000'500);
    EXPECT_EQ(json::decode<SnippetRule>(snippetJson, json::storeOptions), snippet);
    EXPECT_THROW(json::decode<SnippetRule>(withoutKey(snippetJson, "content"), json::storeOptions),
                 DecodingError);

    // Has no date field, so the default options will do for both directions.
    const AppExclusion exclusion{ruleID, "org.keepassxc.KeePassXC", "KeePassXC", true, false};
    EXPECT_EQ(json::encodeToString(exclusion),
              R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","bundleIdentifier":"org.keepassxc.KeePassXC",)"
              R"("displayName":"KeePassXC","blocksContext":true,"blocksDictation":false})");
    EXPECT_EQ(json::decodeFromString<AppExclusion>(json::encodeToString(exclusion)), exclusion);
    EXPECT_THROW(json::decode<AppExclusion>(withoutKey(json::encode(exclusion), "blocksDictation")),
                 DecodingError);
}

TEST(LibraryRulesTests, LearnedRuleWritesOptionalKeysOnlyWhenPresent) {
    const auto full = fullLearnedRule();
    const auto fullJson = json::encode(full, json::storeOptions);
    EXPECT_EQ(fullJson.at("context"),
              json::Value::parse(R"({"leftTokens":["over"],"rightTokens":["is","fine"]})"));
    EXPECT_EQ(json::decode<LearnedCorrectionRule>(fullJson, json::storeOptions), full);

    // Clears the four optional fields; everything else stays as in the full rule, so the missing
    // keys can be tied to them.
    auto bare = full;
    bare.targetBundleIdentifier.reset();
    bare.lastAppliedAt.reset();
    bare.context.reset();
    bare.manuallyReviewed.reset();
    const auto bareJson = json::encode(bare, json::storeOptions);
    // An absent value must leave out its key altogether, not write null.
    for (const char* key : {"targetBundleIdentifier", "lastAppliedAt", "context", "manuallyReviewed"})
        EXPECT_FALSE(bareJson.contains(key)) << key;
    // Shows that missing keys bring back empty optionals and not default values, as the decoded
    // rule must equal the bare one.
    EXPECT_EQ(json::decode<LearnedCorrectionRule>(bareJson, json::storeOptions), bare);
    // Null reads as absent, like a missing key.
    EXPECT_EQ(json::decode<LearnedCorrectionRule>(withKey(fullJson, "manuallyReviewed", nullptr),
                                                  json::storeOptions)
                  .manuallyReviewed,
              std::nullopt);
}

TEST(LibraryRulesTests, LearnedRuleDecodeFailures) {
    const auto good = json::encode(fullLearnedRule(), json::storeOptions);
    // Optional keys are not lenient about their content: a context that is present needs both
    // lists, and each token must be text. Likewise 1 is not accepted for true, and "Vocabulary"
    // does not match the lower-case category name.
    const std::vector<std::pair<std::string, json::Value>> cases{
        {"no negativeFeedbackCount", withoutKey(good, "negativeFeedbackCount")},
        {"no origin", withoutKey(good, "origin")},
        {"unknown origin", withKey(good, "origin", "imported")},
        {"unknown category", withKey(good, "category", "Vocabulary")},
        {"confidence as text", withKey(good, "confidence", "0.5")},
        {"isEnabled as number", withKey(good, "isEnabled", 1)},
        {"context missing a list", withKey(good, "context", json::Value::parse(R"({"leftTokens":[]})"))},
        {"context token not text",
         withKey(good, "context", json::Value::parse(R"({"leftTokens":[1],"rightTokens":[]})"))},
    };
    for (const auto& [name, document] : cases)
        EXPECT_THROW(json::decode<LearnedCorrectionRule>(document, json::storeOptions), DecodingError)
            << name;
}

TEST(LibraryRulesTests, EmptyContextKeepsBothKeys) {
    // Empty lists are values, unlike an absent context, so both keys are written, and reading them
    // back gives an equal object.
    const LearnedCorrectionContext empty;
    EXPECT_EQ(json::encodeToString(empty), R"({"leftTokens":[],"rightTokens":[]})");
    EXPECT_EQ(json::decodeFromString<LearnedCorrectionContext>(R"({"leftTokens":[],"rightTokens":[]})"),
              empty);
}

TEST(LibraryRulesTests, RuleAppliesOnlyWhereItsTargetMatchesExactly) {
    struct Case {
        // Empty means the rule is not tied to any application.
        std::optional<std::string> ruleTarget;
        bool enabled;
        // Empty means that no focused application is known.
        std::optional<std::string> focused;
        bool applies;
    };
    // A rule without a target applies everywhere, even with no focused application. One with a
    // target needs the same identifier down to the case, so "org.kde.Kate" fails, and so does an
    // unknown focus. Disabled rules never apply, not even on an exact match.
    const std::vector<Case> cases{
        {std::nullopt, true, "org.kde.kate", true},
        {std::nullopt, true, std::nullopt, true},
        {"org.kde.kate", true, "org.kde.kate", true},
        {"org.kde.kate", true, "org.kde.Kate", false},
        {"org.kde.kate", true, "org.gnome.TextEditor", false},
        {"org.kde.kate", true, std::nullopt, false},
        {std::nullopt, false, "org.kde.kate", false},
        {"org.kde.kate", false, "org.kde.kate", false},
    };
    for (const auto& c : cases) {
        // Starts from a fresh rule in each round, so no target or state carries over from the case
        // before.
        auto rule = fullLearnedRule();
        rule.targetBundleIdentifier = c.ruleTarget;
        rule.isEnabled = c.enabled;
        EXPECT_EQ(appliesTo(rule, c.focused), c.applies)
            << c.ruleTarget.value_or("<any>") << " enabled=" << c.enabled << " in "
            << c.focused.value_or("<none>");
    }
}

TEST(LibraryRulesTests, FirstExclusionForAnApplicationWins) {
    // The last two entries share an identifier but differ in id, name and blocksDictation, so
    // comparing whole entries shows which one was returned.
    const std::vector<AppExclusion> exclusions{
        {Uuid::random(), "org.gnome.Terminal", "Terminal", false, true},
        {Uuid::random(), "org.keepassxc.KeePassXC", "KeePassXC", true, false},
        {Uuid::random(), "org.keepassxc.KeePassXC", "KeePassXC (blocked)", true, true},
    };
    const auto match = exclusionFor(exclusions, "org.keepassxc.KeePassXC");
    // Ends the test when nothing matched, since the next line dereferences the result.
    ASSERT_TRUE(match);
    // List order decides: the earlier entry wins although the later one blocks more, so the two
    // are neither merged nor ranked by strictness.
    EXPECT_EQ(*match, exclusions[1]);
    // Identifiers are compared with case, so the lower-case spelling finds nothing, and an empty
    // list gives no match either.
    EXPECT_FALSE(exclusionFor(exclusions, "org.keepassxc.keepassxc"));
    EXPECT_FALSE(exclusionFor({}, "org.gnome.Terminal"));
}

} // namespace
} // namespace tolvane
