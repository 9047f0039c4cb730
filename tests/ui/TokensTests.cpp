/*
 * Checks the numbers behind the look of the interface: colour conversion, the tokens built on it,
 * fonts, spring timing, rounded shapes and symbols. Results are compared with precomputed values,
 * closed formulas or limits that a correct shape or motion has to respect. The theme is shared by
 * the whole process, so the test that makes it follow a fake desktop also puts the default
 * settings back at its end. Font, pixmap and application palette checks rely on Qt's GUI classes
 * and need an application object to exist before they run.
 */
#include "ui/components/Motion.h"
#include "ui/components/Oklch.h"
#include "ui/components/Palette.h"
#include "ui/components/Shapes.h"
#include "ui/components/Symbols.h"
#include "ui/components/Theme.h"

#include "support/FakeDesktopAppearance.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QWidget>

#include <cmath>
#include <thread>

using namespace tolvane;
using namespace tolvane::ui;

namespace {

// Expected values are written to four decimals, so rounding alone can put them off by 0.00005; the
// tolerance leaves just a little more than that.
void expectSrgb(Srgb actual, Srgb expected, const char* what) {
    EXPECT_NEAR(actual.red, expected.red, 0.00006) << what;
    EXPECT_NEAR(actual.green, expected.green, 0.00006) << what;
    EXPECT_NEAR(actual.blue, expected.blue, 0.00006) << what;
}

// Wider than in expectSrgb because two roundings add up: the four decimals of the expected value
// and the 16-bit step of the stored channel.
void expectColor(const QColor& actual, Srgb expected, const char* what) {
    // QColor keeps 16 bits a channel.
    EXPECT_NEAR(actual.redF(), expected.red, 0.0001) << what;
    EXPECT_NEAR(actual.greenF(), expected.green, 0.0001) << what;
    EXPECT_NEAR(actual.blueF(), expected.blue, 0.0001) << what;
}

// Restores the process-wide appearance after a test that changes it.
struct ThemeReset {
    // Runs in a destructor so that the defaults return however the test body ends.
    ~ThemeReset() { Theme::instance().apply({}); }
};

} // namespace

TEST(Oklch, ConvertsKnownColoursAndClipsOutOfGamutChannels) {
    struct Case {
        const char* what;
        double l, c, h;
        Srgb expected;
    };
    // The two "negative linear" rows lie outside sRGB: one channel comes out below zero and has to
    // be clipped to 0 while the other two keep their values. The last rows cover the ends of the
    // range: lightness 1.2 stops at white, and a NaN lightness gives black instead of spreading
    // into the channels.
    const Case cases[] = {
        {"light canvas", 0.979, 0.009, 84, {0.9841, 0.9714, 0.9468}},
        {"dark canvas", 0.165, 0.012, 70, {0.0696, 0.0528, 0.0343}},
        {"light live: negative linear red", 0.56, 0.14, 168, {0.0, 0.5541, 0.3935}},
        {"light warning: negative linear blue", 0.545, 0.14, 72, {0.6301, 0.3718, 0.0}},
        {"signal", 0.248, 0.038, 168, {0.0457, 0.1527, 0.1161}},
        {"signal hover", 0.295, 0.042, 168, {0.0811, 0.2012, 0.1588}},
        {"pill surface", 0.078, 0.012, 168, {0.0014, 0.0081, 0.0051}},
        {"signal text", 0.972, 0.008, 90, {0.9715, 0.9632, 0.9405}},
        {"signal text muted", 0.79, 0.018, 100, {0.7408, 0.7334, 0.6828}},
        {"brighter than white", 1.2, 0, 0, {1, 1, 1}},
        {"black", 0, 0, 0, {0, 0, 0}},
        {"not a number", std::nan(""), 0, 0, {0, 0, 0}},
    };
    for (const auto& c : cases)
        expectSrgb(oklchToSrgb(c.l, c.c, c.h), c.expected, c.what);
    // Compared exactly, not within a tolerance: a clipped channel has to be a true zero once it is
    // in a QColor as well.
    EXPECT_EQ(Palette::oklch(0.56, 0.14, 168).redF(), 0.0f);
}

TEST(Oklch, TransferFunctionSwitchesJustAboveTheThreshold) {
    EXPECT_DOUBLE_EQ(encodeSrgb(0.0031308), 12.92 * 0.0031308);
    EXPECT_DOUBLE_EQ(encodeSrgb(0.0031309), 1.055 * std::pow(0.0031309, 1 / 2.4) - 0.055);
    EXPECT_DOUBLE_EQ(encodeSrgb(1.0), 1.0);
}

