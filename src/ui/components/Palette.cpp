#include "ui/components/Palette.h"

#include "ui/components/Theme.h"

#include <QGuiApplication>

namespace tolvane::ui {

AppearanceVariant variantFor(const AppearanceSettings& settings) {
    if (settings.dark)
        return settings.highContrast ? AppearanceVariant::highContrastDark : AppearanceVariant::dark;
    return settings.highContrast ? AppearanceVariant::highContrastLight : AppearanceVariant::light;
}

bool isDark(AppearanceVariant variant) {
    return variant == AppearanceVariant::dark || variant == AppearanceVariant::highContrastDark;
}

AppearanceVariant darkCounterpart(AppearanceVariant variant) {
    switch (variant) {
    case AppearanceVariant::highContrastLight:
    case AppearanceVariant::highContrastDark:
        return AppearanceVariant::highContrastDark;
    case AppearanceVariant::light:
    case AppearanceVariant::dark:
        break;
    }
    return AppearanceVariant::dark;
}

namespace {

Srgb convert(OklchTriple triple) {
    return oklchToSrgb(triple.lightness, triple.chroma, triple.hue);
}

QColor fromHsb(double hue, double saturation, double brightness) {
    return toQColor(hsbToSrgb(hue, saturation, brightness));
}

QColor fromSrgb(double red, double green, double blue) {
    return toQColor({red, green, blue});
}

} // namespace

QColor toQColor(Srgb srgb, double opacity) {
    return QColor::fromRgbF(static_cast<float>(srgb.red), static_cast<float>(srgb.green),
                            static_cast<float>(srgb.blue), static_cast<float>(opacity));
}

QColor mixColors(const QColor& from, const QColor& to, double amount) {
    const auto lerp = [amount](float a, float b) { return static_cast<float>(a + (b - a) * amount); };
    return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()),
                            lerp(from.blueF(), to.blueF()), lerp(from.alphaF(), to.alphaF()));
}

AdaptiveColor::AdaptiveColor(OklchTriple light, OklchTriple dark) : AdaptiveColor(light, dark, light, dark) {}

AdaptiveColor::AdaptiveColor(OklchTriple light, OklchTriple dark, OklchTriple highContrastLight,
                             OklchTriple highContrastDark)
    : triples_{convert(highContrastDark), convert(dark), convert(highContrastLight), convert(light)} {}

QColor AdaptiveColor::in(AppearanceVariant variant) const {
    return toQColor(triple(variant));
}

QColor AdaptiveColor::current() const {
    return in(Theme::instance().variant());
}

QColor ColorToken::current() const {
    return adaptive_ ? adaptive_->current() : fixed_;
}

QColor Palette::oklch(double lightness, double chroma, double hue, double opacity) {
    return toQColor(oklchToSrgb(lightness, chroma, hue), opacity);
}

#define TOLVANE_ADAPTIVE(name, ...)                                                                          \
    const AdaptiveColor& Palette::name() {                                                                   \
        static const AdaptiveColor color(__VA_ARGS__);                                                       \
        return color;                                                                                        \
    }

TOLVANE_ADAPTIVE(canvas, {0.979, 0.009, 84}, {0.165, 0.012, 70})
TOLVANE_ADAPTIVE(surface, {0.949, 0.018, 84}, {0.135, 0.012, 70})
TOLVANE_ADAPTIVE(fill, {0.918, 0.025, 84}, {0.215, 0.016, 72})
TOLVANE_ADAPTIVE(fillStrong, {0.888, 0.028, 84}, {0.265, 0.018, 72})
TOLVANE_ADAPTIVE(hairline, {0.86, 0.02, 80}, {0.33, 0.018, 72}, {0.44, 0.022, 76}, {0.58, 0.022, 72})
TOLVANE_ADAPTIVE(ink, {0.235, 0.012, 76}, {0.96, 0.008, 84})
TOLVANE_ADAPTIVE(inkSecondary, {0.37, 0.018, 76}, {0.775, 0.014, 82})
TOLVANE_ADAPTIVE(inkTertiary, {0.47, 0.018, 76}, {0.66, 0.014, 82})
TOLVANE_ADAPTIVE(accent, {0.39, 0.077, 166}, {0.74, 0.095, 166})
TOLVANE_ADAPTIVE(accentMid, {0.47, 0.095, 166}, {0.64, 0.11, 166})
TOLVANE_ADAPTIVE(live, {0.56, 0.14, 168}, {0.8, 0.13, 168}, {0.47, 0.13, 168}, {0.86, 0.125, 168})
TOLVANE_ADAPTIVE(success, {0.47, 0.11, 166}, {0.76, 0.115, 166})
TOLVANE_ADAPTIVE(warning, {0.545, 0.14, 72}, {0.79, 0.14, 72})
TOLVANE_ADAPTIVE(warningText, {0.48, 0.13, 72}, {0.79, 0.14, 72})
TOLVANE_ADAPTIVE(danger, {0.49, 0.17, 28}, {0.68, 0.165, 30})
TOLVANE_ADAPTIVE(info, {0.5, 0.07, 210}, {0.72, 0.07, 210})

