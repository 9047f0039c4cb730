/*
 * Pins down a decimal number type with 38 significant digits: which texts it accepts, how it
 * rounds, where it overflows, and how it converts, compares and hashes. Numbers are mostly built
 * from text through one helper and checked through toString(), so expected values are exact digits
 * and not binary approximations. Values that do not fit are rounded half to even; results too
 * large throw, while results too small become zero.
 */
#include "base/Decimal.h"
#include "base/Error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using tolvane::Decimal;

namespace {

// A text that does not parse is recorded as a test failure and replaced by zero, so the test
// carries on without reading an empty optional.
Decimal dec(const char* text) {
    auto value = Decimal::parse(text);
    EXPECT_TRUE(value) << text;
    return value.value_or(Decimal());
}

// The largest whole number that fits in 38 digits; one more digit forces rounding.
const std::string kNines(38, '9');

} // namespace

TEST(Decimal, ParsedTextComesBackInPlainForm) {
    struct Case {
        const char* text;
        const char* plain;
    };
    // In the two 39-digit cases the last digit, 5, is an exact tie. Ending in 785, the kept 8 is
    // even and stays; ending in 775, the kept 7 is odd and goes up, so both give 780. In the 677.5
    // case the far-off 1 lifts the value just above a tie, so digits beyond the limit must still
    // count.
    const Case cases[] = {
        {"0", "0"},
        {"-0", "0"},
        {"-0.000", "0"},
        {"+3", "3"},
        {"-3", "-3"},
        {"1.50", "1.5"},
        {"0.000125", "0.000125"},
        {"000123.4500", "123.45"},
        {"1.25e-4", "0.000125"},
        {"12E3", "12000"},
        {"-1.5e+2", "-150"},
        {"0e99999", "0"},
        {"1e-99999", "0"}, // far below the smallest step: rounds to zero
        // More digits than fit round half-to-even.
        {"123456789012345678901234567890123456785", "123456789012345678901234567890123456780"},
        {"123456789012345678901234567890123456775", "123456789012345678901234567890123456780"},
        {"12345678901234567890123456789012345677.50000000000000000000000000000000000000000001",
         "12345678901234567890123456789012345678"},
        {"0.99999999999999999999999999999999999999999999", "1"},
    };
    for (const auto& c : cases) {
        auto value = Decimal::parse(c.text);
        ASSERT_TRUE(value) << c.text;
        EXPECT_EQ(value->toString(), c.plain) << c.text;
    }
}

// Size matters as well as form: 1e99999 is too large and is refused, although the previous test
// accepts 0e99999 and 1e-99999 as zero. A point needs digits on both sides, so ".5" and "1." fail
// too.
TEST(Decimal, RefusesAnythingButPlainNumbers) {
    // clang-format off
    const char* refused[] = {"", " ", " 1", "1 ", "1,5", "abc", "1e", "1e+", "e5", "-", "+", ".5", "1.", "1.2.3",
                             "--1", "+-1", "0x10", "NaN", "nan", "inf", "-Infinity", "1e99999", "1e9999999999999999999"};
    // clang-format on
    for (const char* bad : refused)
        EXPECT_FALSE(Decimal::parse(bad)) << '"' << bad << '"';
}

TEST(Decimal, ArithmeticRoundsHalfToEvenOnlyWhenDigitsRunOut) {
    struct Case {
        Decimal result;
        std::string expected;
    };
    const Decimal nines = dec(kNines.c_str());
    // Half of 38 nines is 49…9.5: the last kept digit 9 is odd, so it rounds up to 5 followed by
    // 37 zeros. Taking 2 off first gives 49…98.5, where the even 8 stays. At 1e37 the units are
    // the last digit that fits, so adding 0.5 changes nothing, 1.5 gives 2, and 0.5000001 is past
    // the tie and gives 1.
    const Case cases[] = {
        {dec("0.1") + dec("0.2"), "0.3"},
        {dec("1.005") - dec("2"), "-0.995"},
        {dec("0.1") * dec("0.1"), "0.01"},
        {dec("-1.25") * 4, "-5"},
        {Decimal(10) / 4, "2.5"},
        {Decimal(2) / 3, "0.66666666666666666666666666666666666667"},
        {Decimal(-1) / 7, "-0.14285714285714285714285714285714285714"},
        // Exact ties on division: 39 significant digits ending in 5.
        {nines / 2, "50000000000000000000000000000000000000"},
        {(nines - 2) / 2, "49999999999999999999999999999999999998"},
        {-(nines - 2) / 2, "-49999999999999999999999999999999999998"},
        // Products wider than 38 digits.
        {nines * nines, "9999999999999999999999999999999999999800000000000000000000000000000000000000"},
        {dec("100000000000000000001") * dec("100000000000000000001"),
         "10000000000000000000200000000000000000000"},
        // Sums across very different exponents.
        {dec("1e37") + dec("0.5"), "10000000000000000000000000000000000000"},
        {dec("1e37") + dec("1.5"), "10000000000000000000000000000000000002"},
        {dec("1e37") + dec("0.5000001"), "10000000000000000000000000000000000001"},
        {Decimal(1) - dec("1e-100"), "1"},
        {dec("1e-200") + 1, "1"},
        {dec("1e50") - dec("1e-50"), "1" + std::string(50, '0')},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].result.toString(), cases[i].expected) << "case " << i;
}

