/*
 * Checks the rules behind the onboarding pictures as plain values, with no widgets or layout.
 * Shortcut names are turned into key labels and lit keys, press and processing flags into a card
 * state and then its wording and colours, and wall-clock times into a phase that yields one
 * animation frame. Accessible names are compared word for word, so edits to visible copy usually
 * need a matching edit here. Two tests also tie the sample sentences to the cleanup levels they
 * claim to show, one of them by running the real rule engine.
 */
#include "ui/onboarding/tutorial/TutorialModel.h"

#include <gtest/gtest.h>

#include <cmath>

#include "polish/DeterministicCleanupEngine.h"

using namespace tolvane;
using namespace tolvane::ui;

namespace {

// Collects the match names of the lit keys in row order. Comparing the whole list catches a wrong
// key, an extra key and a missing one alike.
QStringList litKeys(const QString& shortcut, bool fnKeyShown) {
    QStringList lit;
    for (const auto& row : keyboardRows(fnKeyShown))
        for (const auto& key : row)
            if (isKeyHighlighted(key, shortcut))
                lit.append(key.match);
    return lit;
}

// 978307200 is the Unix time of the start of 2001 in UTC, so zero seconds lands on the point the
// animation phases are counted from. Negative values give earlier dates.
Date at2001Plus(double seconds) {
    return Date{} + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(978307200.0 + seconds));
}

} // namespace

TEST(ShortcutKeyboard, EachNameLightsTheKeyThatStartsItsLane) {
    struct Case {
        const char* name;
        const char* label;
        QStringList litWithFn;
        QStringList litWithoutFn;
    };
    // A name can have a label yet light nothing: "Command" and "A" are lowercased but match no
    // lane key. "Fn / Globe" lights right ctrl, not the fn key, even when the fn key is drawn.
    const Case cases[] = {
        {"Right Ctrl", "right ctrl", {"right ctrl"}, {"right ctrl"}},
        {"Left Ctrl", "left ctrl", {"left ctrl"}, {"left ctrl"}},
        {"Right Alt", "right alt", {"right alt"}, {"right alt"}},
        {"AltGr", "right alt", {"right alt"}, {"right alt"}},
        // The Mac names an earlier build stored read as the same keys.
        {"Fn / Globe", "right ctrl", {"right ctrl"}, {"right ctrl"}},
        {"Control", "left ctrl", {"left ctrl"}, {"left ctrl"}},
        {"Right Option", "right alt", {"right alt"}, {"right alt"}},
        {"Command", "command", {}, {}},
        {"Space", "space", {"space"}, {"space"}},
        {"A", "a", {}, {}},
        {"", "", {}, {}},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(shortcutKeyLabel(name), QString::fromUtf8(c.label)) << c.name;
        EXPECT_EQ(litKeys(name, true), c.litWithFn) << c.name;
        EXPECT_EQ(litKeys(name, false), c.litWithoutFn) << c.name;
    }
}

// The right alt is labelled as the user's layout has it: "alt gr" only where it is AltGr (a
// US layout's right alt is a second alt).
TEST(ShortcutKeyboard, RowsReadLikeAPcKeyboardOfTheUsersLayout) {
    // Reads the bottom row only, the one row that differs between these keyboards. The empty
    // caption in the expected lists is the space bar.
    auto captions = [](bool fn, bool altGr) {
        QStringList out;
        const auto rows = keyboardRows(fn, altGr);
        for (const auto& key : rows.back())
            out.append(key.caption);
        return out;
    };
    EXPECT_EQ(captions(true, false), (QStringList{"ctrl", "fn", "super", "alt", "", "alt", "ctrl"}));
    EXPECT_EQ(captions(false, false), (QStringList{"ctrl", "super", "alt", "", "alt", "ctrl"}));
    EXPECT_EQ(captions(false, true), (QStringList{"ctrl", "super", "alt", "", "alt gr", "ctrl"}));
    // Either way the key is the right alt's lane key.
    EXPECT_EQ(litKeys(QStringLiteral("Right Alt"), false), QStringList{"right alt"});
    // 10, 9 and 7 keys, plus the 7 in the bottom row with fn, make 33 in total. Layout code that
    // addresses keys by flat index depends on these row lengths.
    const auto rows = keyboardRows(true);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].size(), 10u);
    EXPECT_EQ(rows[1].size(), 9u);
    EXPECT_EQ(rows[2].size(), 7u);
}

