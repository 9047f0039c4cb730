#include "base/Decimal.h"

#include "base/Error.h"

#include <boost/multiprecision/cpp_int.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <vector>

namespace tolvane {

namespace {

// Intermediate results are exact wide integers; only the final rounding step brings them back to
// 38 digits, so every operation rounds once.
using Wide = boost::multiprecision::cpp_int;

constexpr std::int64_t kPrecision = 38;
// The coefficient's exponent range. Smaller values round towards zero at the bottom of the range;
// larger ones cannot be represented.
constexpr std::int64_t kMinExponent = -6176;
constexpr std::int64_t kMaxExponent = 6111;
// Beyond this exponent gap the smaller addend lies far below the last kept digit and only its sign
// can still matter for rounding.
constexpr std::int64_t kAlignLimit = 80;
// Largest power of ten any intermediate needs: the widest sum is 38 + kAlignLimit digits.
constexpr std::size_t kWidePowers = 160;

constexpr std::array<Int128, kPrecision + 1> narrowPowers() {
    std::array<Int128, kPrecision + 1> powers{};
    powers[0] = 1;
    for (std::size_t i = 1; i < powers.size(); ++i)
        powers[i] = powers[i - 1] * 10; // 10^38 < 2^127
    return powers;
}

constexpr auto kNarrowPowers = narrowPowers();

const Wide& widePower(std::int64_t exponent) {
    static const std::vector<Wide> powers = [] {
        std::vector<Wide> result(kWidePowers + 1);
        result[0] = 1;
        for (std::size_t i = 1; i < result.size(); ++i)
            result[i] = result[i - 1] * 10;
        return result;
    }();
    return powers.at(static_cast<std::size_t>(exponent));
}

std::int64_t digitCount(const Wide& magnitude) {
    std::int64_t digits = 1;
    while (digits <= static_cast<std::int64_t>(kWidePowers) && magnitude >= widePower(digits))
        ++digits;
    return digits;
}

std::int64_t digitCount(Int128 magnitude) {
    std::int64_t digits = 1;
    while (digits <= kPrecision && magnitude >= kNarrowPowers[static_cast<std::size_t>(digits)])
        ++digits;
    return digits;
}

// Coefficients stay below 10^38 < 2^127, so negation never overflows.
Int128 magnitudeOf(Int128 value) {
    return value < 0 ? -value : value;
}

Wide toWide(Int128 value) {
    const Int128 magnitude = magnitudeOf(value);
    Wide wide = static_cast<std::uint64_t>(magnitude >> 64);
    wide <<= 64;
    wide |= static_cast<std::uint64_t>(magnitude);
    return value < 0 ? Wide(-wide) : wide;
}

Int128 toNarrow(const Wide& magnitude) {
    const auto high = static_cast<std::uint64_t>(magnitude >> 64);
    const auto low = static_cast<std::uint64_t>(magnitude & std::numeric_limits<std::uint64_t>::max());
    return (static_cast<Int128>(high) << 64) | static_cast<Int128>(low);
}

} // namespace

struct DecimalMath {
    // Rounds value × 10^exponent half-to-even to at most 38 digits within the exponent range.
    // No value when it is too large to represent.
    static std::optional<Decimal> round(const Wide& value, std::int64_t exponent) {
        if (value == 0)
            return Decimal();
        const bool negative = value < 0;
        Wide magnitude = value;
        if (negative)
            magnitude = -magnitude;
        const std::int64_t digits = digitCount(magnitude);
        const std::int64_t drop = std::max(digits - kPrecision, kMinExponent - exponent);
        if (drop > digits)
            return Decimal(); // below half of the smallest step
        if (drop > 0) {
            Wide quotient;
            Wide remainder;
            boost::multiprecision::divide_qr(magnitude, widePower(drop), quotient, remainder);
            const int half = Wide(remainder * 2).compare(widePower(drop));
            if (half > 0 || (half == 0 && boost::multiprecision::bit_test(quotient, 0)))
                ++quotient;
            exponent += drop;
            if (quotient == widePower(kPrecision)) { // 99…9 carried into a 39th digit
                quotient /= 10;
                ++exponent;
            }
            if (quotient == 0)
                return Decimal();
            magnitude = std::move(quotient);
        }
        if (exponent > kMaxExponent) {
            const std::int64_t needed = exponent - kMaxExponent;
            if (needed > kPrecision - digitCount(magnitude))
                return std::nullopt;
            magnitude *= widePower(needed);
            exponent -= needed;
        }
        const Int128 coefficient = toNarrow(magnitude);
        return Decimal(negative ? -coefficient : coefficient, static_cast<std::int32_t>(exponent));
    }