// Hue is a fraction of a turn. For the first colour 0.4 × 6 = 2.4, so sector 2 with 0.4 left over:
// green is the brightness 0.9, red is 0.9 × (1 − 0.62) = 0.342, and blue is 0.9 × (1 − 0.62 × 0.6)
// = 0.5652.
TEST(Oklch, HueSaturationBrightness) {
    expectSrgb(hsbToSrgb(0.4, 0.62, 0.9), {0.342, 0.9, 0.5652}, "neon green");
    expectSrgb(hsbToSrgb(0.445, 0.5, 0.8), {0.4, 0.8, 0.668}, "neon teal");
    expectSrgb(hsbToSrgb(0, 0, 0.5), {0.5, 0.5, 0.5}, "grey");
    // Hue 1.0 lands on 6.0, one past the last of the sectors 0 to 5, so it has to wrap round to
    // hue 0.
    expectSrgb(hsbToSrgb(1.0, 1, 1), {1, 0, 0}, "a full turn is red");
}

TEST(PaletteTokens, EachAppearancePicksItsTriple) {
    struct Case {
        AppearanceSettings settings;
        AppearanceVariant variant;
    };
    // The flags are dark, increased contrast and reduced motion, in that order. The last row also
    // sets reduced motion, which must not sway the choice of variant.
    const Case cases[] = {
        {{false, false, false}, AppearanceVariant::light},
        {{true, false, false}, AppearanceVariant::dark},
        {{false, true, false}, AppearanceVariant::highContrastLight},
        {{true, true, true}, AppearanceVariant::highContrastDark},
    };
    for (const auto& c : cases)
        EXPECT_EQ(variantFor(c.settings), c.variant);

    expectColor(Palette::canvas().in(AppearanceVariant::light), {0.9841, 0.9714, 0.9468}, "canvas light");
    expectColor(Palette::canvas().in(AppearanceVariant::dark), {0.0696, 0.0528, 0.0343}, "canvas dark");
    expectColor(Palette::live().in(AppearanceVariant::light), {0.0, 0.5541, 0.3935}, "live light");
    // These three are plain colours, read without a variant, so they stay the same in every
    // appearance.
    expectColor(Palette::signal(), {0.0457, 0.1527, 0.1161}, "signal");
    expectColor(Palette::signalHover(), {0.0811, 0.2012, 0.1588}, "signal hover");
    expectColor(Palette::pillSurface(), {0.0014, 0.0081, 0.0051}, "pill surface");
}

// Compares the stored triples, not painted colours, so neither the current theme nor the rounding
// in QColor plays a part.
TEST(PaletteTokens, IncreasedContrastChangesOnlyHairlineAndLive) {
    const AdaptiveColor* tokens[] = {&Palette::canvas(),   &Palette::surface(),   &Palette::fill(),
                                     &Palette::fillStrong(), &Palette::hairline(), &Palette::ink(),
                                     &Palette::inkSecondary(), &Palette::inkTertiary(), &Palette::accent(),
                                     &Palette::accentMid(), &Palette::live(),     &Palette::success(),
                                     &Palette::warning(),  &Palette::danger(),    &Palette::info()};
    int changed = 0;
    for (const AdaptiveColor* token : tokens) {
        const bool lightDiffers = token->triple(AppearanceVariant::highContrastLight) != token->triple(AppearanceVariant::light);
        const bool darkDiffers = token->triple(AppearanceVariant::highContrastDark) != token->triple(AppearanceVariant::dark);
        // Contrast has to change a token in both appearances or in neither, which is why counting
        // the light side alone is enough below.
        EXPECT_EQ(lightDiffers, darkDiffers);
        changed += lightDiffers ? 1 : 0;
        EXPECT_NE(token->triple(AppearanceVariant::light), token->triple(AppearanceVariant::dark));
    }
    // The count says how many tokens react but not which; the next two checks pin the contrast
    // values of hairline and live.
    EXPECT_EQ(changed, 2);
    expectSrgb(Palette::hairline().triple(AppearanceVariant::highContrastLight), oklchToSrgb(0.44, 0.022, 76), "hairline");
    expectSrgb(Palette::live().triple(AppearanceVariant::highContrastDark), oklchToSrgb(0.86, 0.125, 168), "live");
}

// Compares addresses, not colours, because two equal copies would also look right. Each thread
// writes its own slot and both are joined before the comparison, so the test adds no race of its
// own.
TEST(PaletteTokens, ATokenReadFirstOnTwoThreadsIsOneInstance) {
    const AdaptiveColor* seen[2] = {};
    std::thread first([&] { seen[0] = &Palette::danger(); });
    std::thread second([&] { seen[1] = &Palette::danger(); });
    first.join();
    second.join();
    EXPECT_EQ(seen[0], seen[1]);
}