TEST(ShortcutKeyboard, StatusFollowsThePressThenTheProcessing) {
    struct Case {
        bool pressed;
        bool processing;
        const char* title;
        const char* subtitle;
        ToneRef keyName;
        ToneRef outline;
        double outlineWidth;
    };
    // Pressed wins over processing: with both flags set the card still reads as held. The
    // processing text appears only once the key is up. Each ToneRef pairs a colour token with its
    // opacity.
    const Case cases[] = {
        {false, false, "Press the highlighted key", "The keyboard will respond to the real key on your computer.",
         {"accent", 1}, {"hairline", 1}, 1},
        {true, false, "Shortcut detected\u2014keep holding", "Speak while the key stays lit.", {"success", 1},
         {"live", 0.7}, 2},
        {true, true, "Shortcut detected\u2014keep holding", "Speak while the key stays lit.", {"success", 1},
         {"live", 0.7}, 2},
        {false, true, "Released\u2014finishing your words",
         "The key is released; Tolvane is transcribing and polishing.", {"accent", 1}, {"hairline", 1}, 1},
    };
    for (const auto& c : cases) {
        // The two flags are folded into one state first, and both the status and the accessible
        // name are derived from it, so the spoken title cannot drift from the visible one.
        const auto state = shortcutCardState(c.pressed, c.processing);
        const auto status = shortcutStatus(state);
        EXPECT_EQ(status.title, QString::fromUtf8(c.title));
        EXPECT_EQ(status.subtitle, QString::fromUtf8(c.subtitle));
        EXPECT_EQ(status.keyNameColor, c.keyName) << c.title;
        EXPECT_EQ(status.outlineColor, c.outline) << c.title;
        EXPECT_EQ(status.outlineWidth, c.outlineWidth);
        EXPECT_EQ(keyboardAccessibleName(QStringLiteral("Control"), state),
                  QStringLiteral("Keyboard. Control is highlighted as the Tolvane shortcut. ") +
                      QString::fromUtf8(c.title) + QStringLiteral("."));
    }
    EXPECT_EQ(keyboardAccessibleName(QStringLiteral("Control"), ShortcutCardState::idle),
              QStringLiteral("Keyboard. Control is highlighted as the Tolvane shortcut. Press the highlighted key."));
    // The name is spoken as stored, not translated to a key label, although this one lights right
    // ctrl.
    EXPECT_EQ(keyboardPreviewAccessibleName(QStringLiteral("Fn / Globe")),
              QStringLiteral("Keyboard with Fn / Globe highlighted"));
}

// Phases outside 0 to 1 and NaN are included because each bar must stay between 8 and 32 whatever
// the input.
TEST(ShortcutKeyboard, GlyphMovesWithinItsRangeOnlyWhileActive) {
    for (double phase : {0.0, 0.1, 0.25, 0.5, 0.77, 0.9999, -3.0, std::nan("")}) {
        for (double h : waveformBarHeights(true, phase)) {
            EXPECT_GE(h, 8.0);
            EXPECT_LE(h, 32.0);
        }
    }
    // A quarter of the way through the cycle the first bar stands at the very top of its range.
    EXPECT_NEAR(waveformBarHeights(true, 0.25)[0], 32, 1e-9);
    EXPECT_NE(waveformBarHeights(true, 0.1), waveformBarHeights(true, 0.3));
    // When inactive the bars ignore the phase and return these fixed heights, so the comparison is
    // exact.
    const std::array<double, 9> resting = {8, 13, 18, 12, 20, 14, 17, 11, 8};
    EXPECT_EQ(waveformBarHeights(false, 0.3), resting);
    EXPECT_EQ(waveformColor(false, true), (ToneRef{"info", 1}));
    // The first flag outranks the second: with both set the colour is live, not info.
    EXPECT_EQ(waveformColor(true, true), (ToneRef{"live", 1}));
    EXPECT_EQ(waveformColor(false, false), (ToneRef{"accent", 1}));
}

