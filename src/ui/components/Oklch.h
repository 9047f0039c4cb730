#pragma once

namespace tolvane::ui {

// A gamma-encoded sRGB colour, each channel 0…1.
struct Srgb {
    double red = 0;
    double green = 0;
    double blue = 0;

    bool operator==(const Srgb&) const = default;
};

// OKLCH (lightness 0…1, chroma, hue in degrees) to sRGB through OKLab. A colour outside the
// sRGB gamut is clipped channel by channel, so its chroma is never reduced.
Srgb oklchToSrgb(double lightness, double chroma, double hueDegrees);

// The sRGB transfer function for one linear channel already clamped to 0…1.
double encodeSrgb(double linear);

// Hue as a fraction of a full turn (0.4 is 144 degrees), saturation and brightness 0…1.
Srgb hsbToSrgb(double hue, double saturation, double brightness);

} // namespace tolvane::ui
