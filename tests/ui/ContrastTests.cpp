// Every text and mark the pages draw, against every surface it is drawn on, in all four
// appearances, computed from the tokens themselves: a later change of a token or of the sheen
// that drops a pair below WCAG AA fails here, before anyone has to spot it in a picture.

#include "ui/components/Palette.h"
#include "ui/onboarding/OnboardingHeader.h"
#include "ui/onboarding/tutorial/ScenePainter.h"
#include "ui/onboarding/tutorial/TutorialDrawing.h"
#include "ui/onboarding/tutorial/TutorialModel.h"
#include "ui/settings/SignInBrandPanel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace tolvane::ui;

namespace {

double linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& color) {
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `top` laid over the opaque `base` at the top's own opacity times `opacity`.
QColor over(const QColor& top, const QColor& base, double opacity = 1.0) {
    const double alpha = top.alphaF() * opacity;
    const auto mix = [alpha](double t, double b) { return static_cast<float>(t * alpha + b * (1 - alpha)); };
    return QColor::fromRgbF(mix(top.redF(), base.redF()), mix(top.greenF(), base.greenF()),
                            mix(top.blueF(), base.blueF()));
}

// The colours a surface with the sheen laid over it shows, from its top edge to its bottom.
std::vector<QColor> withSheen(const QColor& base, AppearanceVariant variant) {
    std::vector<QColor> shown;
    for (const auto& stop : Palette::surfaceSheenStops(variant))
        shown.push_back(over(stop.second, base));
    return shown;
}

struct Surface {
    std::string name;
    std::vector<QColor> colours; // text on it must read against each
};

std::vector<Surface> pageSurfaces(AppearanceVariant v) {
    const auto plain = [v](const char* name, const AdaptiveColor& token) {
        return Surface{name, {token.in(v)}};
    };
    const auto sheened = [v](const char* name, const AdaptiveColor& token) {
        return Surface{name, withSheen(token.in(v), v)};
    };
    const auto tinted = [v](const char* name, const AdaptiveColor& tint, const AdaptiveColor& base) {
        return Surface{name, {over(tint.in(v), base.in(v), 0.08)}};
    };
    return {
        plain("canvas", Palette::canvas()),
        plain("surface (window, sidebar)", Palette::surface()),
        sheened("section surface", Palette::surface()),
        plain("fill (notice bar, selected row, fields)", Palette::fill()),
        tinted("info box on canvas", Palette::info(), Palette::canvas()),
        tinted("info box on a card", Palette::info(), Palette::surface()),
        tinted("error box on canvas", Palette::danger(), Palette::canvas()),
        tinted("warning note on a card", Palette::warning(), Palette::surface()),
    };
}

struct Role {
    std::string name;
    const AdaptiveColor* token;
    double minimum;
};

const char* variantName(AppearanceVariant v) {
    switch (v) {
    case AppearanceVariant::light:
        return "light";
    case AppearanceVariant::dark:
        return "dark";
    case AppearanceVariant::highContrastLight:
        return "high-contrast light";
    case AppearanceVariant::highContrastDark:
        return "high-contrast dark";
    }
    return "?";
}

constexpr AppearanceVariant allVariants[] = {AppearanceVariant::light, AppearanceVariant::dark,
                                             AppearanceVariant::highContrastLight,
                                             AppearanceVariant::highContrastDark};

constexpr double body = 4.5;    // WCAG AA, text below 18 pt (24 px) or 14 pt bold
constexpr double graphic = 3.0; // WCAG AA, controls, focus rings, status dots and large text

} // namespace

TEST(Contrast, EveryTextRoleReadsOnEveryPageSurfaceInEveryAppearance) {
    const std::vector<Role> roles = {
        {"ink", &Palette::ink(), body},
        {"inkSecondary", &Palette::inkSecondary(), body},
        {"inkTertiary", &Palette::inkTertiary(), body},
        {"accent", &Palette::accent(), body},
        {"success", &Palette::success(), body},
        {"warningText", &Palette::warningText(), body},
        {"danger", &Palette::danger(), body},
        {"info", &Palette::info(), body},
        // Marks, not words: dots, rings, the focus ring, the wave's live green.
        {"accentMid mark", &Palette::accentMid(), graphic},
        {"warning dot", &Palette::warning(), graphic},
        {"live mark", &Palette::live(), graphic},
    };
    for (const AppearanceVariant v : allVariants)
        for (const Surface& surface : pageSurfaces(v))
            for (const Role& role : roles)
                for (const QColor& shown : surface.colours)
                    EXPECT_GE(contrast(role.token->in(v), shown), role.minimum)
                        << role.name << " on " << surface.name << " in " << variantName(v);
}