TEST(VoiceJourney, FramesAcrossTheLoop) {
    struct Case {
        double p;
        const char* label;
        double spoken;
        double written;
        double offset;
    };
    // Stage thresholds belong to the new stage: 0.2799 is still LISTENING while 0.28 is already
    // UNDERSTANDING. The offset follows the written opacity as (1 - opacity) * 8, so 0.16 gives
    // 6.72 and full opacity gives 0.
    const Case cases[] = {
        {0, "LISTENING", 1, 0.16, 6.72},
        {0.2799, "LISTENING", 1, 0.16, 6.72},
        {0.28, "UNDERSTANDING", 1, 0.16, 6.72},
        {0.45, "UNDERSTANDING", 1, 0.16, 6.72},
        {0.55, "POLISHING", 1, 0.16 + 0.84 * 0.1 / 0.17, (1 - (0.16 + 0.84 * 0.1 / 0.17)) * 8},
        {0.62, "POLISHING", 1, 1, 0},
        {0.72, "POLISHING", 1, 1, 0},
        {0.78, "READY", 1 - 0.8 * 0.06 / 0.28, 1, 0},
        {0.9, "READY", 1 - 0.8 * 0.18 / 0.28, 1, 0},
        {0.9999, "READY", 0.2 + 0.8 * 0.0001 / 0.28, 1 - 0.84 * 0.0999 / 0.1, 0.84 * 0.0999 / 0.1 * 8},
    };
    for (const auto& c : cases) {
        const auto f = VoiceJourneyFrame::at(c.p, 400);
        EXPECT_EQ(f.label, QString::fromLatin1(c.label)) << c.p;
        EXPECT_NEAR(f.spokenOpacity, c.spoken, 1e-9) << c.p;
        EXPECT_NEAR(f.writtenOpacity, c.written, 1e-9) << c.p;
        // Near the end of the loop the offset climbs back towards 6.72, the value at phase 0, so
        // the written line does not jump at the restart.
        EXPECT_NEAR(f.writtenOffset, c.offset, 1e-9) << c.p;
        EXPECT_NEAR(f.fillWidth, c.p * 400, 1e-9) << c.p;
        // The dot trails the end of the fill by 7 and stops at the left edge: 0.55 of 400 gives
        // 220 and a dot at 213, while phase 0 gives 0 rather than -7.
        EXPECT_NEAR(f.dotX, std::max(0.0, c.p * 400 - 7), 1e-9) << c.p;
        for (double bar : f.bars) {
            EXPECT_GE(bar, 10.0) << c.p;
            EXPECT_LE(bar, 44.0) << c.p;
        }
    }
}

TEST(VoiceJourney, StageLabelCrossesOverAfterEachThresholdButNotAtTheRestart) {
    // A label change lasts 0.2 seconds of the 7.2-second loop, about 0.028 in phase.
    const double crossfade = 0.2 / 7.2;
    // Exactly on the threshold the old label is still reported with blend 0, so the change starts
    // without a jump.
    const auto entering = VoiceJourneyFrame::at(0.28, 100);
    EXPECT_EQ(entering.previousLabel, QStringLiteral("LISTENING"));
    EXPECT_NEAR(entering.labelBlend, 0, 1e-9);
    const auto halfway = VoiceJourneyFrame::at(0.78 + crossfade / 2, 100);
    EXPECT_EQ(halfway.previousLabel, QStringLiteral("POLISHING"));
    EXPECT_NEAR(halfway.labelBlend, 0.5, 1e-9);
    // Compared exactly: the blend has to arrive at 1 itself by the end of the change, not merely
    // close to it.
    EXPECT_EQ(VoiceJourneyFrame::at(0.28 + crossfade, 100).labelBlend, 1);
    // At phase 0 there is no previous label, so READY does not blend into LISTENING when the loop
    // restarts.
    EXPECT_TRUE(VoiceJourneyFrame::at(0, 100).previousLabel.isEmpty());
}

