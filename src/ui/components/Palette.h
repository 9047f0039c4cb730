#pragma once

#include <array>

#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QPalette>
#include <QRectF>

#include "platform/DesktopAppearance.h"
#include "ui/components/Motion.h"
#include "ui/components/Oklch.h"

namespace tolvane::ui {

// The four appearances a colour is designed for, in the order a colour keeps its values.
enum class AppearanceVariant { highContrastDark, dark, highContrastLight, light };

AppearanceVariant variantFor(const AppearanceSettings& settings);
bool isDark(AppearanceVariant variant);
// The dark design of the same contrast setting: for surfaces that are dark in every
// appearance (the signal card), whose marks must be drawn as on a dark page.
AppearanceVariant darkCounterpart(AppearanceVariant variant);

struct OklchTriple {
    double lightness;
    double chroma;
    double hue;
};

// A colour with one value per appearance, converted from OKLCH once, when it is made. A
// colour without its own high-contrast values uses the light one for high-contrast light and
// the dark one for high-contrast dark.
class AdaptiveColor {
public:
    AdaptiveColor(OklchTriple light, OklchTriple dark);
    AdaptiveColor(OklchTriple light, OklchTriple dark, OklchTriple highContrastLight, OklchTriple highContrastDark);

    Srgb triple(AppearanceVariant variant) const { return triples_[static_cast<std::size_t>(variant)]; }
    QColor in(AppearanceVariant variant) const;
    // In the appearance the desktop asks for now (Theme).
    QColor current() const;

private:
    std::array<Srgb, 4> triples_;
};

// A colour a view names: an adaptive token or a fixed colour.
class ColorToken {
public:
    ColorToken() = default; // no colour: transparent
    ColorToken(const AdaptiveColor& adaptive) : adaptive_(&adaptive) {} // NOLINT: a token is either
    ColorToken(QColor fixed) : fixed_(fixed) {}                          // NOLINT

    QColor in(AppearanceVariant variant) const { return adaptive_ ? adaptive_->in(variant) : fixed_; }
    QColor current() const;

    bool operator==(const ColorToken& other) const {
        return adaptive_ == other.adaptive_ && (adaptive_ || fixed_ == other.fixed_);
    }

private:
    const AdaptiveColor* adaptive_ = nullptr;
    QColor fixed_;
};

QColor toQColor(Srgb srgb, double opacity = 1.0);
// Each channel, alpha included, `amount` of the way from `from` to `to` (0 gives `from`).
QColor mixColors(const QColor& from, const QColor& to, double amount);

// The design tokens. Each is made on first use (thread-safe) and kept for the process.
struct Palette {
    Palette() = delete;

    static QColor oklch(double lightness, double chroma, double hue, double opacity = 1.0);

    // Adaptive colours.
    static const AdaptiveColor& canvas();
    static const AdaptiveColor& surface();
    static const AdaptiveColor& fill();
    static const AdaptiveColor& fillStrong();
    static const AdaptiveColor& hairline();
    static const AdaptiveColor& ink();
    static const AdaptiveColor& inkSecondary();
    static const AdaptiveColor& inkTertiary();
    static const AdaptiveColor& accent();
    static const AdaptiveColor& accentMid();
    static const AdaptiveColor& live();
    static const AdaptiveColor& success();
    static const AdaptiveColor& warning();
    // Warning words set in small type: the warning hue, darkened in light so that it reads on
    // every surface and control fill (the warning dot keeps `warning`).
    static const AdaptiveColor& warningText();
    static const AdaptiveColor& danger();
    static const AdaptiveColor& info();

    // Fixed colours.
    static QColor brandPanel();
    static QColor brandPanelRaised();
    static QColor ember();
    static QColor paper();
    static QColor nightInk();
    static QColor signalHover();
    static QColor signal();
    static QColor pillSurface();
    static QColor signalText();
    static QColor signalTextMuted();
    static QColor neonGreen();
    static QColor neonMint();
    static QColor neonTeal();
    static QColor gradientStart();
    static QColor gradientEnd();
    static QColor gradientDeep();
    // The green gradient darkened for words: white words on it read at 4.5:1.
    static QColor gradientInkStart();
    static QColor gradientInkEnd();
    // The stops of large words set in the green gradient on a page of `variant`: the bright
    // stops on a dark page, the darkened ones on a light page (3:1 or more either way).
    static std::array<QColor, 2> wordGradientStops(AppearanceVariant variant);

    // Gradients, from the top edge of `bounds` to its bottom edge, built anew on each call.
    // Each appearance has its own: the white light sheen would turn the top of a dark card
    // into a grey band, so dark keeps only a faint lift, and high contrast draws its rim in
    // the high-contrast hairline instead of a fading highlight.
    static QGradientStops surfaceSheenStops(AppearanceVariant variant);
    static QGradientStops surfaceRimStops(AppearanceVariant variant);
    static QLinearGradient surfaceSheen(const QRectF& bounds);
    static QLinearGradient surfaceSheen(const QRectF& bounds, AppearanceVariant variant);
    static QLinearGradient surfaceRim(const QRectF& bounds);
    static QLinearGradient surfaceRim(const QRectF& bounds, AppearanceVariant variant);

    // Serif title fonts (fontconfig's "serif"), sizes in device-independent pixels.
    static QFont displaySerif();
    static QFont titleSerif();

    static Spring revealSpring();
    static EaseOut quickEaseOut();
    static Spring stageSpring();
};

// The platform's dynamic text styles, here fixed sizes in device-independent pixels.
enum class TextStyle { title3, callout, caption };

struct Fonts {
    Fonts() = delete;

    // The application's font at `pixels` device-independent pixels.
    static QFont system(int pixels, QFont::Weight weight = QFont::Normal);
    static QFont style(TextStyle style, QFont::Weight weight = QFont::Normal);
    // fontconfig's "monospace".
    static QFont monospace(int pixels, QFont::Weight weight = QFont::Normal);
    static int pixelSize(TextStyle style);
};

// The application palette for Qt's own widgets (fields, scroll bars, menus) in one appearance.
QPalette applicationPalette(AppearanceVariant variant);

} // namespace tolvane::ui
