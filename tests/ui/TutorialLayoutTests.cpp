/*
 * Checks the geometry and text of the onboarding pictures without opening a window. Each test
 * feeds a shortcut, model names, a width and sometimes a phase to a layout function, together with
 * one shared text measurer, and gets back a scene: a flat list of items with rectangles, tones and
 * lines. Small helpers then pick out a text item or the card surfaces, or check that items lie
 * inside the card. Most expected positions are recomputed from the width, at a narrow 440 and a
 * wide 790, so changing a margin or gap in a layout means changing the arithmetic here too.
 */
#include "support/FixedTextMeasurer.h"
#include "ui/onboarding/tutorial/TutorialLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace tolvane;
using namespace tolvane::ui;
using tolvane::test::FixedTextMeasurer;

namespace {

// Shared by the tests in this file and passed to each layout call, so text sizes come from one
// source throughout.
const FixedTextMeasurer measurer;

// The defaults apply to omitted trailing arguments only. A caller that passes {} gets an empty
// string for that field, not "Control" or "Speech model".
TutorialDiagram diagram(TutorialDiagramKind kind, QString shortcut = QStringLiteral("Control"),
                        QString speech = QStringLiteral("Speech model"), QString polish = QStringLiteral("Refine")) {
    return {kind, std::move(shortcut), std::move(speech), std::move(polish)};
}

// Returns the first text item in scene order whose first line starts with the prefix, or null if
// there is none. The pointer refers into scene.items, so the layout must stay in a named variable
// while the result is used.
const SceneItem* textItem(const Scene& scene, const QString& firstLineStart) {
    for (const auto& item : scene.items)
        if (item.type == SceneItem::Type::text && !item.lines.isEmpty() && item.lines.first().startsWith(firstLineStart))
            return &item;
    return nullptr;
}

// The card surfaces of a row: fills in the "fill" tone with the card radius, in scene order.
std::vector<QRectF> cardRects(const Scene& scene) {
    // Cards are told apart from smaller "fill" surfaces by a height of at least 60, below the
    // lowest card minimum tested here, 64. A card made shorter than 60 would vanish from this list
    // and break the count checks.
    std::vector<QRectF> out;
    for (const auto& item : scene.items)
        if (item.type == SceneItem::Type::fill && std::strcmp(item.tone.token, "fill") == 0 &&
            item.rect.height() >= 60)
            out.push_back(item.rect);
    return out;
}

// An ASSERT in here returns from this helper only; the calling test carries on with its next
// check.
void expectBounded(const Scene& scene, double width, double height, const char* what) {
    // The card is grown by 0.01 on each side to absorb rounding. A negative width is treated as 0
    // so that the rectangle never turns inside out.
    const QRectF card(-0.01, -0.01, std::max(0.0, width) + 0.02, height + 0.02);
    for (const auto& item : scene.items) {
        // These two item types are exempt from both the finiteness and the bounds check.
        if (item.type == SceneItem::Type::endClip || item.type == SceneItem::Type::glow)
            continue;
        const QRectF r = item.rect;
        // Finiteness comes first because containment means nothing for a NaN or infinite
        // rectangle.
        ASSERT_TRUE(std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) &&
                    std::isfinite(r.height()))
            << what;
        // Text left without any width has nothing to place, so its position is not held to the
        // card.
        if (item.type == SceneItem::Type::text && r.width() <= 0)
            continue;
        EXPECT_TRUE(card.contains(r) || r.isEmpty()) << what << " item outside its card: " << r.x() << "," << r.y()
                                                     << " " << r.width() << "x" << r.height();
    }
}

} // namespace

