#pragma once

#include <algorithm>
#include <cmath>

#include <QFont>

#include "ui/components/Palette.h"
#include "ui/onboarding/tutorial/TutorialModel.h"

// The tones, spacings and type that the tutorial's drawings share: the diagram cards, the
// keyboards and the voice journey. The layouts' own vocabulary, not part of what TutorialLayout.h
// offers its callers; each layout file brings in by name the pieces it uses, so a unity batch
// never puts it beside a file with a helper of the same name.
namespace tolvane::ui::tutorial {

inline constexpr ToneRef ink{"ink", 1};
inline constexpr ToneRef inkSecondary{"inkSecondary", 1};
inline constexpr ToneRef inkTertiary{"inkTertiary", 1};
inline constexpr ToneRef accent{"accent", 1};
inline constexpr ToneRef hairline{"hairline", 1};
inline constexpr ToneRef fillTone{"fill", 1};
inline constexpr ToneRef surface{"surface", 1};
inline constexpr ToneRef canvas{"canvas", 1};
inline constexpr ToneRef live{"live", 1};
// The held key of the practice keyboard: the live colour rings and lights it, but its face is
// the deep accent, on which the key's word reads as well as body text in every appearance.
inline constexpr ToneRef pressedKeyFace = accent;
inline constexpr ToneRef pressedKeyText = canvas;

// Around a card's content, and between its rows.
inline constexpr double framePadding = 24;
inline constexpr double rowSpacing = 16;

inline QFont font(int pixels, QFont::Weight weight = QFont::Normal) {
    return Fonts::system(pixels, weight);
}

inline QFont mono(int pixels, QFont::Weight weight) {
    return Fonts::monospace(pixels, weight);
}

// A length a layout may use: never negative, and 0 for a width that is not a number.
inline double positive(double v) {
    return std::isfinite(v) ? std::max(0.0, v) : 0.0;
}

} // namespace tolvane::ui::tutorial