#undef TOLVANE_ADAPTIVE

#define TOLVANE_FIXED(name, expression)                                                                      \
    QColor Palette::name() {                                                                                 \
        static const QColor color = expression;                                                              \
        return color;                                                                                        \
    }

TOLVANE_FIXED(brandPanel, fromSrgb(0.031, 0.216, 0.18))
TOLVANE_FIXED(brandPanelRaised, fromSrgb(0.055, 0.294, 0.239))
TOLVANE_FIXED(ember, fromSrgb(0.788, 0.275, 0.173))
TOLVANE_FIXED(paper, fromSrgb(0.953, 0.933, 0.894))
TOLVANE_FIXED(nightInk, fromSrgb(0.102, 0.098, 0.086))
TOLVANE_FIXED(signalHover, oklch(0.295, 0.042, 168))
TOLVANE_FIXED(signal, oklch(0.248, 0.038, 168))
TOLVANE_FIXED(pillSurface, oklch(0.078, 0.012, 168))
TOLVANE_FIXED(signalText, oklch(0.972, 0.008, 90))
TOLVANE_FIXED(signalTextMuted, oklch(0.79, 0.018, 100))
TOLVANE_FIXED(neonGreen, fromHsb(0.4, 0.62, 0.9))
TOLVANE_FIXED(neonMint, fromHsb(0.38, 0.12, 0.97))
TOLVANE_FIXED(neonTeal, fromHsb(0.445, 0.5, 0.8))
TOLVANE_FIXED(gradientStart, fromHsb(0.4, 0.66, 0.66))
TOLVANE_FIXED(gradientEnd, fromHsb(0.45, 0.54, 0.6))
TOLVANE_FIXED(gradientDeep, fromHsb(0.455, 0.6, 0.5))
TOLVANE_FIXED(gradientInkStart, fromHsb(0.4, 0.7, 0.47))
TOLVANE_FIXED(gradientInkEnd, fromHsb(0.455, 0.62, 0.44))

#undef TOLVANE_FIXED

namespace {

QColor white(double opacity) {
    return QColor::fromRgbF(1, 1, 1, static_cast<float>(opacity));
}

QLinearGradient topToBottom(const QRectF& bounds, const QGradientStops& stops) {
    QLinearGradient gradient(bounds.topLeft(), bounds.bottomLeft());
    gradient.setStops(stops);
    return gradient;
}

} // namespace

std::array<QColor, 2> Palette::wordGradientStops(AppearanceVariant variant) {
    if (isDark(variant))
        return {gradientStart(), gradientEnd()};
    return {gradientInkStart(), gradientInkEnd()};
}

QGradientStops Palette::surfaceSheenStops(AppearanceVariant variant) {
    switch (variant) {
    case AppearanceVariant::light:
    case AppearanceVariant::highContrastLight:
        return {{0.0, white(0.55)}, {0.42, white(0.10)}, {0.75, white(0)}, {1.0, white(0)}};
    case AppearanceVariant::dark:
        // Enough to lift the top edge off the canvas; text on it keeps the surface's contrast.
        return {{0.0, white(0.045)}, {0.42, white(0.012)}, {0.75, white(0)}, {1.0, white(0)}};
    case AppearanceVariant::highContrastDark:
        break;
    }
    return {{0.0, white(0)}, {1.0, white(0)}};
}