// Station widths are what remains after the 24 inset on both sides, three connectors of 17 and six
// gaps of 8, split four ways. At 440 that is (440 - 48 - 51 - 48) / 4 = 73.25, and at 790 it is
// 160.75.
TEST(TutorialDiagramLayout, CardTakesTheWidthAndStationsShareWhatConnectorsLeave) {
    for (double width : {440.0, 790.0}) {
        const auto layout = tutorialDiagramLayout(diagram(TutorialDiagramKind::voicePath), width, measurer);
        const auto cards = cardRects(layout.scene);
        // Must be an ASSERT: front() and back() below are undefined on an empty list.
        ASSERT_EQ(cards.size(), 4u) << width;
        const double share = (width - 48 - 3 * 17 - 6 * 8) / 4;
        for (const auto& card : cards) {
            EXPECT_NEAR(card.width(), share, 1e-9) << width;
            EXPECT_GE(card.height(), 92) << width;
        }
        // The first and last card touch the insets, which together with the equal widths pins the
        // whole row.
        EXPECT_NEAR(cards.front().left(), 24, 1e-9);
        EXPECT_NEAR(cards.back().right(), width - 24, 1e-9);
        EXPECT_EQ(layout.accessibleName,
                  QStringLiteral("Your voice goes to Speech model, then Refine polish, then into the verified text "
                                 "field in your app."));
        const auto* title = textItem(layout.scene, QStringLiteral("What happens"));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->rect.topLeft(), QPointF(24, 24));
    }
}

TEST(TutorialDiagramLayout, StationTitlesStopAfterTwoLinesWithAnEllipsis) {
    // 21 characters repeated 30 times give 630, far more than two lines of a station title can
    // hold at either width.
    const QString longName = QString(QStringLiteral("Enormous engine name ")).repeated(30);
    for (double width : {440.0, 790.0}) {
        const auto layout = tutorialDiagramLayout(diagram(TutorialDiagramKind::models, {}, longName, longName), width,
                                                  measurer);
        // Both outer stations carry the long name; this finds whichever comes first in the scene.
        const auto* title = textItem(layout.scene, QStringLiteral("Enormous"));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->lines.size(), 2);
        EXPECT_TRUE(title->lines.last().endsWith(QChar(0x2026)));
        const auto* middle = textItem(layout.scene, QStringLiteral("Raw"));
        ASSERT_NE(middle, nullptr);
        const auto cards = cardRects(layout.scene);
        ASSERT_EQ(cards.size(), 3u);
        // Both outer cards hold the same two-line title, so their heights are compared exactly
        // rather than within a tolerance.
        EXPECT_EQ(cards[0].height(), cards[2].height());
        EXPECT_GE(cards[1].height(), 92);
        // Cards of one row stay centred on one another.
        EXPECT_NEAR(cards[0].center().y(), cards[1].center().y(), 1e-9);
    }
}

// The listed minimum is a floor, not a fixed height. Going from 790 to 300 may wrap more text, so
// a narrow card has to be at least as tall as its wide counterpart, while the row keeps one centre
// line.
TEST(TutorialDiagramLayout, MinimumHeightsAndWrappingGrowTheirCards) {
    struct Case {
        TutorialDiagramKind kind;
        double minimum;
    };
    for (const Case c : {Case{TutorialDiagramKind::permissions, 74}, Case{TutorialDiagramKind::privacy, 64}}) {
        // cardRects returns rectangles by value, so the temporary layout may end with this
        // statement. A textItem pointer could not be taken this way.
        const auto wide = cardRects(tutorialDiagramLayout(diagram(c.kind), 790, measurer).scene);
        const auto narrow = cardRects(tutorialDiagramLayout(diagram(c.kind), 300, measurer).scene);
        ASSERT_EQ(wide.size(), 3u);
        ASSERT_EQ(narrow.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_GE(wide[i].height(), c.minimum);
            EXPECT_GE(narrow[i].height(), wide[i].height());
            EXPECT_NEAR(narrow[i].center().y(), narrow[0].center().y(), 1e-9);
        }
    }
    // The learned-correction row: word cards 76, station cards 92, all on one centre line.
    const auto history = cardRects(tutorialDiagramLayout(diagram(TutorialDiagramKind::history), 790, measurer).scene);
    ASSERT_EQ(history.size(), 4u);
    EXPECT_EQ(history[0].height(), 76);
    EXPECT_EQ(history[1].height(), 92);
    EXPECT_NEAR(history[0].center().y(), history[1].center().y(), 1e-9);
}

