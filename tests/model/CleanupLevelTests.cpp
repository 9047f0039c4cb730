/*
 * Pins the text attached to the cleanup, writing and dashboard enums: raw values, titles,
 * summaries, case order and the JSON form. Most tests hold a table of expected rows in declaration
 * order and walk it beside allCases, so adding, removing or moving an enumerator fails until the
 * table is changed too. Raw values are what enumFromRaw and the JSON functions match exactly,
 * while titles and summaries are separate display text. One further table fixes which playbook is
 * the default for each pair of style and mode.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/Enum.h"
#include "base/Json.h"
#include "model/CleanupLevel.h"
#include "model/DashboardDestination.h"
#include "model/WritingCraftPlaybook.h"
#include "model/WritingStyle.h"

namespace tolvane {
namespace {

TEST(CleanupLevelTests, namesAndSummaries) {
    // One expected row per level; raw is the text used for parsing and JSON, name and summary are
    // the display text.
    struct Row {
        CleanupLevel level;
        std::string_view raw, name, summary;
    };
    // The medium and high levels share both name and summary, so display text cannot identify a
    // level; only the raw value tells the two apart.
    const Row rows[] = {
        {CleanupLevel::none, "none", "Raw", "Exact transcript plus your dictionary and snippets."},
        {CleanupLevel::light, "light", "Clean",
         "Instant filler removal, punctuation, casing, and grammar repair."},
        {CleanupLevel::medium, "medium", "Refine",
         "Faithful AI editing for clarity, structure, and natural flow."},
        {CleanupLevel::high, "high", "Refine",
         "Faithful AI editing for clarity, structure, and natural flow."},
        {CleanupLevel::ultra, "ultra", "Ultra",
         "Award-caliber editorial polish that preserves facts and intent."},
    };
    // This must be an ASSERT: the loop below indexes allCases with the row number, and a shorter
    // list would be read past its end.
    ASSERT_EQ(allCases<CleanupLevel>().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        // Comparing by position pins the order of the cases as well as their content.
        EXPECT_EQ(allCases<CleanupLevel>()[i], row.level);
        EXPECT_EQ(rawValue(row.level), row.raw);
        EXPECT_EQ(displayName(row.level), row.name);
        EXPECT_EQ(summary(row.level), row.summary);
    }
}

TEST(CleanupLevelTests, parsingIsExact) {
    EXPECT_EQ(enumFromRaw<CleanupLevel>("ultra"), CleanupLevel::ultra);
    // Matching neither folds case nor trims spaces, so near misses give nullopt instead of a
    // level.
    for (std::string_view text : {"Ultra", "ULTRA", " ultra", ""})
        EXPECT_EQ(enumFromRaw<CleanupLevel>(text), std::nullopt) << text;
}

TEST(CleanupLevelTests, jsonIsTheRawString) {
    // The encoded form is a JSON string with its quotes, not a number.
    EXPECT_EQ(json::encodeToString(CleanupLevel::high), "\"high\"");
    const auto medium = json::decodeFromString<CleanupLevel>("\"medium\"");
    EXPECT_EQ(medium, CleanupLevel::medium);
    // Worth checking apart from the line above because these two levels look the same in display
    // text.
    EXPECT_NE(medium, CleanupLevel::high);
    // A wrong capital is an error here too; JSON decoding throws where enumFromRaw returns
    // nullopt.
    EXPECT_THROW(json::decodeFromString<CleanupLevel>("\"Medium\""), DecodingError);
    // The number 2 is the position of medium when counted from zero, yet it is refused: positions
    // are not an accepted spelling, so reordering cases cannot change what stored text means.
    EXPECT_THROW(json::decodeFromString<CleanupLevel>("2"), DecodingError);
    EXPECT_THROW(json::decodeFromString<WritingCraftPlaybook>("\"ClearNatural\""), DecodingError);
    EXPECT_EQ(json::decodeFromString<WritingProfileMode>("\"authored\""), WritingProfileMode::authored);
    EXPECT_EQ(json::decodeFromString<WritingStyle>("\"email\""), WritingStyle::email);
}

TEST(CleanupLevelTests, styleAndModeCases) {
    const auto styles = allCases<WritingStyle>();
    // The count is asserted first because the next lines index the list directly.
    ASSERT_EQ(styles.size(), 4u);
    EXPECT_EQ(rawValue(styles[0]), "personal");
    EXPECT_EQ(rawValue(styles[1]), "work");
    EXPECT_EQ(rawValue(styles[2]), "email");
    EXPECT_EQ(rawValue(styles[3]), "other");
    const auto modes = allCases<WritingProfileMode>();
    // As with the styles, a changed count stops the test before the indexing below.
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(rawValue(modes[0]), "faithful");
    EXPECT_EQ(rawValue(modes[1]), "authored");
}

TEST(CleanupLevelTests, playbookTitlesAndSummaries) {
    using enum WritingCraftPlaybook;
    // The members raw and title differ in purpose: raw is parsed back to the enumerator, title is
    // only compared as display text.
    struct Row {
        WritingCraftPlaybook playbook;
        std::string_view raw, title, summary;
    };
    // Rows stand in the order of the enum's cases. A new playbook needs its row at the matching
    // position, not simply at the end.
    const Row rows[] = {
        {clearNatural, "clearNatural", "Clear & natural",
         "Removes spoken residue and unnecessary complexity while protecting your natural register."},
        {professionalCredible, "professionalCredible", "Professional & credible",
         "Makes the point, actor, request, and evidence easier to find without strengthening claims."},
        {conciseEmail, "conciseEmail", "Concise email",
         "Front-loads the purpose, preserves the ask, and trims repetition without sounding abrupt."},
        {warmPersuasive, "warmPersuasive", "Warm & persuasive",
         "Clarifies the case and reader benefit without promising an effect or manufacturing evidence."},
        {academicArgument, "academicArgument", "Academic argument",
         "Strengthens claim structure, attribution, qualifications, and logical continuity."},
        {researchPaperRevision, "researchPaperRevision", "Research-paper revision",
         "Reviews the argument before the sentences and protects sources, citations, and uncertainty."},
        {creativeNonfiction, "creativeNonfiction", "Creative nonfiction",
         "Shapes supplied experience into controlled narrative while keeping every event factual."},
        {literaryNarrative, "literaryNarrative", "Literary narrative",
         "Builds purposeful structure, point of view, rhythm, and restraint from the material you supplied."},
        {sceneAndTension, "sceneAndTension", "Scene & tension",
         "Sharpens the existing turn, pressure, and consequence of a scene without inventing events."},
        {dialogueAndCharacter, "dialogueAndCharacter", "Dialogue & character",
         "Protects character voice and makes existing implication and conflict easier to hear."},
        {descriptionAndImagery, "descriptionAndImagery", "Description & imagery",
         "Selects a few supported details and coherent images instead of decorating every sentence."},
        {sentenceRhythm, "sentenceRhythm", "Sentence rhythm",
         "Varies cadence and reduces tangled dependencies without blindly shortening sentences."},
        {structuralRevision, "structuralRevision", "Structural revision",
         "Finds the shape of the piece, its controlling idea, and its necessary order before line editing."},
        {finalLineEdit, "finalLineEdit", "Final line edit",
         "Performs a restrained final pass for precision, continuity, rhythm, and unnecessary repetition."},
    };
    const auto cases = allCases<WritingCraftPlaybook>();
    // Guards the indexing of cases in the loop, and makes a playbook without a row fail.
    ASSERT_EQ(cases.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(cases[i], row.playbook);
        EXPECT_EQ(rawValue(row.playbook), row.raw);
        // Parsing the raw text must lead back to the same enumerator, so two playbooks cannot
        // share one raw value without failing here.
        EXPECT_EQ(enumFromRaw<WritingCraftPlaybook>(row.raw), row.playbook);
        EXPECT_EQ(title(row.playbook), row.title);
        EXPECT_EQ(summary(row.playbook), row.summary);
    }
}

// Covers the full grid of four styles and two modes, eight rows. In faithful mode, personal and
// other share clearNatural; in authored mode, work alone differs, with creativeNonfiction where
// the other three get literaryNarrative.
TEST(CleanupLevelTests, defaultPlaybookTable) {
    using enum WritingCraftPlaybook;
    using S = WritingStyle;
    struct Row {
        WritingStyle style;
        WritingProfileMode mode;
        WritingCraftPlaybook expected;
    };
    const Row rows[] = {
        {S::personal, WritingProfileMode::faithful, clearNatural},
        {S::work, WritingProfileMode::faithful, professionalCredible},
        {S::email, WritingProfileMode::faithful, conciseEmail},
        {S::other, WritingProfileMode::faithful, clearNatural},
        {S::personal, WritingProfileMode::authored, literaryNarrative},
        {S::work, WritingProfileMode::authored, creativeNonfiction},
        {S::email, WritingProfileMode::authored, literaryNarrative},
        {S::other, WritingProfileMode::authored, literaryNarrative},
    };
    // The rows carry no name of their own, so the message prints style and mode to show which pair
    // failed.
    for (const Row& row : rows)
        EXPECT_EQ(defaultPlaybook(row.style, row.mode), row.expected)
            << rawValue(row.style) << " " << rawValue(row.mode);
}

TEST(CleanupLevelTests, dashboardDestinations) {
    using enum DashboardDestination;
    // Keeps the raw value beside the title because they are independent: home is shown as History,
    // styles as Writing Studio and usage as Insights.
    struct Row {
        DashboardDestination destination;
        std::string_view raw, title;
    };
    const Row rows[] = {
        {home, "home", "History"},
        {dictionary, "dictionary", "Dictionary"},
        {snippets, "snippets", "Snippets"},
        {styles, "styles", "Writing Studio"},
        {scratchpad, "scratchpad", "Scratchpad"},
        {usage, "usage", "Insights"},
        {settings, "settings", "Settings"},
    };
    const auto cases = allCases<DashboardDestination>();
    // Stops before the loop if the lengths differ, since cases is indexed by row number.
    ASSERT_EQ(cases.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(cases[i], rows[i].destination);
        EXPECT_EQ(rawValue(rows[i].destination), rows[i].raw);
        EXPECT_EQ(title(rows[i].destination), rows[i].title);
    }
    // This is the title of the settings case, whose raw value is lower case, so a title passed as
    // a raw value finds nothing.
    EXPECT_EQ(enumFromRaw<DashboardDestination>("Settings"), std::nullopt);
}

} // namespace
} // namespace tolvane