QGradientStops Palette::surfaceRimStops(AppearanceVariant variant) {
    switch (variant) {
    case AppearanceVariant::light:
        return {{0.0, white(0.9)}, {0.45, white(0.18)}, {1.0, oklch(0.84, 0.016, 84, 0.55)}};
    case AppearanceVariant::dark:
        // A faint catch-light above, settling into the dark hairline below.
        return {{0.0, white(0.12)}, {0.45, white(0.05)}, {1.0, oklch(0.33, 0.018, 72, 0.8)}};
    case AppearanceVariant::highContrastLight:
    case AppearanceVariant::highContrastDark:
        break;
    }
    const QColor edge = hairline().in(variant);
    return {{0.0, edge}, {1.0, edge}};
}

QLinearGradient Palette::surfaceSheen(const QRectF& bounds, AppearanceVariant variant) {
    return topToBottom(bounds, surfaceSheenStops(variant));
}

QLinearGradient Palette::surfaceSheen(const QRectF& bounds) {
    return surfaceSheen(bounds, Theme::instance().variant());
}

QLinearGradient Palette::surfaceRim(const QRectF& bounds, AppearanceVariant variant) {
    return topToBottom(bounds, surfaceRimStops(variant));
}

QLinearGradient Palette::surfaceRim(const QRectF& bounds) {
    return surfaceRim(bounds, Theme::instance().variant());
}

namespace {

QFont serif(int pixels) {
    QFont font;
    // fontconfig resolves the generic family to the desktop's chosen serif face.
    font.setFamilies({QStringLiteral("serif")});
    font.setStyleHint(QFont::Serif);
    font.setPixelSize(pixels);
    font.setWeight(QFont::DemiBold);
    return font;
}

} // namespace

QFont Palette::displaySerif() {
    return serif(38);
}

QFont Palette::titleSerif() {
    return serif(28);
}

Spring Palette::revealSpring() {
    return {0.34, 0.86};
}

EaseOut Palette::quickEaseOut() {
    return {0.18};
}

Spring Palette::stageSpring() {
    return {0.42, 0.82};
}

QFont Fonts::system(int pixels, QFont::Weight weight) {
    QFont font = QGuiApplication::font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

int Fonts::pixelSize(TextStyle style) {
    switch (style) {
    case TextStyle::title3:
        return 15;
    case TextStyle::callout:
        return 12;
    case TextStyle::caption:
        return 10;
    }
    return 12;
}

QFont Fonts::style(TextStyle style, QFont::Weight weight) {
    return system(pixelSize(style), weight);
}

QFont Fonts::monospace(int pixels, QFont::Weight weight) {
    QFont font;
    font.setFamilies({QStringLiteral("monospace")});
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QPalette applicationPalette(AppearanceVariant variant) {
    const auto color = [variant](const AdaptiveColor& token) { return token.in(variant); };
    QPalette palette;
    palette.setColor(QPalette::Window, color(Palette::canvas()));
    palette.setColor(QPalette::WindowText, color(Palette::ink()));
    palette.setColor(QPalette::Base, color(Palette::surface()));
    palette.setColor(QPalette::AlternateBase, color(Palette::fill()));
    palette.setColor(QPalette::Text, color(Palette::ink()));
    palette.setColor(QPalette::PlaceholderText, color(Palette::inkTertiary()));
    palette.setColor(QPalette::Button, color(Palette::fill()));
    palette.setColor(QPalette::ButtonText, color(Palette::ink()));
    palette.setColor(QPalette::BrightText, color(Palette::canvas()));
    palette.setColor(QPalette::Light, color(Palette::surface()));
    palette.setColor(QPalette::Midlight, color(Palette::fill()));
    palette.setColor(QPalette::Mid, color(Palette::hairline()));
    palette.setColor(QPalette::Dark, color(Palette::fillStrong()));
    palette.setColor(QPalette::Shadow, QColor::fromRgbF(0, 0, 0, 0.2f));
    palette.setColor(QPalette::Highlight, color(Palette::accent()));
    palette.setColor(QPalette::HighlightedText, color(Palette::canvas()));
    palette.setColor(QPalette::Link, color(Palette::accent()));
    palette.setColor(QPalette::LinkVisited, color(Palette::accentMid()));
    palette.setColor(QPalette::ToolTipBase, color(Palette::surface()));
    palette.setColor(QPalette::ToolTipText, color(Palette::ink()));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, color(Palette::inkTertiary()));
    return palette;
}

} // namespace tolvane::ui
