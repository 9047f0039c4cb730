/*
 * Checks the writing profile from its stored form to its upgrades: JSON and defaults, equality,
 * the smaller payload meant for syncing, the limits that the sanitiser applies, and the starter
 * profiles with their older forms. Most tests take a fully filled sample, change one thing and
 * compare whole profiles, so an unexpected change in another field is caught too. The sanitiser is
 * tested in two stages, first the limit on each text and then the byte limit on the encoded
 * payload. The starter tests rebuild the older contents word for word, because recognising them
 * depends on exact text and dial values.
 */
#include "base/Hash.h"
#include "base/Json.h"
#include "base/Text.h"
#include "model/LibraryProfilePayload.h"
#include "model/WritingProfile.h"

#include <gtest/gtest.h>

#include <limits>

namespace tolvane {
namespace {

using namespace std::chrono_literals;

const Date created = Date{} + 1'600'000'000'000ms;
// The odd 500 milliseconds would be lost if the stored form were cut to whole seconds.
const Date edited = Date{} + 1'700'000'000'500ms;
const Date upgradeTime = Date{} + 1'800'000'000'000ms;

// The count is in units, not bytes: three euro signs make nine bytes. A count of zero gives an
// empty string.
std::string repeated(std::string_view unit, std::size_t count) {
    std::string result;
    for (std::size_t i = 0; i < count; ++i)
        result += unit;
    return result;
}

// The five dials all differ, so two that are swapped show up. The flag and the scope hold values
// other than the defaults used for missing keys, so a field that is dropped cannot pass by
// accident.
WritingProfile sampleProfile() {
    WritingProfile p;
    p.id = Uuid::fromString("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9");
    p.templateID = "custom-template";
    p.legacyTemplateInferenceCompleted = true;
    p.name = "Field notes";
    p.purpose = "Lab notebook entries";
    p.category = WritingStyle::other;
    p.scope = LibraryScope::shared;
    p.mode = WritingProfileMode::authored;
    p.craftPlaybook = WritingCraftPlaybook::sentenceRhythm;
    p.instructions = "Keep units.";
    p.writingSample = "We measured twice.";
    p.projectContext = "Soil study";
    p.preferredLanguage = "exact";
    p.avoidedLanguage = "hype";
    p.formality = 60;
    p.warmth = 40;
    p.concision = 80;
    p.vividness = 20;
    p.rhythm = 50;
    p.revision = 4;
    p.createdAt = created;
    p.updatedAt = edited;
    return p;
}

// The pieces join into one line without spaces and are compared character for character. The order
// of keys therefore matters, and it has to change together with the fields of the profile.
const std::string sampleJson =
    R"({"id":"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9","templateID":"custom-template",)"
    R"("legacyTemplateInferenceCompleted":true,"name":"Field notes","purpose":"Lab notebook entries",)"
    R"("category":"other","scope":"shared","mode":"authored","craftPlaybook":"sentenceRhythm",)"
    R"("instructions":"Keep units.","writingSample":"We measured twice.","projectContext":"Soil study",)"
    R"("preferredLanguage":"exact","avoidedLanguage":"hype","formality":60,"warmth":40,"concision":80,)"
    R"("vividness":20,"rhythm":50,"revision":4,"createdAt":1600000000000,"updatedAt":1700000000500})";

// Parses anew on each call, so a test can erase or replace keys in its own document.
json::Value sampleDocument() {
    return json::parse(sampleJson);
}

TEST(WritingProfileJson, RoundTripsInFieldOrderWithStoreDates) {
    EXPECT_EQ(json::encodeToString(sampleProfile(), json::storeOptions), sampleJson);
    EXPECT_EQ(json::decodeFromString<WritingProfile>(sampleJson, json::storeOptions), sampleProfile());

    // Absent optionals must leave out their keys altogether instead of writing null, though
    // reading accepts both.
    auto bare = sampleProfile();
    bare.templateID.reset();
    bare.craftPlaybook.reset();
    const auto document = json::encode(bare, json::storeOptions);
    EXPECT_FALSE(document.contains("templateID"));
    EXPECT_FALSE(document.contains("craftPlaybook"));
    EXPECT_EQ(json::decode<WritingProfile>(document, json::storeOptions), bare);
}

TEST(WritingProfileJson, MissingOrNullOptionalKeysTakeTheirDefaults) {
    // Runs once with the keys erased and once with them set to null; both must lead to the same
    // defaults.
    for (const bool asNull : {false, true}) {
        auto document = sampleDocument();
        for (const char* key : {"templateID", "legacyTemplateInferenceCompleted", "scope", "craftPlaybook"}) {
            if (asNull)
                document[key] = nullptr;
            else
                document.erase(key);
        }
        const auto profile = json::decode<WritingProfile>(document, json::storeOptions);
        EXPECT_EQ(profile.templateID, std::nullopt);
        EXPECT_FALSE(profile.legacyTemplateInferenceCompleted);
        EXPECT_EQ(profile.scope, LibraryScope::personal);
        EXPECT_EQ(profile.craftPlaybook, std::nullopt);
        // A field outside the list keeps its stored value, so the defaults did not come from
        // discarding the whole document.
        EXPECT_EQ(profile.name, "Field notes");
    }
}

TEST(WritingProfileJson, DecodeFailsOnAnyOtherMissingKeyWrongTypeOrUnknownCase) {
    // The two helpers change one key in a new copy, so every row but the last differs from a valid
    // document in a single place.
    const auto removed = [](const char* key) {
        auto d = sampleDocument();
        d.erase(key);
        return d;
    };
    const auto replaced = [](const char* key, json::Value value) {
        auto d = sampleDocument();
        d[key] = std::move(value);
        return d;
    };
    // Only four keys may be missing or null, so a null mode is an error here. Values are not
    // converted either: "35" is no dial, 40.5 is not rounded, and 1 is no flag.
    const std::vector<std::pair<std::string, json::Value>> cases{
        {"no category", removed("category")},
        {"no name", removed("name")},
        {"no writingSample", removed("writingSample")},
        {"no rhythm", removed("rhythm")},
        {"no revision", removed("revision")},
        {"no updatedAt", removed("updatedAt")},
        {"null mode", replaced("mode", nullptr)},
        {"category capitalised", replaced("category", "Work")},
        {"scope unknown", replaced("scope", "team")},
        {"playbook unknown", replaced("craftPlaybook", "poetry")},
        {"dial as text", replaced("formality", "35")},
        {"dial fractional", replaced("warmth", 40.5)},
        {"flag as number", replaced("legacyTemplateInferenceCompleted", 1)},
        {"name as number", replaced("name", 7)},
        {"bad id", replaced("id", "B921C3CB")},
        {"not an object", json::Value::array()},
    };
    for (const auto& [name, document] : cases)
        EXPECT_THROW(json::decode<WritingProfile>(document, json::storeOptions), DecodingError) << name;
}

TEST(WritingProfileEquality, TextsCompareByCanonicalEquivalenceAndEveryFieldCounts) {
    auto composed = sampleProfile();
    // An e with acute as one code point, against a plain e with a combining accent below. The
    // bytes differ but the text is the same to a reader.
    composed.name = "Caf\u00e9 notes";
    auto decomposed = composed;
    decomposed.name = "Cafe\u0301 notes";
    EXPECT_EQ(composed, decomposed);
    // Equal profiles must hash alike, so hashing has to treat both spellings of the accent as one,
    // just as equality does.
    EXPECT_EQ(hashOf(composed), hashOf(decomposed));

    auto later = composed;
    later.updatedAt += 1ms;
    // Letter case is a real difference, unlike the way an accent is spelled.
    auto recased = composed;
    recased.name = "caf\u00e9 notes";
    auto unpinned = composed;
    unpinned.craftPlaybook.reset();
    EXPECT_NE(composed, later);
    EXPECT_NE(composed, recased);
    EXPECT_NE(composed, unpinned);
}

TEST(LibraryProfilePayload, CopiesTheSixteenSyncedFieldsAndWritesThemInOrder) {
    auto profile = sampleProfile();
    // With no template its key is left out, so the expected text shows fifteen of the sixteen
    // fields.
    profile.templateID.reset();
    const auto payload = LibraryProfilePayload::from(profile);
    EXPECT_EQ(
        json::encodeToString(payload),
        R"({"name":"Field notes","purpose":"Lab notebook entries","category":"other","mode":"authored",)"
        R"("craftPlaybook":"sentenceRhythm","instructions":"Keep units.","writingSample":"We measured twice.",)"
        R"("projectContext":"Soil study","preferredLanguage":"exact","avoidedLanguage":"hype",)"
        R"("formality":60,"warmth":40,"concision":80,"vividness":20,"rhythm":50})");
    EXPECT_EQ(json::decodeFromString<LibraryProfilePayload>(json::encodeToString(payload)), payload);
    // The size is the byte length of the encoded payload, key names and punctuation included, and
    // not the sum of the texts.
    EXPECT_EQ(profile.encodedPayloadSize(), json::encodeToString(payload).size());

    // Identity, scope, revision, the inference flag and dates are not part of what is synced.
    auto other = profile;
    other.id = Uuid::random();
    other.scope = LibraryScope::personal;
    other.revision = 900;
    other.legacyTemplateInferenceCompleted = false;
    other.updatedAt = upgradeTime;
    EXPECT_EQ(LibraryProfilePayload::from(other), payload);
    EXPECT_EQ(other.encodedPayloadSize(), profile.encodedPayloadSize());
}

TEST(LibraryProfilePayload, InvalidUtf8IsStillMeasurable) {
    auto profile = sampleProfile();
    // 0xC3 announces a second byte but a space follows, and 0xFF never occurs in UTF-8. The
    // template below stops after two bytes of a three-byte character.
    profile.writingSample = "broken \xC3 text \xFF";
    profile.templateID = "\xE2\x82";
    // The largest value is what a failed measurement reports, so staying below it means that the
    // broken text could still be encoded.
    EXPECT_LT(profile.encodedPayloadSize(), std::numeric_limits<std::size_t>::max());

    const auto clean = profile.sanitized();
    EXPECT_TRUE(text::isValidUtf8(clean.writingSample));
    // Each broken byte becomes one replacement character, and the text around it is kept.
    EXPECT_EQ(clean.writingSample, "broken \uFFFD text \uFFFD");
}

// --- sanitiser --------------------------------------------------------------------------

const std::string emoji = "\U0001F600";          // one character, two UTF-16 units, four bytes
// Two code points that show as one character. A cut between them would leave half a flag, so they
// must stay or go together.
const std::string flag = "\U0001F1EB\U0001F1F7"; // one character, four UTF-16 units
const std::string euro = "\u20AC";               // one character, one UTF-16 unit, three bytes
// The accent is a code point of its own; cutting in front of it would turn the letter into a plain
// e.
const std::string acuteE = "e\u0301";            // one character, two UTF-16 units

TEST(WritingProfileSanitizer, CutsEachTextToItsUtf16LimitOnWholeCharacters) {
    struct Case {
        std::string label;
        // A pointer to a member, which lets one loop set and check whichever text the row names.
        std::string WritingProfile::*field;
        std::string input;
        std::string expected;
    };
    // Limits count UTF-16 units, but the cut falls between whole characters. For a purpose, 497
    // letters and a flag make 501 units, so the flag goes and 497 remain; with 496 letters the
    // total is exactly 500 and it stays. Sixty emoji are 120 units, so a name keeps fifty. Only
    // the name is trimmed.
    const std::vector<Case> cases{
        {"name trimmed, inner space kept", &WritingProfile::name, " \n\tAda  Lovelace \u2003\r\n",
         "Ada  Lovelace"},
        {"name of white space only", &WritingProfile::name, "  \n \t\u00A0\n", ""},
        {"name 101 letters", &WritingProfile::name, repeated("n", 101), repeated("n", 100)},
        {"name 60 emoji", &WritingProfile::name, repeated(emoji, 60), repeated(emoji, 50)},
        {"purpose 501 letters", &WritingProfile::purpose, repeated("a", 501), repeated("a", 500)},
        {"purpose 300 emoji", &WritingProfile::purpose, repeated(emoji, 300), repeated(emoji, 250)},
        {"purpose flag over by one", &WritingProfile::purpose, repeated("a", 497) + flag, repeated("a", 497)},
        {"purpose flag fits", &WritingProfile::purpose, repeated("a", 496) + flag, repeated("a", 496) + flag},
        {"purpose combining mark", &WritingProfile::purpose, repeated("a", 499) + acuteE, repeated("a", 499)},
        {"purpose not trimmed", &WritingProfile::purpose, " Lab notes ", " Lab notes "},
        {"instructions", &WritingProfile::instructions, repeated("i", 4'001), repeated("i", 4'000)},
        {"writingSample", &WritingProfile::writingSample, repeated("w", 6'001) + " ", repeated("w", 6'000)},
        {"projectContext", &WritingProfile::projectContext, repeated("p", 6'001), repeated("p", 6'000)},
        {"preferredLanguage", &WritingProfile::preferredLanguage, repeated("+", 1'501), repeated("+", 1'500)},
        {"avoidedLanguage", &WritingProfile::avoidedLanguage, repeated("-", 1'501), repeated("-", 1'500)},
        {"avoidedLanguage three-byte units", &WritingProfile::avoidedLanguage, repeated(euro, 1'600),
         repeated(euro, 1'500)},
    };
    for (const auto& c : cases) {
        auto profile = sampleProfile();
        profile.*c.field = c.input;
        // Returns a cleaned copy; the checks below compare it with the profile it came from, which
        // must stay as it was.
        const auto result = profile.sanitized();
        EXPECT_EQ(result.*c.field, c.expected) << c.label;
        EXPECT_EQ(profile.*c.field, c.input) << c.label << ": the argument must not change";
        // Built from the unsanitised input, so any side effect on another field makes the
        // comparison fail.
        auto expected = profile;
        expected.*c.field = c.expected;
        EXPECT_EQ(result, expected) << c.label << ": only the one field changes";
    }
}

// Both long texts at their unit limits: 18,000 bytes each, 36,000 together.
WritingProfile oversizedProfile() {
    auto profile = sampleProfile();
    // A euro sign is one unit but three bytes, so this text passes the unit limit and still weighs
    // 18,000 bytes. That leaves the byte limit as the only reason to shorten it.
    profile.writingSample = repeated(euro, 6'000);
    profile.projectContext = repeated(euro, 6'000);
    return profile;
}

TEST(WritingProfileSanitizer, TieGoesToTheWritingSampleAndOnePassCutsTheExcessPlusSlack) {
    const auto profile = oversizedProfile();
    const std::size_t size = profile.encodedPayloadSize();
    // Guards the subtraction below, which is unsigned and would wrap if the payload were already
    // small enough.
    ASSERT_GT(size, WritingProfile::payloadByteLimit);

    const auto result = profile.sanitized();
    // The amount over the limit plus 256 spare bytes, so that a single pass is enough.
    const std::size_t cut = size - WritingProfile::payloadByteLimit + 256;
    // Whole characters only, so the division rounds down: a cut of 8,500 would leave 9,500 bytes,
    // which hold 3,166 euro signs.
    EXPECT_EQ(result.writingSample, repeated(euro, (18'000 - cut) / 3));
    // Both texts started equally long, so this shows which one a tie shortens. Being untouched
    // also means that no second pass took place.
    EXPECT_EQ(result.projectContext, profile.projectContext);
    EXPECT_LE(result.encodedPayloadSize(), WritingProfile::payloadByteLimit);
}

TEST(WritingProfileSanitizer, SmallExcessStillCutsAnEighth) {
    auto profile = sampleProfile();
    profile.writingSample = repeated(euro, 6'000);
    // Emptied before measuring, so that the size counts everything except what these two fields
    // will hold.
    profile.projectContext.clear();
    profile.instructions.clear();
    // Each plain letter adds exactly one byte to the encoded form, so filling this room brings the
    // payload to 28,100 bytes to the byte.
    const std::size_t room = 28'100 - profile.encodedPayloadSize();
    // Without this the subtraction below could wrap and ask for an enormous text.
    ASSERT_GT(room, 6'000u);
    profile.projectContext = repeated("p", 6'000);
    profile.instructions = repeated("i", room - 6'000);
    ASSERT_EQ(profile.encodedPayloadSize(), 28'100u);

    const auto result = profile.sanitized();
    // An eighth of 18,000 bytes is 2,250, which leaves 15,750, or 5,250 whole euro signs. The
    // eighth is a minimum: it applies here because the excess with its slack is smaller.
    EXPECT_EQ(result.writingSample.size(), 15'750u);
    EXPECT_TRUE(result.projectContext == profile.projectContext &&
                result.instructions == profile.instructions);
}

TEST(WritingProfileSanitizer, WithinTheLimitOnlyTheFieldCutsApply) {
    auto profile = sampleProfile();
    profile.writingSample = repeated(euro, 6'100); // 18,000 bytes after the unit cut
    profile.projectContext = repeated("p", 6'000);
    // Measured after sanitising, because the raw text is still a hundred characters too long for
    // its field.
    ASSERT_LE(profile.sanitized().encodedPayloadSize(), WritingProfile::payloadByteLimit);

    auto expected = profile;
    // The unit limit accounts for the whole change; the byte stage must not take anything more.
    expected.writingSample = repeated(euro, 6'000);
    EXPECT_EQ(profile.sanitized(), expected);
}

TEST(WritingProfileSanitizer, StopsWhenTheFreeTextsAreEmptyAndNeverTouchesNameOrTemplate) {
    // Only the template identifier is unbounded; once the six texts are gone the loop stops.
    auto profile = oversizedProfile();
    profile.templateID = repeated("t", 30'000);
    // Fifty emoji are exactly the 100 units a name may have, so the first stage leaves it alone
    // and any change would come from the byte stage.
    profile.name = repeated(emoji, 50);
    const auto result = profile.sanitized();
    // These are the six texts that the byte stage may shorten. With the template alone above the
    // limit, it uses up all of them.
    for (auto field :
         {&WritingProfile::writingSample, &WritingProfile::projectContext, &WritingProfile::instructions,
          &WritingProfile::preferredLanguage, &WritingProfile::avoidedLanguage, &WritingProfile::purpose})
        EXPECT_TRUE((result.*field).empty());
    EXPECT_EQ(result.name, profile.name);
    EXPECT_EQ(result.templateID, profile.templateID);
    // The result may therefore still be too large. Callers cannot take a sanitised profile as
    // proof that the payload fits.
    EXPECT_GT(result.encodedPayloadSize(), WritingProfile::payloadByteLimit);
}

TEST(WritingProfileSanitizer, AnUnmeasurablePayloadKeepsTheTextsItHad) {
    // The value that stands for a failed measurement, so it must not be treated as a size.
    constexpr auto failed = std::numeric_limits<std::size_t>::max();
    const auto profile = oversizedProfile();
    struct Case {
        std::string label;
        std::vector<std::size_t> sizes; // what successive measurements report; the last repeats
        bool keepsEverything;
    };
    // When any measurement fails, earlier cuts are undone too: after 40,000, 30,000 and a failure
    // the result equals the input. One less than the failure value still counts as a real size,
    // and because it repeats, cutting goes on until the texts are gone.
    const std::vector<Case> cases{
        {"fails at once", {failed}, true},
        {"fails after a cut", {40'000, failed}, true},
        {"fails on the last measurement", {40'000, 30'000, failed}, true},
        {"huge but measured", {failed - 1}, false},
    };
    for (const auto& c : cases) {
        std::size_t calls = 0;
        // Replaces the real measurement with the row's list. The counter is captured by reference
        // so that it advances between calls, and the index stops at the last entry, which then
        // repeats.
        const auto result = detail::boundedPayload(
            profile, [&](const WritingProfile&) { return c.sizes[std::min(calls++, c.sizes.size() - 1)]; });
        if (c.keepsEverything) {
            EXPECT_EQ(result, profile) << c.label;
        } else {
            // An enormous size cuts each field to nothing without the arithmetic wrapping round.
            EXPECT_TRUE(result.writingSample.empty() && result.projectContext.empty() &&
                        result.purpose.empty())
                << c.label;
            // The name is not among the texts that may be shortened, even when the size never
            // comes down.
            EXPECT_EQ(result.name, profile.name) << c.label;
        }
    }
}

// --- starters and legacy starters ---------------------------------------------------------

enum class Legacy { clearNatural, academic, literary };

// Content exactly as earlier versions wrote it, under a fresh identity and no template.
WritingProfile legacyProfile(Legacy kind) {
    WritingProfile p;
    // A random identifier cannot be expected to match a starter's, so recognition has to rest on
    // content. Tests that need a match by identity set it themselves.
    p.id = Uuid::random();
    p.scope = LibraryScope::personal;
    p.revision = 3;
    p.createdAt = created;
    p.updatedAt = edited;
    // The texts and dials are compared exactly when a legacy starter is recognised, so correcting
    // even a comma here would break the match.
    switch (kind) {
    case Legacy::clearNatural:
        p.name = "Clear & natural";
        p.purpose = "Everyday messages and work writing that still sounds human.";
        p.category = WritingStyle::work;
        p.mode = WritingProfileMode::faithful;
        p.craftPlaybook = WritingCraftPlaybook::professionalCredible;
        p.instructions =
            "Sound like a clear, capable version of the speaker. Remove filler, false starts, "
            "repetition, and awkward grammar. Use direct language and natural transitions without "
            "making the voice corporate, academic, literary, or generic.";
        p.preferredLanguage = "clear, specific, grounded";
        p.avoidedLanguage = "delve, leverage, game-changer, overly formal greetings";
        // Assigns all five dials at once. The order is formality, warmth, concision, vividness,
        // rhythm, and the later cases use the same.
        std::tie(p.formality, p.warmth, p.concision, p.vividness, p.rhythm) = std::tuple{55, 65, 70, 30, 55};
        break;
    case Legacy::academic:
        p.name = "Academic";
        p.purpose = "Essays, research papers, and academic arguments that remain faithful to the writer's "
                    "evidence.";
        p.category = WritingStyle::work;
        p.mode = WritingProfileMode::faithful;
        p.craftPlaybook = WritingCraftPlaybook::researchPaperRevision;
        p.instructions =
            "Clarify the thesis, paragraph logic, qualifications, and relationship between claims and "
            "evidence. Prefer precise academic prose and explicit transitions. Preserve citations, "
            "attribution, technical terms, uncertainty, and source boundaries exactly. Never "
            "manufacture evidence, citations, interpretations, or conclusions.";
        // This placeholder is part of the recognised content: a profile whose context was emptied
        // no longer counts as the academic starter. The clear and natural one, by contrast, must
        // have no context.
        p.projectContext =
            "Add the research question, thesis, discipline, source conventions, key terms, and "
            "citation requirements here.";
        p.preferredLanguage =
            "precise claims, explicit logical transitions, qualified conclusions, disciplined terminology";
        p.avoidedLanguage = "unsupported certainty, invented citations, vague claims, filler, conversational "
                            "asides, ornamental prose";
        std::tie(p.formality, p.warmth, p.concision, p.vividness, p.rhythm) = std::tuple{82, 32, 68, 18, 58};
        break;
    case Legacy::literary:
        p.name = "Literary";
        p.purpose = "Fiction, memoir, scenes, and long-form narrative with an authored voice.";
        p.category = WritingStyle::other;
        p.mode = WritingProfileMode::authored;
        p.craftPlaybook = WritingCraftPlaybook::literaryNarrative;
        p.instructions =
            "Favor precise nouns and verbs, purposeful sentence variation, subtext, and restrained "
            "emotional force. Cut clich\u00e9 and empty intensifiers. Make each paragraph feel "
            "intentional without becoming ornate.";
        p.projectContext =
            "Add characters, setting, point of view, tense, and story facts here as the project develops.";
        p.preferredLanguage = "concrete detail, subtext, controlled imagery, varied cadence";
        p.avoidedLanguage = "clich\u00e9s, purple prose, melodrama, generic emotional labels";
        std::tie(p.formality, p.warmth, p.concision, p.vividness, p.rhythm) = std::tuple{45, 50, 50, 82, 88};
        break;
    }
    return p;
}

// Order of the results: clear and natural, academic, literary. The expected arrays in the tests
// follow it, and asking all three shows that no other predicate matches as well.
std::array<bool, 3> predicates(const WritingProfile& p) {
    return {p.isLegacyClearNaturalStarter(), p.isLegacyAcademicStarter(), p.isLegacyLiteraryStarter()};
}

TEST(WritingProfileStarters, LegacyPredicatesMatchOnlyUntouchedContent) {
    using Edit = std::function<void(WritingProfile&)>;
    struct Case {
        std::string label;
        Legacy kind;
        // Applied to a newly built legacy profile, so each row describes just its difference from
        // the untouched content.
        Edit edit;
        std::array<bool, 3> expected;
    };
    // Two of the starters match under a second name, but other changes of name do not, not even in
    // letter case. Adding a sample or context, moving one dial by a single step, or changing mode
    // or playbook also ends the match.
    const std::vector<Case> cases{
        {"clear-natural", Legacy::clearNatural, [](auto&) {}, {true, false, false}},
        {"clear-natural named Everyday",
         Legacy::clearNatural,
         [](auto& p) { p.name = "Everyday"; },
         {true, false, false}},
        {"academic", Legacy::academic, [](auto&) {}, {false, true, false}},
        {"literary", Legacy::literary, [](auto&) {}, {false, false, true}},
        {"literary narrative",
         Legacy::literary,
         [](auto& p) { p.name = "Literary narrative"; },
         {false, false, true}},
        {"decomposed clich\u00e9s",
         Legacy::literary,
         [](auto& p) {
             // The accent is spelled with a combining mark here and still matches, so the
             // predicates compare texts by canonical equivalence and not by bytes.
             p.avoidedLanguage = "cliche\u0301s, purple prose, melodrama, generic emotional labels";
         },
         {false, false, true}},
        {"unexamined fields",
         Legacy::academic,
         [](auto& p) {
             // Identity, template, flag, scope, revision and date play no part in the match, so
             // even another starter's identifier does not prevent it.
             p.id = WritingProfile::conversationalStarterID();
             p.templateID = "anything";
             p.legacyTemplateInferenceCompleted = true;
             p.scope = LibraryScope::shared;
             p.revision = 99;
             p.updatedAt = upgradeTime;
         },
         {false, true, false}},
        {"renamed", Legacy::clearNatural, [](auto& p) { p.name = "My voice"; }, {false, false, false}},
        {"letter case differs",
         Legacy::clearNatural,
         [](auto& p) { p.name = "Clear & Natural"; },
         {false, false, false}},
        {"sample added",
         Legacy::clearNatural,
         [](auto& p) { p.writingSample = "Hi."; },
         {false, false, false}},
        {"context added",
         Legacy::clearNatural,
         [](auto& p) { p.projectContext = "x"; },
         {false, false, false}},
        {"context cleared",
         Legacy::academic,
         [](auto& p) { p.projectContext.clear(); },
         {false, false, false}},
        {"playbook unpinned",
         Legacy::academic,
         [](auto& p) { p.craftPlaybook.reset(); },
         {false, false, false}},
        {"dial moved", Legacy::literary, [](auto& p) { p.rhythm = 87; }, {false, false, false}},
        {"mode changed",
         Legacy::literary,
         [](auto& p) { p.mode = WritingProfileMode::faithful; },
         {false, false, false}},
    };
    for (const auto& c : cases) {
        auto profile = legacyProfile(c.kind);
        c.edit(profile);
        EXPECT_EQ(predicates(profile), c.expected) << c.label;
    }
}

TEST(WritingProfileStarters, TemplateIDsComeFromIdentityFirstThenLegacyContent) {
    // Takes the profile by value, so setting the identifier cannot affect the one passed in.
    const auto withID = [](WritingProfile p, std::string_view id) {
        p.id = Uuid::fromString(id);
        return p;
    };
    struct Case {
        std::string label;
        WritingProfile profile;
        // Found from the identifier alone, so it stays empty for legacy content under a random
        // one.
        std::optional<std::string> starter;
        std::optional<std::string> inferred;
    };
    // The identifier wins even over content that plainly belongs to another starter: academic text
    // under the conversational identifier gives clear-natural-v1. Only when no identifier matches
    // is the content examined, and academic content then maps to the formal template. Identifier
    // text is read in either letter case.
    const std::vector<Case> cases{
        {"conversational id", withID(sampleProfile(), "b921c3cb-3835-4e4b-9ba8-4bd8efd31313"),
         "clear-natural-v1", "clear-natural-v1"},
        {"literary id", withID(sampleProfile(), "3A58AAEA-CE94-4597-B6C9-6E8EC0AFB518"),
         "literary-narrative-v1", "literary-narrative-v1"},
        {"formal id", withID(sampleProfile(), "9C4E7392-DA15-4E6E-8B8D-7D5A65EE0844"),
         "formal-professional-v1", "formal-professional-v1"},
        {"identity beats content",
         withID(legacyProfile(Legacy::academic), "B921C3CB-3835-4E4B-9BA8-4BD8EFD31313"), "clear-natural-v1",
         "clear-natural-v1"},
        {"legacy clear-natural", legacyProfile(Legacy::clearNatural), std::nullopt, "clear-natural-v1"},
        {"legacy literary", legacyProfile(Legacy::literary), std::nullopt, "literary-narrative-v1"},
        {"legacy academic", legacyProfile(Legacy::academic), std::nullopt, "formal-professional-v1"},
        {"user's own", sampleProfile(), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.profile.starterTemplateID(), c.starter) << c.label;
        EXPECT_EQ(c.profile.inferredTemplateID(), c.inferred) << c.label;
    }
}

TEST(WritingProfileStarters, StarterProfilesAreConversationalThenFormalAtOneInstant) {
    // The clock stands still at this date, so the creation and update dates of both starters can
    // be compared exactly.
    const ManualWallClock clock(created);
    const auto starters = WritingProfile::starterProfiles(clock);
    // Must hold before the two are indexed below; the position decides which starter is which.
    ASSERT_EQ(starters.size(), 2u);
    const auto& conversational = starters[0];
    const auto& formal = starters[1];
    EXPECT_NE(conversational, formal);

    EXPECT_EQ(conversational.id.toString(), "B921C3CB-3835-4E4B-9BA8-4BD8EFD31313");
    EXPECT_EQ(formal.id.toString(), "9C4E7392-DA15-4E6E-8B8D-7D5A65EE0844");
    EXPECT_EQ(conversational.templateID, "clear-natural-v1");
    EXPECT_EQ(formal.templateID, "formal-professional-v1");
    EXPECT_EQ(conversational.name, "Conversational");
    EXPECT_EQ(formal.name, "Formal");
    EXPECT_EQ(conversational.craftPlaybook, WritingCraftPlaybook::clearNatural);
    EXPECT_EQ(formal.craftPlaybook, WritingCraftPlaybook::professionalCredible);
    EXPECT_EQ(conversational.category, WritingStyle::personal);
    EXPECT_EQ(formal.category, WritingStyle::work);
    EXPECT_EQ(formal.avoidedLanguage,
              "unsupported certainty, corporate clich\u00e9s, inflated claims, filler");
    EXPECT_NE(formal.instructions.find("speaker's intent"), std::string::npos);
    EXPECT_EQ(std::tuple(formal.formality, formal.warmth, formal.concision, formal.vividness, formal.rhythm),
              std::tuple(78, 48, 70, 24, 62));
    EXPECT_EQ(std::tuple(conversational.formality, conversational.warmth, conversational.concision,
                         conversational.vividness, conversational.rhythm),
              std::tuple(35, 68, 65, 30, 58));
    for (const auto& starter : starters) {
        EXPECT_TRUE(starter.legacyTemplateInferenceCompleted);
        EXPECT_EQ(starter.scope, LibraryScope::personal);
        EXPECT_EQ(starter.mode, WritingProfileMode::faithful);
        EXPECT_TRUE(starter.writingSample.empty() && starter.projectContext.empty());
        EXPECT_EQ(starter.revision, 1);
        EXPECT_EQ(starter.createdAt, created);
        EXPECT_EQ(starter.updatedAt, created);
        // New starters need no further work: sanitising returns them unchanged, no legacy
        // predicate claims them, and no upgrade is due. If one were mistaken for a legacy profile,
        // it would be rewritten although nothing in it was old.
        EXPECT_EQ(starter.sanitized(), starter);
        EXPECT_EQ(predicates(starter), (std::array{false, false, false}));
        EXPECT_EQ(starter.upgradedLegacyStarter(upgradeTime), std::nullopt);
    }
}

TEST(WritingProfileStarters, LegacyUpgradeFollowsIdentityAndContent) {
    // Has to outlive the rows below, which keep pointers to its elements.
    const auto starters = WritingProfile::starterProfiles(ManualWallClock(created));
    const auto& conversational = starters[0];
    const auto& formal = starters[1];
    // Without an identifier the random one stays, so a row can test the template as the only
    // marker.
    const auto with = [](Legacy kind, std::optional<Uuid> id, std::optional<std::string> templateID) {
        auto p = legacyProfile(kind);
        if (id)
            p.id = *id;
        p.templateID = std::move(templateID);
        return p;
    };
    const Uuid conversationalID = WritingProfile::conversationalStarterID();
    const Uuid formalID = WritingProfile::formalStarterID();
    struct Case {
        std::string label;
        WritingProfile profile;
        // Also used to tell the two kinds of upgrade apart further down, by comparing addresses.
        const WritingProfile* upgradedTo; // null when no upgrade is due
        std::optional<std::string> templateAfter;
    };
    // An upgrade needs both untouched legacy content and a marker that fits it, which is either
    // the starter's identifier or its template. Academic content marked as clear-natural-v1 is
    // therefore left alone. The formal upgrade always writes its own template, also in place of
    // academic-writing-v1, while the conversational one keeps what was there, even if that was
    // nothing.
    const std::vector<Case> cases{
        {"conversational id, no template", with(Legacy::clearNatural, conversationalID, std::nullopt),
         &conversational, std::nullopt},
        {"clear-natural template, other id", with(Legacy::clearNatural, std::nullopt, "clear-natural-v1"),
         &conversational, "clear-natural-v1"},
        {"clear-natural content, no marker",
         with(Legacy::clearNatural, std::nullopt, std::nullopt),
         nullptr,
         {}},
        {"academic template, other id", with(Legacy::academic, std::nullopt, "academic-writing-v1"), &formal,
         "formal-professional-v1"},
        {"formal template, other id", with(Legacy::academic, std::nullopt, "formal-professional-v1"), &formal,
         "formal-professional-v1"},
        {"formal id, no template", with(Legacy::academic, formalID, std::nullopt), &formal,
         "formal-professional-v1"},
        {"academic content, no marker",
         with(Legacy::academic, std::nullopt, "clear-natural-v1"),
         nullptr,
         {}},
        {"academic content, conversational id",
         with(Legacy::academic, conversationalID, std::nullopt),
         nullptr,
         {}},
        {"literary starter",
         with(Legacy::literary, WritingProfile::literaryStarterID(), "literary-narrative-v1"),
         nullptr,
         {}},
    };
    for (const auto& c : cases) {
        const auto upgraded = c.profile.upgradedLegacyStarter(upgradeTime);
        // Checks presence in both directions, so an unwanted upgrade fails as well as a missing
        // one, and the test ends before an empty result is used.
        ASSERT_EQ(upgraded.has_value(), c.upgradedTo != nullptr) << c.label;
        if (!upgraded)
            continue;
        // Starts from the new starter and puts back what belongs to the stored profile. Whatever
        // is not put back, such as name, texts and dials, must come from the starter.
        auto expected = *c.upgradedTo;
        expected.id = c.profile.id;
        expected.templateID = c.templateAfter;
        expected.legacyTemplateInferenceCompleted = c.profile.legacyTemplateInferenceCompleted;
        expected.scope = c.profile.scope;
        expected.writingSample = c.profile.writingSample;
        // The old academic context was only a placeholder, so the formal upgrade empties it. For
        // the conversational upgrade the existing value is kept.
        expected.projectContext = c.upgradedTo == &formal ? "" : c.profile.projectContext;
        // The content has changed, so the revision rises by one, here from 3 to 4, while the
        // creation date stays.
        expected.revision = c.profile.revision + 1;
        expected.createdAt = c.profile.createdAt;
        expected.updatedAt = upgradeTime;
        EXPECT_EQ(*upgraded, expected) << c.label;
        // An upgraded profile must not qualify again, or every further run would raise its
        // revision and date once more.
        EXPECT_EQ(upgraded->upgradedLegacyStarter(upgradeTime), std::nullopt)
            << c.label << ": upgrading twice";
    }

    auto worn = with(Legacy::clearNatural, conversationalID, std::nullopt);
    // Already at the largest value: adding one would overflow a signed integer, which is
    // undefined, so the revision must stay where it is.
    worn.revision = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(worn.upgradedLegacyStarter(upgradeTime)->revision, std::numeric_limits<std::int64_t>::max());
}

} // namespace
} // namespace tolvane