TEST(Contrast, ButtonLabelsReadOnTheirFacesInEveryAppearance) {
    for (const AppearanceVariant v : allVariants) {
        const Surface faces[] = {
            {"quiet button", withSheen(Palette::fill().in(v), v)},
            {"quiet button, hovered or pressed", withSheen(Palette::fillStrong().in(v), v)},
        };
        for (const Surface& face : faces)
            for (const AdaptiveColor* label : {&Palette::ink(), &Palette::accent()})
                for (const QColor& shown : face.colours)
                    EXPECT_GE(contrast(label->in(v), shown), body) << face.name << " in " << variantName(v);
    }
}

TEST(Contrast, TheSignalCardAndTheBrandPanelReadInEveryAppearance) {
    for (const AppearanceVariant v : allVariants) {
        for (const QColor& face : {Palette::signal(), Palette::signalHover()}) {
            EXPECT_GE(contrast(Palette::signalText(), face), body) << variantName(v);
            EXPECT_GE(contrast(Palette::signalTextMuted(), face), body) << variantName(v);
        }
        // The live instrument's dots take the dark design of their token on the signal card.
        const AppearanceVariant onCard = darkCounterpart(v);
        EXPECT_TRUE(isDark(onCard));
        for (const AdaptiveColor* dot : {&Palette::accentMid(), &Palette::danger(), &Palette::warning()})
            EXPECT_GE(contrast(dot->in(onCard), Palette::signal()), graphic) << variantName(v);
        for (const QColor& panel : {Palette::brandPanel(), Palette::brandPanelRaised()})
            EXPECT_GE(contrast(Palette::paper(), panel), body);
        // A disabled signal button's words stay legible even though WCAG exempts them.
        EXPECT_GE(contrast(Palette::inkTertiary().in(v), Palette::fillStrong().in(v)), graphic) << variantName(v);
    }
}

TEST(Contrast, DarkSurfacesKeepTheirOwnSheenAndRim) {
    // The light sheen's white would turn the top of a dark card into a grey band: in dark the
    // top of a card stays within a hair of the surface itself.
    const QColor surface = Palette::surface().in(AppearanceVariant::dark);
    for (const QColor& shown : withSheen(surface, AppearanceVariant::dark))
        EXPECT_LT(contrast(shown, surface), 1.15);
    // High contrast draws the rim in its own hairline, visible against the page.
    for (const AppearanceVariant v : {AppearanceVariant::highContrastLight, AppearanceVariant::highContrastDark})
        for (const auto& stop : Palette::surfaceRimStops(v))
            EXPECT_GE(contrast(stop.second, Palette::canvas().in(v)), graphic) << variantName(v);
}

// The chapters still to come on the onboarding header: their labels are small words, and the
// empty tracks under every chapter are marks a user must find, on the header's surface.
TEST(Contrast, TheOnboardingHeadersPendingChaptersReadInEveryAppearance) {
    for (const AppearanceVariant v : allVariants) {
        const QColor surface = Palette::surface().in(v);
        EXPECT_GE(contrast(Palette::inkTertiary().in(v), surface), body) << "pending label in " << variantName(v);
        EXPECT_GE(contrast(over(chapterTrackColour(v), surface), surface), graphic)
            << "empty track in " << variantName(v);
    }
}

// Words the pages set in or on a colour of their own, each against what it is drawn on.
TEST(Contrast, WordsOnTheirOwnColoursReadInEveryAppearance) {
    // The shortcut's key chip: white words on the darkened green, in every appearance.
    for (const QColor& face : {Palette::gradientInkStart(), Palette::gradientInkEnd()})
        EXPECT_GE(contrast(Palette::paper(), face), body);
    for (const AppearanceVariant v : allVariants) {
        const QColor surface = Palette::surface().in(v);
        // The Dictation rail's numbers, large type set in the green gradient.
        for (const QColor& stop : Palette::wordGradientStops(v))
            EXPECT_GE(contrast(stop, surface), graphic) << "rail number in " << variantName(v);
        // The tutorial's key name, small type, in whatever tone each state gives it.
        for (const auto state : {ShortcutCardState::idle, ShortcutCardState::pressed, ShortcutCardState::processing})
            EXPECT_GE(contrast(over(resolveTone(shortcutStatus(state).keyNameColor, v), surface), surface), body)
                << "key name in " << variantName(v);
    }
}

// Small words once drawn in a faded or greyed colour, each against what it is drawn on.
TEST(Contrast, SmallWordsOnTheirOwnGroundsReadInEveryAppearance) {
    const QColor panel = Palette::brandPanel();
    for (const AppearanceVariant v : allVariants) {
        const struct {
            const char* name;
            QColor words;
            QColor ground;
        } pairs[] = {
            {"the practice keyboard's held key", resolveTone(tutorial::pressedKeyText, v),
             resolveTone(tutorial::pressedKeyFace, v)},
            {"the brand panel's platform line",
             over(Palette::paper(), panel, SignInBrandPanel::platformOpacity), panel},
            {"the brand panel's footnote",
             over(Palette::paper(), panel, SignInBrandPanel::footnoteOpacity), panel},
        };
        for (const auto& pair : pairs)
            EXPECT_GE(contrast(pair.words, pair.ground), body) << pair.name << " in " << variantName(v);
    }
}