    static Decimal roundOrThrow(const Wide& value, std::int64_t exponent) {
        if (auto result = round(value, exponent))
            return *result;
        throw Error("The amount is too large to calculate with.");
    }

    static Int128 coefficient(const Decimal& d) { return d.coefficient_; }
    static std::int64_t exponent(const Decimal& d) { return d.exponent_; }
};

namespace {

// Magnitude and exponent with trailing zeros removed: the one form of each value.
std::pair<Int128, std::int64_t> normalised(const Decimal& d) {
    Int128 magnitude = magnitudeOf(DecimalMath::coefficient(d));
    std::int64_t exponent = DecimalMath::exponent(d);
    if (magnitude == 0)
        return {0, 0};
    while (magnitude % 10 == 0) {
        magnitude /= 10;
        ++exponent;
    }
    return {magnitude, exponent};
}

std::string digitsOf(Int128 magnitude) {
    std::string digits;
    do {
        digits.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    std::reverse(digits.begin(), digits.end());
    return digits;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::strong_ordering compareMagnitudes(const Decimal& a, const Decimal& b) {
    Int128 left = magnitudeOf(DecimalMath::coefficient(a));
    Int128 right = magnitudeOf(DecimalMath::coefficient(b));
    const std::int64_t leftDigits = digitCount(left);
    const std::int64_t rightDigits = digitCount(right);
    const std::int64_t leftTop = leftDigits + DecimalMath::exponent(a);
    const std::int64_t rightTop = rightDigits + DecimalMath::exponent(b);
    if (leftTop != rightTop)
        return leftTop <=> rightTop;
    // Same leading position: line the digits up; the shorter one gains at most 37 digits.
    if (leftDigits < rightDigits)
        left *= kNarrowPowers[static_cast<std::size_t>(rightDigits - leftDigits)];
    if (rightDigits < leftDigits)
        right *= kNarrowPowers[static_cast<std::size_t>(leftDigits - rightDigits)];
    if (left == right)
        return std::strong_ordering::equal;
    return left < right ? std::strong_ordering::less : std::strong_ordering::greater;
}

} // namespace

Decimal::Decimal(std::int64_t value) : coefficient_(value), exponent_(0) {}

std::optional<Decimal> Decimal::parse(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';

    // Keep a few digits past the precision for rounding; the rest only tell whether the tail is zero.
    constexpr std::int64_t kKeptDigits = kPrecision + 2;
    Wide coefficient = 0;
    std::int64_t kept = 0;
    std::int64_t exponent = 0;
    bool nonZeroTail = false;
    auto takeDigits = [&](bool fraction) {
        const std::size_t start = i;
        for (; i < n && isDigit(text[i]); ++i) {
            const int digit = text[i] - '0';
            if (kept == 0 && digit == 0) { // leading zero
                if (fraction)
                    --exponent;
            } else if (kept < kKeptDigits) {
                coefficient = coefficient * 10 + digit;
                ++kept;
                if (fraction)
                    --exponent;
            } else {
                nonZeroTail = nonZeroTail || digit != 0;
                if (!fraction)
                    ++exponent;
            }
        }
        return i > start;
    };

    if (!takeDigits(false))
        return std::nullopt;
    if (i < n && text[i] == '.') {
        ++i;
        if (!takeDigits(true))
            return std::nullopt;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            negativeExponent = text[i++] == '-';
        // Saturates far outside the representable range, so the sum below cannot overflow.
        constexpr std::int64_t kExponentCap = 1'000'000'000'000'000;
        std::int64_t written = 0;
        const std::size_t start = i;
        for (; i < n && isDigit(text[i]); ++i)
            if (written < kExponentCap)
                written = written * 10 + (text[i] - '0');
        if (i == start)
            return std::nullopt;
        exponent += negativeExponent ? -written : written;
    }
    if (i != n)
        return std::nullopt;

    if (coefficient == 0)
        return Decimal();
    if (nonZeroTail) { // a trailing 1 below the kept digits stands in for the dropped tail
        coefficient = coefficient * 10 + 1;
        --exponent;
    }
    return DecimalMath::round(negative ? Wide(-coefficient) : coefficient, exponent);
}

std::optional<Decimal> Decimal::fromDouble(double value) {
    if (!std::isfinite(value))
        return std::nullopt;
    std::array<char, 64> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    if (error != std::errc())
        return std::nullopt;
    return parse(std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data())));
}

std::string Decimal::toString() const {
    const auto [magnitude, exponent] = normalised(*this);
    if (magnitude == 0)
        return "0";
    const std::string digits = digitsOf(magnitude);
    std::string text = coefficient_ < 0 ? "-" : "";
    if (exponent >= 0)
        return text + digits + std::string(static_cast<std::size_t>(exponent), '0');
    const std::int64_t point = static_cast<std::int64_t>(digits.size()) + exponent;
    if (point > 0) {
        const auto split = static_cast<std::size_t>(point);
        return text + digits.substr(0, split) + "." + digits.substr(split);
    }
    return text + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
}

double Decimal::toDouble() const {
    const auto [magnitude, exponent] = normalised(*this);
    if (magnitude == 0)
        return 0.0;
    // Digits and an exponent, no decimal point: nothing here depends on the C locale.
    const std::string text =
        (coefficient_ < 0 ? "-" : "") + digitsOf(magnitude) + "e" + std::to_string(exponent);
    return std::strtod(text.c_str(), nullptr); // out of range gives ±HUGE_VAL or 0, as wanted
}

bool Decimal::isZero() const {
    return coefficient_ == 0;
}

bool Decimal::isNegative() const {
    return coefficient_ < 0;
}

Decimal Decimal::operator-() const {
    return Decimal(-coefficient_, exponent_);
}

Decimal operator+(const Decimal& a, const Decimal& b) {
    if (a.isZero())
        return b;
    if (b.isZero())
        return a;
    const bool aHigher = a.exponent_ >= b.exponent_;
    const Decimal& high = aHigher ? a : b;
    const Decimal& low = aHigher ? b : a;
    const std::int64_t gap = static_cast<std::int64_t>(high.exponent_) - low.exponent_;
    if (gap <= kAlignLimit)
        return DecimalMath::roundOrThrow(
            toWide(high.coefficient_) * widePower(gap) + toWide(low.coefficient_), low.exponent_);
    // The low addend is smaller than any digit that rounding can look at; a unit of the same sign
    // well below the kept digits rounds the same way.
    return DecimalMath::roundOrThrow(toWide(high.coefficient_) * widePower(kAlignLimit) +
                                         (low.isNegative() ? -1 : 1),
                                     high.exponent_ - kAlignLimit);
}

Decimal operator-(const Decimal& a, const Decimal& b) {
    return a + -b;
}

Decimal operator*(const Decimal& a, const Decimal& b) {
    return DecimalMath::roundOrThrow(toWide(a.coefficient_) * toWide(b.coefficient_),
                                     static_cast<std::int64_t>(a.exponent_) + b.exponent_);
}

Decimal operator/(const Decimal& a, const Decimal& b) {
    if (b.isZero())
        throw Error("An amount cannot be divided by zero.");
    if (a.isZero())
        return Decimal();
    const Wide dividend = toWide(magnitudeOf(a.coefficient_));
    const Wide divisor = toWide(magnitudeOf(b.coefficient_));
    // Scale the dividend so the quotient has at least one digit beyond the precision.
    const std::int64_t scale =
        std::max<std::int64_t>(0, kPrecision + 1 + digitCount(divisor) - digitCount(dividend));
    Wide quotient;
    Wide remainder;
    boost::multiprecision::divide_qr(dividend * widePower(scale), divisor, quotient, remainder);
    std::int64_t exponent = static_cast<std::int64_t>(a.exponent_) - b.exponent_ - scale;
    if (remainder != 0) { // a trailing 1 marks the inexact tail so a false tie cannot round to even
        quotient = quotient * 10 + 1;
        --exponent;
    }
    return DecimalMath::roundOrThrow(a.isNegative() != b.isNegative() ? Wide(-quotient) : quotient, exponent);
}

bool operator==(const Decimal& a, const Decimal& b) {
    return (a <=> b) == 0;
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
    const int aSign = a.isZero() ? 0 : (a.isNegative() ? -1 : 1);
    const int bSign = b.isZero() ? 0 : (b.isNegative() ? -1 : 1);
    if (aSign != bSign)
        return aSign <=> bSign;
    if (aSign == 0)
        return std::strong_ordering::equal;
    const std::strong_ordering magnitudes = compareMagnitudes(a, b);
    return aSign > 0 ? magnitudes : 0 <=> magnitudes;
}

std::size_t Decimal::hash() const {
    const auto [magnitude, exponent] = normalised(*this);
    std::size_t seed = std::hash<std::uint64_t>()(static_cast<std::uint64_t>(magnitude));
    auto combine = [&seed](std::size_t value) {
        seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    combine(std::hash<std::uint64_t>()(static_cast<std::uint64_t>(magnitude >> 64)));
    combine(std::hash<std::int64_t>()(exponent));
    combine(std::hash<bool>()(isNegative()));
    return seed;
}

} // namespace tolvane