TEST(TutorialDiagramLayout, PolishTintsOnlyTheExactStrength) {
    struct Case {
        const char* polish;
        const char* tintedLabel;
    };
    // The match is exact and case-sensitive: "refine" tints nothing, and neither do "Raw", "Clean"
    // or an empty name. An empty tintedLabel stands for no tint.
    const Case cases[] = {{"Refine", "Refine"}, {"Ultra", "Ultra"}, {"Raw", ""},
                          {"Clean", ""},        {"refine", ""},     {"", ""}};
    for (const auto& c : cases) {
        const auto layout = tutorialDiagramLayout(diagram(TutorialDiagramKind::polish, {}, {}, c.polish), 440, measurer);
        int tints = 0;
        // The tint is recognised as an accent fill at exactly 0.1 opacity. Changing that opacity
        // in the layout would make the count 0 here.
        for (const auto& item : layout.scene.items)
            if (item.type == SceneItem::Type::fill && std::strcmp(item.tone.token, "accent") == 0 &&
                item.opacity == 0.1)
                ++tints;
        // Tests the first character of tintedLabel: "Ultra" gives 1 expected tint and "" gives 0.
        EXPECT_EQ(tints, *c.tintedLabel ? 1 : 0) << c.polish;
        for (const auto& rung : strengthLadder()) {
            const auto* label = textItem(layout.scene, rung.label);
            ASSERT_NE(label, nullptr);
            const bool tinted = rung.label == QString::fromUtf8(c.tintedLabel);
            EXPECT_STREQ(label->tone.token, tinted ? "accent" : "inkTertiary") << c.polish;
            const auto* sample = textItem(layout.scene, rung.sample.left(12));
            ASSERT_NE(sample, nullptr);
            EXPECT_EQ(sample->font.weight(), tinted ? QFont::DemiBold : QFont::Normal) << c.polish;
            EXPECT_FALSE(sample->lines.join(QString()).contains(QChar(0x2026))) << "samples wrap, never cut";
        }
    }
}

TEST(TutorialDiagramLayout, ShortcutKeyColumnsKeepTheirWidth) {
    struct Case {
        const char* shortcut;
        double width;
    };
    // The empty shortcut still has to produce both key columns at full width; its spoken name then
    // reads "Hold , speak naturally, release , and the text appears."
    for (const Case c : {Case{"Left Ctrl", 440}, Case{"Right Alt", 790}, Case{"", 440}}) {
        const auto layout =
            tutorialDiagramLayout(diagram(TutorialDiagramKind::shortcut, c.shortcut), c.width, measurer);
        const auto* hold = textItem(layout.scene, QStringLiteral("Hold"));
        const auto* release = textItem(layout.scene, QStringLiteral("Release"));
        ASSERT_NE(hold, nullptr);
        ASSERT_NE(release, nullptr);
        // 86 is the least width of a key column. Hold and Release must also agree exactly, so
        // neither is squeezed in favour of the other.
        EXPECT_GE(hold->rect.width(), 86);
        EXPECT_EQ(hold->rect.width(), release->rect.width());
        EXPECT_EQ(layout.accessibleName, QStringLiteral("Hold ") + c.shortcut +
                                             QStringLiteral(", speak naturally, release ") + c.shortcut +
                                             QStringLiteral(", and the text appears. Escape cancels safely."));
    }
}