TEST(VoiceJourney, PhaseComesFromTheWallClockEvenBefore2001) {
    struct Case {
        double secondsFrom2001;
        double journey;
        double glyph;
    };
    // The journey repeats every 7.2 seconds and the glyph every 1.4. At 3.6 seconds that gives 0.5
    // and 0.8 / 1.4. Times before 2001 must wrap upwards: -1.8 seconds is 5.4 into the loop, so
    // 0.75, where a bare fmod would return a negative phase. A glyph of -1 means its exact value
    // is not compared.
    const Case cases[] = {
        {0, 0, 0}, {3.6, 0.5, 0.8 / 1.4}, {7.2 * 1000 + 1.8, 0.25, std::fmod(7201.8, 1.4) / 1.4},
        {-1.8, 0.75, 1 - 1.8 / 1.4 + 1}, {-3e8, std::fmod(7.2 - std::fmod(3e8, 7.2), 7.2) / 7.2, -1},
    };
    for (const auto& c : cases) {
        ManualWallClock clock(at2001Plus(c.secondsFrom2001));
        const double p = voiceJourneyPhase(clock.now());
        // The range is half open. A phase of exactly 1 would show the end of the loop where the
        // start belongs.
        EXPECT_GE(p, 0);
        EXPECT_LT(p, 1);
        EXPECT_NEAR(p, c.journey, 1e-6) << c.secondsFrom2001;
        const double g = waveformPhase(clock.now());
        EXPECT_GE(g, 0);
        EXPECT_LT(g, 1);
        if (c.glyph >= 0) {
            EXPECT_NEAR(g, c.glyph, 1e-6) << c.secondsFrom2001;
        }
    }
    // Forty years before the epoch, so the raw clock value is negative as well as its distance
    // from 2001.
    ManualWallClock ancient(Date{} - std::chrono::hours(24 * 365 * 40));
    const auto frame = VoiceJourneyFrame::at(voiceJourneyPhase(ancient.now()), 790);
    EXPECT_GE(frame.fillWidth, 0);
    // NaN phase and negative width together must still give a finite dot position, and a negative
    // width gives an empty fill instead of -2.5.
    EXPECT_TRUE(std::isfinite(VoiceJourneyFrame::at(std::nan(""), -5).dotX));
    EXPECT_EQ(VoiceJourneyFrame::at(0.5, -5).fillWidth, 0);
}

TEST(TutorialDiagram, AccessibleNamesOfEveryKind) {
    struct Case {
        TutorialDiagramKind kind;
        const char* expected;
    };
    // Each name strings the picture's texts together in reading order. The first two kinds and
    // models insert the caller's names; the remaining expected texts are fixed, and the "Refine"
    // in the polish one is a rung label.
    const Case cases[] = {
        {TutorialDiagramKind::voicePath,
         "Your voice goes to Speech model, then Refine polish, then into the verified text field in your app."},
        {TutorialDiagramKind::shortcut,
         "Hold Control, speak naturally, release Control, and the text appears. Escape cancels safely."},
        {TutorialDiagramKind::permissions,
         "Three permissions, three narrow jobs, Keyboard access, Knows when the shortcut is held, Microphone, "
         "Listens only during dictation, Accessibility, Inserts into the same verified field, Fields marked secret are "
         "blocked. Screenshots and whole-window capture are never part of dictation."},
        {TutorialDiagramKind::polish,
         "The same meaning, four editing strengths, Raw, Um, I think we should probably move the meeting to Friday "
         "because everyone is busy., Clean, I think we should probably move the meeting to Friday because everyone "
         "is busy., "
         "Refine, We should move the meeting to Friday because everyone is busy., Ultra, Everyone is busy, so "
         "let\u2019s move the meeting to Friday., Names, numbers, commitments, and intent remain protected at every "
         "level."},
        {TutorialDiagramKind::models,
         "Speech and polish are separate choices, Speech model, Audio \u2192 transcript, Raw transcript, Exact words "
         "heard, Refine, Transcript \u2192 writing, Fallback is temporary, If the selected speech engine is "
         "unavailable, the pill names the engine actually used. Your saved choice never changes silently."},
        {TutorialDiagramKind::history,
         "A correction becomes a reversible local rule, Heard, bad guy \u2192 pot guy, Correct once, Choose scope, "
         "Learn locally, Reversible rule, Next time, bad guy, Tolvane does not secretly retrain a foundation model. "
         "You can inspect, disable, or delete every learned rule."},
        {TutorialDiagramKind::privacy,
         "What stays, what disappears, Audio, Discarded after success, History, Encrypted on this computer, Context, "
         "Bounded and memory-only, Failed audio can remain encrypted for recovery for up to 24 hours, then it is "
         "purged."},
    };
    for (const auto& c : cases) {
        // The same three field values serve each kind, so a kind that reads the wrong field shows
        // up as a wrong word in its name.
        const TutorialDiagram d{c.kind, QStringLiteral("Control"), QStringLiteral("Speech model"),
                                QStringLiteral("Refine")};
        EXPECT_EQ(tutorialDiagramAccessibleName(d), QString::fromUtf8(c.expected));
    }
    // Fields a kind does not read change nothing.
    for (auto kind : {TutorialDiagramKind::permissions, TutorialDiagramKind::polish, TutorialDiagramKind::history,
                      TutorialDiagramKind::privacy})
        EXPECT_EQ(tutorialDiagramAccessibleName({kind, "x", "y", "Refine"}),
                  tutorialDiagramAccessibleName({kind, "", "", "Refine"}));
    // Empty names are inserted as they are, which leaves the doubled spaces in the expected text.
    // No substitute wording is put in.
    EXPECT_EQ(voiceJourneyAccessibleName(QString(), QString()),
              QStringLiteral("An imperfect spoken thought passes through  and  polish, becoming a clear finished "
                             "sentence."));
    // The arrow has two spaces on each side, and they remain when both names are empty.
    EXPECT_EQ(voiceJourneyFooterModels(QString(), QString()), QStringLiteral("  \u2192  "));
}

