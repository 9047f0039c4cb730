/*
 * Converts between JSON text, a Value tree and the program's dates and decimals, keeping decimal
 * digits that a double would lose. On reading, parse feeds a SAX handler that builds the tree and
 * stores such a number as a tagged node with its text; encodeDecimal makes the same kind of node.
 * A tree holding one must be written with dump from here, as the library's own dump would emit it
 * as binary data. Dates follow the encoding chosen in Options, so writer and reader must use the
 * same one.
 */
#include "base/Json.h"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace tolvane::json {

namespace {

// A number whose digits a double cannot carry is kept in the tree as a tagged binary
// node holding its text; only this file's dump() and the number readers know the tag.
constexpr std::uint8_t exactDecimalSubtype = 0xDE;

// The is_binary test has to come first, because get_binary throws on a value of another type.
bool isExactDecimal(const Value& value) {
    return value.is_binary() && value.get_binary().has_subtype() &&
           value.get_binary().subtype() == exactDecimalSubtype;
}

std::string exactDecimalText(const Value& value) {
    const auto& bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
}

// The text must already be a valid JSON number, since dumpExact writes it out without quotes or
// escaping.
Value makeExactDecimal(const std::string& text) {
    return Value::binary(std::vector<std::uint8_t>(text.begin(), text.end()), exactDecimalSubtype);
}

// Searches depth first and stops at the first tagged node, so dump can hand a tree without one to
// the library whole.
bool containsExactDecimal(const Value& value) {
    if (isExactDecimal(value))
        return true;
    if (value.is_structured())
        for (const auto& element : value)
            if (containsExactDecimal(element))
                return true;
    return false;
}

// Compact output with UTF-8 left unescaped. The replace handler turns invalid UTF-8 into the
// replacement character, where the default handler would throw.
std::string dumpLeaf(const Value& value) {
    return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

// Walks containers by hand so that a tagged node can be written as a bare number at any depth. The
// layout matches the compact form of dumpLeaf.
void dumpExact(const Value& value, std::string& out) {
    if (isExactDecimal(value)) {
        out += exactDecimalText(value);
    } else if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [k, v] : value.items()) {
            if (!first)
                out += ',';
            first = false;
            // Keys go through dumpLeaf as string values to get their quotes and escapes.
            out += dumpLeaf(Value(k));
            out += ':';
            dumpExact(v, out);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& v : value) {
            if (!first)
                out += ',';
            first = false;
            dumpExact(v, out);
        }
        out += ']';
    } else {
        out += dumpLeaf(value);
    }
}

// Whether the decimal `text` (JSON number grammar) is sure to read back from the nearest
// double with the same value: at most 15 significant digits (a double carries any such
// number exactly to its shortest form) and no exponent, so it stays far from the limits
// of the double's range. The common case skips the exact-decimal comparison below.
} // namespace

// False means "not sure", not "loses digits": number_float then makes the exact comparison.
// "100.50" counts five significant digits less one trailing zero, so 4 and true;
// "1234567890.123456" counts 16 and gives false.
bool detail::roundTripsThroughDouble(std::string_view text) {
    if (text.size() > 40)
        return false;
    int significant = 0;
    bool leading = true;
    int trailingZeros = 0;
    for (char c : text) {
        if (c == 'e' || c == 'E')
            return false;
        if (c < '0' || c > '9')
            continue;
        // Leading zeros, also those after the point, carry no precision: "0.0012" has two
        // significant digits.
        if (leading && c == '0')
            continue;
        leading = false;
        ++significant;
        trailingZeros = c == '0' ? trailingZeros + 1 : 0;
    }
    return significant - trailingZeros <= 15;
}