// Keys grow with the well up to 52, then the block is centred. At 440 the well is 376 and k is
// 32.2, so the block fills it from x = 32. At 790 the well is 726, (726 - 54) / 10 = 67.2 is
// capped to 52, and the 574-wide block starts at 32 + 76 = 108.
TEST(ShortcutKeyboardLayout, KeysFollowTheWellAndTheSpaceBarIsWidest) {
    for (double width : {440.0, 790.0}) {
        for (bool fn : {true, false}) {
            ShortcutKeyboardInput in;
            in.highlightedShortcut = QStringLiteral("Left Ctrl");
            in.fnKeyShown = fn;
            const auto layout = shortcutKeyboardLayout(in, width, measurer);
            const double well = width - 32 - 32;
            const double k = std::min(52.0, (well - 54) / 10);
            const double blockLeft = 32 + (well - (10 * k + 54)) / 2;
            // The three letter rows hold 10, 9 and 7 keys. The bottom row adds 7 with the fn key
            // or 6 without it, which makes 33 or 32.
            ASSERT_EQ(layout.keys.size(), fn ? 33u : 32u);
            EXPECT_NEAR(layout.keys[0].rect.left(), blockLeft, 1e-9);
            EXPECT_NEAR(layout.keys[0].rect.width(), k, 1e-9);
            // Keys 10 and 19 open the second and third rows, whose lead spaces stagger them by 24
            // and 52.
            EXPECT_NEAR(layout.keys[10].rect.left(), blockLeft + 24, 1e-9);
            EXPECT_NEAR(layout.keys[19].rect.left(), blockLeft + 52, 1e-9);
            double spaceWidth = 0, widestOther = 0;
            // Index 26 is the first key of the bottom row. The loop keeps the widest space bar and
            // the widest other key separately, so the comparison after it covers the whole row.
            for (std::size_t i = 26; i < layout.keys.size(); ++i) {
                const auto& key = layout.keys[i];
                (key.key.isSpace() ? spaceWidth : widestOther) =
                    std::max(key.key.isSpace() ? spaceWidth : widestOther, key.rect.width());
                // The highlighted key stands 3 taller than its neighbours even though nothing is
                // pressed in this input.
                EXPECT_EQ(key.rect.height(), key.highlighted ? 31 : 28);
            }
            EXPECT_GT(spaceWidth, widestOther);
            // The bottom row ends flush with the right edge of the ten-key block, with or without
            // the fn key, so the space bar's row has to take up the difference.
            EXPECT_NEAR(layout.keys.back().rect.right(), blockLeft + 10 * k + 54, 1e-9);
            EXPECT_EQ(layout.accessibleName,
                      QStringLiteral(
                          "Keyboard. Left Ctrl is highlighted as the Tolvane shortcut. Press the highlighted "
                          "key."));
        }
    }
}

TEST(ShortcutKeyboardLayout, PreviewHasNoLeadSpacesAndFillsTheShortcutKey) {
    const auto preview = keyboardPreviewLayout(QStringLiteral("Right Ctrl"), true, {24, 50}, 392, measurer);
    EXPECT_EQ(preview.accessibleName, QStringLiteral("Keyboard with Right Ctrl highlighted"));
    ASSERT_EQ(preview.keys.size(), 33u);
    // Here the cap is 48 and the spacing 45: (392 - 24 - 45) / 10 = 32.3, which stays under the
    // cap.
    const double k = std::min(48.0, (392 - 24 - 45) / 10.0);
    // Rows centre on one another instead of staggering.
    const double rowOneCentre = (preview.keys[0].rect.left() + preview.keys[9].rect.right()) / 2;
    const double rowTwoCentre = (preview.keys[10].rect.left() + preview.keys[18].rect.right()) / 2;
    EXPECT_NEAR(rowOneCentre, rowTwoCentre, 1e-9);
    EXPECT_NEAR(preview.keys[0].rect.width(), k, 1e-9);
    int lit = 0;
    for (const auto& key : preview.keys) {
        // Unlike the full keyboard, the preview gives the lit key the same height as the others.
        EXPECT_EQ(key.rect.height(), 26);
        lit += key.highlighted ? 1 : 0;
        if (key.highlighted) {
            EXPECT_EQ(key.key.match, QStringLiteral("right ctrl"));
        }
    }
    EXPECT_EQ(lit, 1);
}

TEST(ShortcutKeyboardLayout, PressProgressMovesTheLitKeyOnly) {
    ShortcutKeyboardInput in;
    in.highlightedShortcut = QStringLiteral("Control");
    in.isPressed = true;
    in.pressProgress = 1;
    // A fully pressed shortcut draws exactly one glow, so "Control" must light a single key.
    const auto held = shortcutKeyboardLayout(in, 440, measurer);
    int glows = 0;
    for (const auto& item : held.scene.items)
        glows += item.type == SceneItem::Type::glow ? 1 : 0;
    EXPECT_EQ(glows, 1);
    // The same input is reused with the press undone, and the glow has to be gone again.
    in.pressProgress = 0;
    in.isPressed = false;
    const auto idle = shortcutKeyboardLayout(in, 440, measurer);
    for (const auto& item : idle.scene.items)
        EXPECT_NE(item.type, SceneItem::Type::glow);
}

