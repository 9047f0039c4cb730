#include "ui/components/Oklch.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tolvane::ui {

double encodeSrgb(double linear) {
    if (linear <= 0.0031308)
        return 12.92 * linear;
    return 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

Srgb oklchToSrgb(double lightness, double chroma, double hueDegrees) {
    const double angle = hueDegrees * std::numbers::pi / 180.0;
    const double a = chroma * std::cos(angle);
    const double b = chroma * std::sin(angle);

    const double lPrime = lightness + 0.3963377774 * a + 0.2158037573 * b;
    const double mPrime = lightness - 0.1055613458 * a - 0.0638541728 * b;
    const double sPrime = lightness - 0.0894841775 * a - 1.2914855480 * b;
    const double l = lPrime * lPrime * lPrime;
    const double m = mPrime * mPrime * mPrime;
    const double s = sPrime * sPrime * sPrime;

    const double red = 4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s;
    const double green = -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s;
    const double blue = -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s;

    // At most 1 first, then negatives to 0: a NaN from outside data ends as 0 too.
    const auto clamp = [](double channel) {
        const double capped = std::min(channel, 1.0);
        return capped >= 0.0 ? capped : 0.0;
    };
    return {encodeSrgb(clamp(red)), encodeSrgb(clamp(green)), encodeSrgb(clamp(blue))};
}

Srgb hsbToSrgb(double hue, double saturation, double brightness) {
    const double turn = hue - std::floor(hue);
    const double sector = turn * 6.0;
    const int index = static_cast<int>(std::floor(sector)) % 6;
    const double fraction = sector - std::floor(sector);
    const double p = brightness * (1.0 - saturation);
    const double q = brightness * (1.0 - saturation * fraction);
    const double t = brightness * (1.0 - saturation * (1.0 - fraction));
    switch (index) {
    case 0:
        return {brightness, t, p};
    case 1:
        return {q, brightness, p};
    case 2:
        return {p, brightness, t};
    case 3:
        return {p, q, brightness};
    case 4:
        return {t, p, brightness};
    default:
        return {brightness, p, q};
    }
}

} // namespace tolvane::ui