namespace {

// nlohmann's DOM builder, except that a floating number which would lose digits in a
// double is kept as its text.
class ExactNumberSax {
public:
    explicit ExactNumberSax(Value& root) : dom_(root, /*allow_exceptions=*/false) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(Value::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(Value::number_unsigned_t v) { return dom_.number_unsigned(v); }
    // Runs for fractions, exponents and integers too large for 64 bits. "1.5e3" fails the quick
    // test because of its exponent, but both decimals equal 1500, so it stays a double.
    // "0.1234567890123456789" has 19 digits, differs from its double's shortest form and is kept
    // as text.
    bool number_float(Value::number_float_t v, const Value::string_t& text) {
        if (detail::roundTripsThroughDouble(text))
            return dom_.number_float(v, text);
        auto exact = Decimal::parse(text);
        auto viaDouble = Decimal::fromDouble(v);
        if (exact && viaDouble && *exact == *viaDouble)
            return dom_.number_float(v, text);
        // Decimal::parse gives no value for a magnitude it cannot hold; the double is then all
        // that is kept.
        if (!exact)
            return dom_.number_float(v, text);
        Value::binary_t bytes(std::vector<std::uint8_t>(text.begin(), text.end()), exactDecimalSubtype);
        return dom_.binary(bytes);
    }
    bool string(Value::string_t& v) { return dom_.string(v); }
    bool binary(Value::binary_t& v) { return dom_.binary(v); }
    bool start_object(std::size_t n) { return dom_.start_object(n); }
    bool key(Value::string_t& k) { return dom_.key(k); }
    bool end_object() { return dom_.end_object(); }
    bool start_array(std::size_t n) { return dom_.start_array(n); }
    bool end_array() { return dom_.end_array(); }
    // Returning false stops the parser. The message is stored because parse throws its own
    // JsonError from it once sax_parse has returned.
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) {
        error_ = e.what();
        (void)position;
        (void)token;
        return false;
    }

    const std::string& error() const { return error_; }

private:
    // Builds into the root passed to the constructor by reference, so that Value must outlive this
    // object.
    nlohmann::detail::json_sax_dom_parser<Value> dom_;
    std::string error_;
};

// 11323 days of 86400 seconds: 31 years of 365 days plus the 8 leap days from 1972 to 2000.
constexpr double secondsFrom1970To2001 = 978307200.0;

} // namespace

std::string dump(const Value& value) {
    if (!containsExactDecimal(value))
        return dumpLeaf(value);
    std::string out;
    dumpExact(value, out);
    return out;
}

// The final true asks for strict parsing: anything but whitespace after the first value is an
// error. Failures throw JsonError with an empty path, as no field is known yet.
Value parse(std::string_view text) {
    Value root;
    ExactNumberSax sax(root);
    bool ok = Value::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
    if (!ok)
        throw JsonError({}, "Malformed JSON: " +
                                (sax.error().empty() ? std::string("unexpected input") : sax.error()));
    return root;
}

Value encodeDecimal(const Decimal& value) {
    std::string text = value.toString();
    // toString writes no exponent and no trailing fractional zeros, so text without a point is a
    // whole number. One beyond 64 bits makes from_chars fail and goes on to the double test; 10^20
    // passes there.
    if (text.find('.') == std::string::npos) {
        std::int64_t whole = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), whole);
        if (ec == std::errc() && end == text.data() + text.size())
            return Value(whole);
    }
    double d = value.toDouble();
    // A value too large for a double turns infinite, fromDouble then gives no value, and the text
    // form is used.
    auto back = Decimal::fromDouble(d);
    if (back && *back == value)
        return Value(d);
    return makeExactDecimal(text);
}

std::optional<Decimal> decodeDecimal(const Value& value) {
    if (isExactDecimal(value))
        return Decimal::parse(exactDecimalText(value));
    // Must precede the signed test: is_number_integer is also true for unsigned values, and one
    // above the int64 maximum would wrap. It goes through text because Decimal has no unsigned
    // constructor.
    if (value.is_number_unsigned())
        return Decimal::parse(std::to_string(value.get<std::uint64_t>()));
    if (value.is_number_integer())
        return Decimal(value.get<std::int64_t>());
    if (value.is_number_float())
        return Decimal::fromDouble(value.get<double>());
    return std::nullopt;
}

// Accepts tagged nodes too, which is_number does not recognise, and rounds them to the nearest
// double. Text outside the double's range gives no value.
std::optional<double> numberAsDouble(const Value& value) {
    if (value.is_number())
        return value.get<double>();
    if (isExactDecimal(value)) {
        auto text = exactDecimalText(value);
        double d = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
        if (ec == std::errc())
            return d;
    }
    return std::nullopt;
}