TEST(VoiceJourneyLayout, ProgressFillAndDotFollowThePhase) {
    for (double width : {440.0, 790.0}) {
        for (double p : {0.0, 0.5, 0.72, 0.95}) {
            const auto layout = voiceJourneyLayout(QStringLiteral("Speech model"), QStringLiteral("Refine"), p, width,
                                                   measurer);
            // The track is the width less a 24 inset on each side. At 790 and phase 0.5 the fill
            // is 0.5 * 742 = 371.
            EXPECT_NEAR(layout.frame.fillWidth, p * (width - 48), 1e-9);
            EXPECT_EQ(layout.accessibleName,
                      QStringLiteral("An imperfect spoken thought passes through Speech model and Refine polish, "
                                     "becoming a clear finished sentence."));
            ASSERT_NE(textItem(layout.scene, QStringLiteral("Speech model  \u2192  Refine")), nullptr);
            expectBounded(layout.scene, width, layout.height, "voice journey");
        }
    }
}

// Counts stage words with any opacity at all, so a plain crossfade with both words half visible
// would fail: the old word has to be gone before the new one appears. A moment with no word
// passes. The 0.0005 step puts dozens of samples inside each change.
TEST(VoiceJourneyLayout, TheStageLabelNeverShowsTwoWordsAtOnce) {
    const QString stages[] = {QStringLiteral("LISTENING"), QStringLiteral("UNDERSTANDING"), QStringLiteral("POLISHING"),
                              QStringLiteral("READY")};
    for (double p = 0; p < 1; p += 0.0005) {
        const auto layout = voiceJourneyLayout(QStringLiteral("Speech model"), QStringLiteral("Refine"), p, 790, measurer);
        int shown = 0;
        for (const auto& item : layout.scene.items)
            if (item.type == SceneItem::Type::text && !item.lines.isEmpty() && item.opacity > 0 &&
                std::find(std::begin(stages), std::end(stages), item.lines.first()) != std::end(stages))
                ++shown;
        EXPECT_LE(shown, 1) << "phase " << p;
    }
}

TEST(TutorialBadInput, HostileNamesAndWidthsStayInsideTheCard) {
    // Empty, extremely long, stacked combining marks, right-to-left scripts and embedded line
    // breaks. Each string is used for the shortcut and for both model names.
    const QString hostile[] = {
        QString(),
        QString(QStringLiteral("x")).repeated(10000),
        QStringLiteral("e\u0301\u0301\u0301\u0301 combining"),
        QStringLiteral("\u05e9\u05dc\u05d5\u05dd \u0645\u0631\u062d\u0628\u0627"),
        QStringLiteral("line\nbreak\n\nmore"),
    };
    for (double width : {-10.0, 0.0, 1.0, 100.0, 440.0, 5000.0}) {
        for (const QString& name : hostile) {
            for (auto kind : allTutorialDiagramKinds) {
                const auto layout = tutorialDiagramLayout({kind, name, name, name}, width, measurer);
                ASSERT_TRUE(std::isfinite(layout.height));
                // Below 440 the contents need not fit, so only a finite height is required there,
                // even for zero and negative widths.
                if (width >= 440)
                    expectBounded(layout.scene, width, layout.height, "diagram");
            }
            ShortcutKeyboardInput in;
            in.highlightedShortcut = name;
            in.isPressed = true;
            // A NaN progress must not leak into any rectangle; the finiteness check in
            // expectBounded would catch it.
            in.pressProgress = std::nan("");
            const auto keyboard = shortcutKeyboardLayout(in, width, measurer);
            ASSERT_TRUE(std::isfinite(keyboard.height));
            if (width >= 440)
                expectBounded(keyboard.scene, width, keyboard.height, "keyboard");
            const auto journey = voiceJourneyLayout(name, name, 0.5, width, measurer);
            ASSERT_TRUE(std::isfinite(journey.height));
        }
    }
}
