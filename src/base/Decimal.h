#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// GCC's 128-bit integer; __extension__ keeps -Wpedantic quiet about it.
__extension__ typedef __int128 Int128;

// Exact base-10 arithmetic for money: a signed 128-bit coefficient and a base-10
// exponent (value = coefficient × 10^exponent), about 38 significant digits.
// Results that need more digits are rounded half-to-even; division is carried to
// the full precision and rounded the same way.
class Decimal {
public:
    constexpr Decimal() = default;
    Decimal(std::int64_t value); // NOLINT(google-explicit-constructor): integers are exact decimals
    Decimal(int value) : Decimal(static_cast<std::int64_t>(value)) {}

    // Plain text without locale: optional sign, digits, optional '.' and digits, optional
    // exponent ("1.5e-3"). No grouping, no spaces. Anything else is no value.
    static std::optional<Decimal> parse(std::string_view text);
    // The shortest decimal digits that round-trip to this double (0.1 gives exactly 0.1).
    // Not finite gives no value.
    static std::optional<Decimal> fromDouble(double value);

    // Plain form: no exponent, no grouping, no trailing fractional zeros ("0.000125", "-3", "0").
    std::string toString() const;
    double toDouble() const;

    bool isZero() const;
    bool isNegative() const;

    Decimal operator-() const;
    friend Decimal operator+(const Decimal& a, const Decimal& b);
    friend Decimal operator-(const Decimal& a, const Decimal& b);
    friend Decimal operator*(const Decimal& a, const Decimal& b);
    // Division by zero throws tolvane::Error.
    friend Decimal operator/(const Decimal& a, const Decimal& b);
    Decimal& operator+=(const Decimal& o) { return *this = *this + o; }
    Decimal& operator-=(const Decimal& o) { return *this = *this - o; }
    Decimal& operator*=(const Decimal& o) { return *this = *this * o; }
    Decimal& operator/=(const Decimal& o) { return *this = *this / o; }

    // Numeric comparison: 1.50 == 1.5.
    friend bool operator==(const Decimal& a, const Decimal& b);
    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);

    std::size_t hash() const; // agrees with ==

private:
    friend struct DecimalMath; // the wide-integer rounding helpers in Decimal.cpp

    constexpr Decimal(Int128 coefficient, std::int32_t exponent)
        : coefficient_(coefficient), exponent_(exponent) {}

    Int128 coefficient_ = 0;
    std::int32_t exponent_ = 0;
};

} // namespace tolvane