std::string formatIso8601(Date date) {
    using namespace std::chrono;
    // floor rounds towards the past, also before 1970, so the time of day is never negative: one
    // millisecond before 1970 gives 1969-12-31T23:59:59.999Z. Finer digits are dropped.
    auto ms = floor<milliseconds>(date);
    auto days = floor<std::chrono::days>(ms);
    year_month_day ymd{days};
    hh_mm_ss<milliseconds> tod{ms - days};
    char buffer[40];
    int fraction = static_cast<int>(tod.subseconds().count());
    if (fraction == 0)
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02ld:%02ld:%02lldZ",
                      static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                      static_cast<unsigned>(ymd.day()), static_cast<long>(tod.hours().count()),
                      static_cast<long>(tod.minutes().count()),
                      static_cast<long long>(tod.seconds().count()));
    else
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02ld:%02ld:%02lld.%03dZ",
                      static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                      static_cast<unsigned>(ymd.day()), static_cast<long>(tod.hours().count()),
                      static_cast<long>(tod.minutes().count()), static_cast<long long>(tod.seconds().count()),
                      fraction);
    return buffer;
}

namespace {

// Keeps a well-formed date that Date cannot hold apart from bad text, so decodeDate can report
// each with its own message.
enum class IsoReading { date, malformed, outOfRange };

// Reads fixed columns, then an optional fraction, then a required zone. `out` is assigned only
// when the result is `date`.
IsoReading readIso8601(std::string_view text, Date& out) {
    using namespace std::chrono;
    // Takes exactly `count` ASCII digits, with no sign or space, and gives no value when the text
    // ends too early.
    auto digits = [&](std::size_t at, std::size_t count) -> std::optional<int> {
        if (at + count > text.size())
            return std::nullopt;
        int v = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return std::nullopt;
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    auto expect = [&](std::size_t at, char c) { return at < text.size() && text[at] == c; };
    auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2), mi = digits(14, 2),
         s = digits(17, 2);
    if (!y || !mo || !d || !h || !mi || !s || !expect(4, '-') || !expect(7, '-') ||
        !(expect(10, 'T') || expect(10, 't') || expect(10, ' ')) || !expect(13, ':') || !expect(16, ':'))
        return IsoReading::malformed;
    year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    // ok() rejects days such as 30 February. Second 60 is let through for leap seconds, and the
    // sum below carries it over: 23:59:60 becomes 00:00:00 of the next day.
    if (!ymd.ok() || *h > 23 || *mi > 59 || *s > 60)
        return IsoReading::malformed;
    // Length of the part already checked, from the year through the seconds.
    std::size_t pos = 19;
    // Finer digits are checked but dropped: the encoders keep milliseconds, and a date must
    // compare equal once it has been written and read back.
    int millis = 0;
    if (expect(pos, '.')) {
        ++pos;
        std::size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            if (pos - start < 3)
                millis = millis * 10 + (text[pos] - '0');
            ++pos;
        }
        if (pos == start)
            return IsoReading::malformed;
        // Pads a short fraction to milliseconds: ".5" reads 5 and becomes 500, while ".123987" has
        // stopped at 123.
        for (std::size_t read = pos - start; read < 3; ++read)
            millis *= 10;
    }
    std::int64_t offset = 0;
    if (expect(pos, 'Z') || expect(pos, 'z')) {
        ++pos;
    } else if (expect(pos, '+') || expect(pos, '-')) {
        int sign = text[pos] == '-' ? -1 : 1;
        auto oh = digits(pos + 1, 2);
        // Accepts both +05:30 and +0530; the colon decides where the minutes start.
        std::size_t minutesAt = expect(pos + 3, ':') ? pos + 4 : pos + 3;
        auto om = digits(minutesAt, 2);
        if (!oh || !om || *oh > 23 || *om > 59)
            return IsoReading::malformed;
        // Seconds ahead of UTC, subtracted below: +05:30 gives 19800, so 05:30 local time is
        // midnight UTC.
        offset = sign * (*oh * 3600 + *om * 60);
        pos = minutesAt + 2;
    } else {
        return IsoReading::malformed;
    }
    if (pos != text.size())
        return IsoReading::malformed;
    // Whole seconds first: four-digit years fit easily, but nanoseconds of a Date overflow
    // beyond 1677 and 2262, so the range is checked before converting.
    const std::int64_t wholeSeconds = std::int64_t{sys_days(ymd).time_since_epoch().count()} * 86'400 +
                                      *h * 3600 + *mi * 60 + *s - offset;
    if (!isRepresentableSecondsSince1970(static_cast<double>(wholeSeconds) + millis / 1000.0))
        return IsoReading::outOfRange;
    // The fraction is added forwards even before 1970, which mirrors the floor in formatIso8601:
    // -1 s plus 999 ms is -1 ms.
    out = Date(duration_cast<Date::duration>(seconds(wholeSeconds) + milliseconds(millis)));
    return IsoReading::date;
}

} // namespace