// The welcome screen's journey writes what the level it names really makes of the spoken line.
TEST(VoiceJourney, TheWrittenLineIsWhatTheNamedLevelMakes) {
    const std::pair<const char*, const char*> cases[] = {
        {"Raw", "Um, I think we should, like, send the revised outline today."},
        {"Clean", "I think we should send the revised outline today."},
        {"Refine", "Send the revised outline today."},
        {"Ultra", "Send the revised outline today."},
    };
    // voiceJourneyWritten returns a pair, and only its first part is compared.
    for (const auto& [polish, written] : cases)
        EXPECT_EQ(voiceJourneyWritten(QString::fromUtf8(polish)).first, QString::fromUtf8(written)) << polish;
}

// Where this copy runs no level that rewrites, the ladder says why, and no rung is tinted as
// what it will write.
TEST(TutorialDiagram, ALadderWithoutRewritingLevelsSaysWhy) {
    // The note is not among the four braced values and is set separately, as it is optional.
    TutorialDiagram d{TutorialDiagramKind::polish, QString(), QString(), QStringLiteral("Refine")};
    d.rewritingNote = QStringLiteral("Refine and Ultra need an AI Cleanup model.");
    // The note has to sit after the last rung's sample and before the closing "Names, numbers"
    // line, so the check spans both neighbours instead of looking for the note alone.
    EXPECT_TRUE(tutorialDiagramAccessibleName(d).contains(
        QStringLiteral("Everyone is busy, so let\u2019s move the meeting to Friday., Refine and Ultra need an AI "
                       "Cleanup model., Names")));
}

// The ladder promises that meaning survives: its Clean rung is exactly what this copy's own
// cleanup makes of the Raw one, hedge and all.
TEST(TutorialDiagram, TheCleanRungIsWhatTheRuleEngineMakesOfTheRawOne) {
    // The ladder is ordered Raw, Clean, Refine, Ultra, so index 0 is the input and index 1 the
    // expected result. Reordering the rungs breaks this test and the tint indices below.
    const auto& ladder = strengthLadder();
    // Runs the engine at its light level on the Raw sample. The result must drop the leading "Um,
    // " and leave the remaining words untouched.
    EXPECT_EQ(ladder[1].sample.toStdString(),
              DeterministicCleanupEngine::rulePrePass(ladder[0].sample.toStdString(), CleanupLevel::light, {}, {}));
    // The equality above would still hold if the rules and the sample both lost the hedge, so it
    // is checked by itself.
    EXPECT_TRUE(ladder[1].sample.contains(QStringLiteral("probably")));
}

TEST(TutorialDiagram, OnlyExactRefineAndUltraTintTheirRung) {
    struct Case {
        const char* polish;
        int tinted; // index of the tinted rung, -1 for none
    };
    // Indices follow the ladder order, with Refine at 2 and Ultra at 3. "None" and "Light" are not
    // rung labels and tint nothing, and "refine" fails on its case alone.
    const Case cases[] = {{"Refine", 2}, {"Ultra", 3}, {"Raw", -1}, {"Clean", -1},
                          {"None", -1},  {"Light", -1}, {"refine", -1}, {"", -1}};
    for (const auto& c : cases) {
        const auto& ladder = strengthLadder();
        // Each rung is asked separately, so a second tinted rung fails as surely as a missing one.
        // With -1 the comparison is false for all four.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(strengthRungTinted(ladder[static_cast<std::size_t>(i)], QString::fromUtf8(c.polish)),
                      i == c.tinted)
                << c.polish << " rung " << i;
    }
}