TEST(PaletteTokens, ApplicationPaletteFollowsTheDesktopLive) {
    // Declared before the fake desktop and so destroyed after it: the defaults are applied once
    // the desktop is gone.
    ThemeReset reset;
    tolvane::testing::FakeDesktopAppearance desktop;
    Theme::instance().follow(desktop);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), Palette::canvas().in(AppearanceVariant::light));
    EXPECT_EQ(Palette::ink().current(), Palette::ink().in(AppearanceVariant::light));

    int announced = 0;
    // Connected after follow, so only later changes are counted. With the desktop as context
    // object the connection ends when it is destroyed, before ThemeReset applies the defaults;
    // otherwise that last change could run the lambda on a counter that no longer exists.
    QObject::connect(&Theme::instance(), &Theme::changed, &desktop, [&] { ++announced; });
    // Two settings change at once, dark and reduced motion, yet a single announcement is expected.
    desktop.set({true, false, true});
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(Theme::instance().variant(), AppearanceVariant::dark);
    EXPECT_TRUE(Theme::instance().reduceMotion());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), Palette::canvas().in(AppearanceVariant::dark));
    EXPECT_EQ(QApplication::palette().color(QPalette::Text), Palette::ink().in(AppearanceVariant::dark));
    EXPECT_EQ(ColorToken(Palette::ink()).current(), Palette::ink().in(AppearanceVariant::dark));

    // Only contrast changes here, so the check reads hairline, one of the two tokens that react to
    // it; canvas would look the same before and after.
    desktop.set({true, true, true});
    EXPECT_EQ(QApplication::palette().color(QPalette::Mid), Palette::hairline().in(AppearanceVariant::highContrastDark));
}

TEST(PaletteTokens, FontsAndTextStyles) {
    EXPECT_EQ(Palette::titleSerif().pixelSize(), 28);
    EXPECT_EQ(Palette::displaySerif().pixelSize(), 38);
    EXPECT_EQ(Palette::titleSerif().weight(), QFont::DemiBold);
    EXPECT_EQ(Fonts::style(TextStyle::title3).pixelSize(), 15);
    EXPECT_EQ(Fonts::style(TextStyle::callout).pixelSize(), 12);
    EXPECT_EQ(Fonts::style(TextStyle::caption).pixelSize(), 10);
    // fontconfig's generic families resolve to real faces distinct from the interface font.
    const QString serif = QFontInfo(Palette::titleSerif()).family();
    // QFontInfo reports the face that was really matched, while QFont would only repeat the family
    // that was asked for.
    const QString mono = QFontInfo(Fonts::monospace(12)).family();
    const QString plain = QFontInfo(Fonts::system(12)).family();
    EXPECT_NE(serif, plain);
    EXPECT_NE(mono, plain);
    // Every glyph as wide as the next (fontconfig may call such a face "dual" rather than fixed).
    const QFontMetrics metrics(Fonts::monospace(12));
    EXPECT_EQ(metrics.horizontalAdvance(QStringLiteral("iiii")), metrics.horizontalAdvance(QStringLiteral("MMMM")))
        << mono.toStdString();
}