std::optional<Date> parseIso8601(std::string_view text) {
    Date date;
    if (readIso8601(text, date) != IsoReading::date)
        return std::nullopt;
    return date;
}

Value encodeDate(Date date, const Options& options) {
    switch (options.dates) {
    case DateEncoding::millisecondsSince1970: {
        // Through long double: a double cannot hold nanoseconds since 1970 exactly.
        double ms = static_cast<double>(static_cast<long double>(date.time_since_epoch().count()) *
                                        static_cast<long double>(Date::period::num) * 1000.0L /
                                        static_cast<long double>(Date::period::den));
        // Whole milliseconds are stored as an integer, within the range where a double still holds
        // each integer exactly. A date with microseconds, such as 1.5 ms after 1970, stays a
        // double.
        if (std::trunc(ms) == ms && std::abs(ms) < 9.0e15)
            return Value(static_cast<std::int64_t>(ms));
        return Value(ms);
    }
    case DateEncoding::secondsSince2001:
        return Value(secondsSince1970(date) - secondsFrom1970To2001);
    case DateEncoding::iso8601:
        return Value(formatIso8601(date));
    }
    // Reached only if options.dates holds none of the cases above.
    return Value(nullptr);
}

Date decodeDate(const Value& value, const Options& options, const std::string& path) {
    return detail::decodeDate(value, options, detail::Path(path));
}

// Each failure throws JsonError with the path of the value. Numeric dates may also arrive as
// tagged text, which numberAsDouble reads.
Date detail::decodeDate(const Value& value, const Options& options, const Path& path) {
    if (options.dates == DateEncoding::iso8601) {
        if (!value.is_string())
            detail::typeMismatch(path.text(), "an ISO 8601 date string");
        Date date;
        switch (readIso8601(value.get_ref<const std::string&>(), date)) {
        case IsoReading::date:
            return date;
        case IsoReading::outOfRange:
            throw JsonError(path.text(), "Date out of range");
        case IsoReading::malformed:
            break;
        }
        throw JsonError(path.text(), "Expected date string to be ISO8601-formatted.");
    }
    auto number = numberAsDouble(value);
    if (!number || !std::isfinite(*number))
        detail::typeMismatch(path.text(), "a date number");
    const double seconds = options.dates == DateEncoding::millisecondsSince1970
                               ? *number / 1000.0
                               : *number + secondsFrom1970To2001;
    // Checked before any conversion: within this limit the microseconds fit llround's result and
    // the nanoseconds fit a Date. It also lets the error name the path, which
    // dateFromSecondsSince1970 cannot do.
    if (!isRepresentableSecondsSince1970(seconds))
        throw JsonError(path.text(), "Date out of range");
    if (options.dates == DateEncoding::millisecondsSince1970) {
        // Works from the original milliseconds, not from `seconds`, to avoid the rounding of the
        // division: 1500.25 becomes 1500250 microseconds.
        auto micros = std::llround(static_cast<long double>(*number) * 1000.0L);
        return Date(std::chrono::duration_cast<Date::duration>(std::chrono::microseconds(micros)));
    }
    return dateFromSecondsSince1970(seconds);
}

// Lowers ASCII capitals and puts an underscore where a word starts; other bytes pass through
// unchanged. Digits count as lower case, so "step2Name" gives "step2_name".
std::string snakeCase(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 4);
    auto isUpper = [](char c) { return c >= 'A' && c <= 'Z'; };
    auto isLower = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (isUpper(c)) {
            bool afterLower = i > 0 && isLower(name[i - 1]);
            // Splits a run of capitals before its last letter when a lower-case one follows:
            // "parseURLText" gives "parse_url_text". At the end of the name there is no split, so
            // "userID" gives "user_id".
            bool endsAcronym = i > 0 && isUpper(name[i - 1]) && i + 1 < name.size() && isLower(name[i + 1]);
            if (afterLower || endsAcronym)
                out += '_';
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            out += c;
        }
    }
    return out;
}

namespace detail {
// Must not return: decodeDate uses the string or number right after the check that calls this.
void typeMismatch(const std::string& path, std::string_view expected) {
    throw JsonError(path, "Expected " + std::string(expected));
}
} // namespace detail

} // namespace tolvane::json