TEST(Decimal, CostPerHourStaysExact) {
    // 0.19 * 1800 is 342, and 342 / 3600 is 0.095; each step fits in the digits, so nothing is
    // rounded.
    const Decimal cost = (dec("0.15") + dec("0.04")) * 1800 / 3600;
    EXPECT_EQ(cost, dec("0.095"));
    EXPECT_EQ(cost.toString(), "0.095");
}

// 1 / 3 is cut to 38 threes. Three times that is 38 nines, which fits without rounding, so the
// result stays just below 1.
TEST(Decimal, ThirdTimesThreeFollowsTheRounding) {
    const Decimal result = Decimal(1) / 3 * 3;
    EXPECT_EQ(result.toString(), "0." + kNines);
    EXPECT_LT(result, Decimal(1));
}

TEST(Decimal, DivisionByZeroAndOverflowThrow) {
    EXPECT_THROW(Decimal(1) / Decimal(0), tolvane::Error);
    // Zero divided by zero throws as well; a zero numerator is no shortcut to a zero result.
    EXPECT_THROW(Decimal() / dec("0.000"), tolvane::Error);
    const Decimal huge = dec("9e6000");
    EXPECT_THROW(huge * huge, tolvane::Error);
    EXPECT_THROW(huge / dec("1e-6000"), tolvane::Error);
    // With all 38 digits in use, doubling needs a 39th, which would raise the exponent to 6112,
    // out of range. Subtracting the value from itself still works and gives zero.
    const Decimal largest = dec((kNines + "e6111").c_str());
    EXPECT_THROW(largest + largest, tolvane::Error);
    EXPECT_EQ(largest - largest, Decimal());
    // Tiny results fade to zero instead of failing.
    EXPECT_EQ(dec("1e-6000") * dec("1e-6000"), Decimal());
}

// The double nearest to 0.1 is not exactly 0.1, and writing out its full binary value would give a
// long tail of digits. The conversion takes the shortest text that reads back as the same double.
TEST(Decimal, FromDoubleTakesTheShortestRoundTrippingDigits) {
    struct Case {
        double value;
        const char* plain;
    };
    const Case cases[] = {
        {0.1, "0.1"}, {1e-7, "0.0000001"},        {-2.5, "-2.5"},
        {-0.0, "0"},  {123456789.0, "123456789"}, {0.3, "0.3"},
    };
    for (const auto& c : cases) {
        auto value = Decimal::fromDouble(c.value);
        ASSERT_TRUE(value) << c.value;
        EXPECT_EQ(value->toString(), c.plain);
    }
    // Round trips at the limits: 5e-324 is the smallest positive double, and max() the largest
    // finite one.
    for (double d : {0.1, 1e-7, 1e22, 5e-324, std::numeric_limits<double>::max(), -123.456})
        EXPECT_EQ(Decimal::fromDouble(d)->toDouble(), d) << d;
    EXPECT_FALSE(Decimal::fromDouble(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(Decimal::fromDouble(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(Decimal::fromDouble(-std::numeric_limits<double>::infinity()));
}

// A Decimal reaches far beyond a double's range, so 1e400 becomes infinity and 1e-400 becomes
// zero, without an error.
TEST(Decimal, ToDoubleGoesThroughTheExactDigits) {
    EXPECT_EQ(dec("0.095").toDouble(), 0.095);
    EXPECT_EQ(dec("-3").toDouble(), -3.0);
    EXPECT_EQ(Decimal().toDouble(), 0.0);
    EXPECT_EQ(dec("1e400").toDouble(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(dec("1e-400").toDouble(), 0.0);
}

// Equal values must hash alike or hashed containers would miss them. 150e-2 and 0.15e1 are both
// 1.5 but are written with different digits and exponents, and zero must ignore its sign and
// scale.
TEST(Decimal, EqualityAndHashIgnoreTrailingZeros) {
    EXPECT_EQ(dec("1.5"), dec("1.50"));
    EXPECT_EQ(dec("1.5").hash(), dec("1.50").hash());
    EXPECT_EQ(dec("150e-2").hash(), dec("0.15e1").hash());
    EXPECT_EQ(Decimal(), dec("0.000"));
    EXPECT_EQ(Decimal().hash(), dec("-0.000").hash());
    EXPECT_NE(dec("1.5"), dec("-1.5"));
    EXPECT_NE(dec("1.5"), dec("1.05"));
}

TEST(Decimal, OrdersNumerically) {
    // Comparing neighbours covers the whole order. -1.5 before -1.05 catches comparing digits
    // without lining up the point, and the negative half catches ordering by size alone.
    const char* ascending[] = {"-1e3", "-2",    "-1.5", "-1.05", "-1",  "-0.001",
                               "0",    "0.001", "0.01", "1",     "1.5", "15"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_LT(dec(ascending[i]), dec(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(dec(ascending[i + 1]), dec(ascending[i]));
    }
    // Two spellings of one value must satisfy both <= and >=, so neither counts as smaller.
    EXPECT_TRUE(dec("-1.50") <= dec("-1.5") && dec("-1.50") >= dec("-1.5"));
    EXPECT_TRUE(dec("-1").isNegative());
    // Zero keeps no sign, so "-0" is not negative, in line with its printing as "0".
    EXPECT_FALSE(dec("-0").isNegative());
    EXPECT_TRUE(dec("0.00").isZero());
}