TEST(Springs, DampedOscillatorPositions) {
    struct Case {
        const char* what;
        Spring spring;
        double seconds;
        double expected;
    };
    const double pi = 3.141592653589793;
    // Expected positions come from the closed solution with ω = 2π / response. The critical row
    // has ωt = 2π, giving about 0.986. The half damped spring peaks after 0.577 s at about 1.163,
    // while the reveal spring peaks after 0.333 s at only about 1.005.
    const Case cases[] = {
        {"at rest at the start", {0.34, 0.86}, 0.0, 0.0},
        {"critical after one response", {1.0, 1.0}, 1.0, 1 - std::exp(-2 * pi) * (1 + 2 * pi)},
        // An underdamped spring peaks at π/ωd, overshooting by e^(−ζπ/√(1−ζ²)).
        {"half damped peak", {1.0, 0.5}, pi / (2 * pi * std::sqrt(0.75)), 1 + std::exp(-0.5 * pi / std::sqrt(0.75))},
        {"reveal spring peak", {0.34, 0.86}, pi / (2 * pi / 0.34 * std::sqrt(1 - 0.86 * 0.86)),
         1 + std::exp(-0.86 * pi / std::sqrt(1 - 0.86 * 0.86))},
        {"long after", {0.42, 0.82}, 10.0, 1.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(springPosition(c.spring, c.seconds), c.expected, 1e-9) << c.what;

    // Overdamped: no overshoot, slower than critical.
    EXPECT_LT(springPosition({1.0, 2.0}, 0.5), springPosition({1.0, 1.0}, 0.5));
    // With damping 2 the slow part fades at about 1.68 per second, so after five seconds some
    // 0.0002 is still missing and the position must remain below 1.
    EXPECT_LT(springPosition({1.0, 2.0}, 5.0), 1.0);
}

// Covers springs below, at and above critical damping, since each kind follows a different
// formula.
TEST(Springs, SettlingTimeBoundsTheRemainingMotion) {
    for (const Spring spring : {Palette::revealSpring(), Palette::stageSpring(), Spring{1.0, 1.0}, Spring{0.5, 1.5}}) {
        const double settled = springSettlingTime(spring, 0.001);
        EXPECT_GT(settled, 0);
        // One sample would not do: a spring that still swings crosses its target and could be
        // caught there by chance. Two seconds span more than two full swings of the reveal and
        // stage springs, and 1e-12 absorbs rounding.
        for (double t = settled; t < settled + 2; t += 0.01)
            EXPECT_LE(std::abs(1 - springPosition(spring, t)), 0.001 + 1e-12) << spring.response;
    }
    EXPECT_EQ(Palette::revealSpring(), (Spring{0.34, 0.86}));
    EXPECT_EQ(Palette::stageSpring(), (Spring{0.42, 0.82}));
    EXPECT_EQ(Palette::quickEaseOut(), EaseOut{0.18});
    EXPECT_NEAR(easeOutCurve().valueForProgress(1.0), 1.0, 1e-9);
    EXPECT_GT(easeOutCurve().valueForProgress(0.5), 0.5);
}

TEST(Shapes, ContinuousCornersStayInsideAndEaseIntoTheEdges) {
    const QRectF rect(10, 20, 200, 100);
    // With radius 16 each corner uses 1.52866 × 16 ≈ 24.5 of a side, so two fit easily into the
    // height of 100. The diagonal point tested below is 4.8 in from both edges; a circular corner
    // starts at about 4.69 and would contain it, which tells the two shapes apart.
    const QPainterPath path = continuousRoundedRect(rect, 16);
    EXPECT_EQ(path.boundingRect(), rect);
    EXPECT_TRUE(path.contains(rect.center()));
    EXPECT_FALSE(path.contains(rect.topLeft() + QPointF(1, 1)));
    EXPECT_FALSE(path.contains(rect.bottomRight() - QPointF(1, 1)));
    // The curve begins 1.52866 radii from the corner: just inside that the edge is still straight.
    EXPECT_TRUE(path.contains(QPointF(rect.left() + 16 * 1.53 + 0.5, rect.top() + 0.5)));
    // A quarter circle would reach nearer the corner than the continuous curve does.
    EXPECT_FALSE(path.contains(QPointF(rect.left() + 16 * 0.3, rect.top() + 16 * 0.3)));
    // Too short for a continuous corner: a capsule.
    const QRectF pill(0, 0, 44, 3);
    EXPECT_EQ(capsule(pill).boundingRect(), pill);
    // An empty rectangle has to yield an empty path, with no stray corner pieces.
    EXPECT_TRUE(continuousRoundedRect(QRectF(), 10).isEmpty());
}

TEST(Symbols, KnownNamesMapToTheThemeWithOurDrawingsBehind) {
    EXPECT_EQ(freedesktopIconName(QStringLiteral("info.circle.fill")), QStringLiteral("dialog-information"));
    EXPECT_TRUE(freedesktopIconName(QStringLiteral("no.such.symbol")).isEmpty());
    // A name that maps to a theme icon needs a drawing of ours too, for desktops whose theme lacks
    // that icon.
    EXPECT_FALSE(fallbackIconPath(QStringLiteral("info.circle.fill")).isEmpty());
    EXPECT_TRUE(symbolIcon(QStringLiteral("no.such.symbol")).isNull());

    const QPixmap tinted = tintedSymbol(QStringLiteral("checkmark.circle.fill"), 24, Qt::red);
    ASSERT_FALSE(tinted.isNull());
    const QImage image = tinted.toImage();
    EXPECT_EQ(image.size(), QSize(24, 24));
    // Near the left edge at half height, away from the checkmark in the middle. Full red with no
    // green shows that the tint replaced the symbol's own colour; pixelColor removes premultiplied
    // alpha, so a slightly transparent pixel would still read 255.
    const QColor centreLeft = image.pixelColor(3, 12); // inside the disc
    EXPECT_GT(centreLeft.alpha(), 200);
    EXPECT_EQ(centreLeft.red(), 255);
    EXPECT_EQ(centreLeft.green(), 0);
    EXPECT_TRUE(tintedSymbol(QStringLiteral("no.such.symbol"), 24, Qt::red).isNull());
}
