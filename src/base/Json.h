#pragma once

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/describe/members.hpp>
#include <boost/describe/modifiers.hpp>
#include <boost/mp11/algorithm.hpp>
#include <nlohmann/json.hpp>

#include "base/Clock.h"
#include "base/Decimal.h"
#include "base/Enum.h"
#include "base/Error.h"
#include "base/Uuid.h"

// One generic JSON codec for every described record: keys are the field names in
// declaration order, absent optionals are left out, a missing or null optional reads
// as absent, and a missing required key, a wrong JSON type or an unknown enumeration
// text fails the whole record. Unknown keys are ignored.
namespace tolvane::json {

using Value = nlohmann::ordered_json;

// Records fix no date format: the encoder in use does.
enum class DateEncoding {
    millisecondsSince1970, // the local store's documents
    secondsSince2001,      // request bodies sent to the broker
    iso8601,               // replies read from the broker; written without fraction when whole
};

struct Options {
    DateEncoding dates = DateEncoding::secondsSince2001;
};

inline constexpr Options storeOptions{DateEncoding::millisecondsSince1970};
inline constexpr Options brokerRequestOptions{DateEncoding::secondsSince2001};
inline constexpr Options brokerReplyOptions{DateEncoding::iso8601};

// A decode failure; `path` names where in the document it happened ("timings.totalMilliseconds").
class JsonError : public DecodingError {
public:
    JsonError(std::string path, const std::string& problem)
        : DecodingError(path.empty() ? problem : problem + " (at " + path + ")"), path_(std::move(path)) {}
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Customisation point for a type whose JSON form is not the generic one. Specialise with
//   static Value encode(const T&, const Options&);
//   static T decode(const Value&, const Options&, const std::string& path);
template <class T> struct Codec;

// Per-record knobs for the generic codec. Specialise with any of:
//   static constexpr std::array<std::string_view, N> defaultedFields{...};
//       a missing (or null) key keeps the member's default initializer instead of failing
//   static constexpr bool snakeCaseKeys = true;   keys are the field names in snake case
template <class T> struct RecordTraits {};

// --- text and numbers -------------------------------------------------------------------

// Compact text. Decimals that a double cannot carry exactly are written digit for digit.
// Invalid UTF-8 in strings is replaced rather than thrown on.
std::string dump(const Value& value);
// Parses text, keeping the exact digits of any number a double cannot represent, so
// a Decimal read back equals the one written. Throws JsonError on malformed text.
Value parse(std::string_view text);

Value encodeDecimal(const Decimal& value);
std::optional<Decimal> decodeDecimal(const Value& value);
// Any JSON number (including an exact-decimal one) as a double.
std::optional<double> numberAsDouble(const Value& value);

Value encodeDate(Date date, const Options& options);
// Throws JsonError at `path` for a value of the wrong form or a date outside the range
// isRepresentableSecondsSince1970 allows, under every encoding alike.
Date decodeDate(const Value& value, const Options& options, const std::string& path);
namespace detail {
class Path;
Date decodeDate(const Value& value, const Options& options, const Path& path);
} // namespace detail
// An internet date-time ("2026-08-03T14:05:09.250Z", with or without a fraction, Z or an
// offset). Text of another form or a moment outside the clock's range gives no value.
// The fraction is kept to the millisecond, the precision formatIso8601 writes, so a date
// read, written and read again stays the same date.
std::optional<Date> parseIso8601(std::string_view text);
std::string formatIso8601(Date date);

std::string snakeCase(std::string_view camelCase);

namespace detail {

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type {};
template <class T> struct IsSet : std::false_type {};
template <class T> struct IsSet<std::set<T>> : std::true_type {};
template <class T> struct IsStringMap : std::false_type {};
template <class T> struct IsStringMap<std::map<std::string, T>> : std::true_type {};

template <class T>
concept HasCodec = requires {
    sizeof(Codec<T>);
};
template <class T>
concept DescribedRecord = boost::describe::has_describe_members<T>::value;

template <class T> constexpr bool fieldIsDefaulted(std::string_view name) {
    if constexpr (requires { RecordTraits<T>::defaultedFields; }) {
        for (auto f : RecordTraits<T>::defaultedFields)
            if (f == name)
                return true;
    }
    return false;
}

template <class T> std::string keyFor(std::string_view fieldName) {
    if constexpr (requires { RecordTraits<T>::snakeCaseKeys; }) {
        if (RecordTraits<T>::snakeCaseKeys)
            return snakeCase(fieldName);
    }
    return std::string(fieldName);
}

inline std::string join(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

[[noreturn]] void typeMismatch(const std::string& path, std::string_view expected);

// Whether the JSON number `text` is sure to read back from the nearest double with the
// same value, so no exact-decimal node is needed for it.
bool roundTripsThroughDouble(std::string_view text);

} // namespace detail

template <class T> Value encode(const T& value, const Options& options = {});
template <class T> T decode(const Value& value, const Options& options = {}, const std::string& path = {});

template <class T> Value encode(const T& value, const Options& options) {
    using namespace detail;
    if constexpr (HasCodec<T>) {
        return Codec<T>::encode(value, options);
    } else if constexpr (std::is_same_v<T, bool>) {
        return Value(value);
    } else if constexpr (std::is_integral_v<T>) {
        return Value(static_cast<std::int64_t>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(value))
            throw Error("A number that is not finite cannot be written as JSON.");
        return Value(static_cast<double>(value));
    } else if constexpr (std::is_same_v<T, std::string>) {
        return Value(value);
    } else if constexpr (std::is_same_v<T, Uuid>) {
        return Value(value.toString());
    } else if constexpr (std::is_same_v<T, Date>) {
        return encodeDate(value, options);
    } else if constexpr (std::is_same_v<T, Decimal>) {
        return encodeDecimal(value);
    } else if constexpr (DescribedEnum<T>) {
        return Value(rawString(value));
    } else if constexpr (IsOptional<T>::value) {
        return value ? encode(*value, options) : Value(nullptr);
    } else if constexpr (IsVector<T>::value) {
        Value array = Value::array();
        for (const auto& element : value)
            array.push_back(encode(element, options));
        return array;
    } else if constexpr (IsSet<T>::value) {
        // A set is an array in the set's own order; reading collapses repeats.
        Value array = Value::array();
        for (const auto& element : value)
            array.push_back(encode(element, options));
        return array;
    } else if constexpr (IsStringMap<T>::value) {
        Value object = Value::object();
        for (const auto& [k, v] : value)
            object[k] = encode(v, options);
        return object;
    } else if constexpr (DescribedRecord<T>) {
        Value object = Value::object();
        using Members = boost::describe::describe_members<T, boost::describe::mod_public>;
        boost::mp11::mp_for_each<Members>([&](auto member) {
            const auto& field = value.*member.pointer;
            using Field = std::remove_cvref_t<decltype(field)>;
            if constexpr (IsOptional<Field>::value) {
                if (!field)
                    return;
            }
            object[keyFor<T>(member.name)] = encode(field, options);
        });
        return object;
    } else {
        static_assert(sizeof(T) == 0, "no JSON form for this type: describe it or specialise json::Codec");
    }
}

namespace detail {

// Where in a document a decoder stands. The text ("timings.trace[2].model") is built only
// when an error names it: a document that decodes cleanly costs no path strings.
class Path {
public:
    explicit Path(const std::string& root) : root_(&root) {}
    Path(const Path& parent, std::string_view key) : parent_(&parent), key_(key) {}
    Path(const Path& parent, std::size_t index) : parent_(&parent), index_(index), isIndex_(true) {}

    std::string text() const {
        if (root_)
            return *root_;
        if (isIndex_)
            return parent_->text() + "[" + std::to_string(index_) + "]";
        return join(parent_->text(), key_);
    }

private:
    const std::string* root_ = nullptr;
    const Path* parent_ = nullptr;
    std::string_view key_{};
    std::size_t index_ = 0;
    bool isIndex_ = false;
};

// The member of `object` named `key`, looked for first at `cursor`: documents this program
// writes keep the declaration order, so a record's keys are found in one pass, not one
// scan of the object per field. Returns null when the key is absent.
inline const Value* findMember(const Value::object_t& object, std::string_view key, std::size_t& cursor) {
    // ordered_map's own operator[] looks a key up; the members are its vector's elements.
    const auto& members = static_cast<const Value::object_t::Container&>(object);
    if (cursor < members.size() && members[cursor].first == key)
        return &members[cursor++].second;
    for (std::size_t i = 0; i < members.size(); ++i)
        if (members[i].first == key) {
            cursor = i + 1;
            return &members[i].second;
        }
    return nullptr;
}

template <class T> T decodeAt(const Value& value, const Options& options, const Path& path) {
    if constexpr (HasCodec<T>) {
        return Codec<T>::decode(value, options, path.text());
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean())
            typeMismatch(path.text(), "a boolean");
        return value.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
        if (value.is_number_integer()) {
            if (value.is_number_unsigned()) {
                auto v = value.get<std::uint64_t>();
                if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                    typeMismatch(path.text(), "a smaller integer");
                return static_cast<T>(v);
            }
            auto v = value.get<std::int64_t>();
            if (!std::in_range<T>(v))
                typeMismatch(path.text(), "an integer in range");
            return static_cast<T>(v);
        }
        // A whole number written with a fraction ("3.0") is still that integer. Its exact
        // digits decide, not a double: 2^63 - 1 and its neighbours are one double apart.
        auto exact = decodeDecimal(value);
        if (!exact)
            typeMismatch(path.text(), "an integer");
        const std::string digits = exact->toString();
        if (digits.find('.') != std::string::npos)
            typeMismatch(path.text(), "an integer");
        T whole{};
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), whole);
        if (ec != std::errc() || end != digits.data() + digits.size())
            typeMismatch(path.text(), "an integer in range");
        return whole;
    } else if constexpr (std::is_floating_point_v<T>) {
        auto d = numberAsDouble(value);
        if (!d)
            typeMismatch(path.text(), "a number");
        return static_cast<T>(*d);
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string())
            typeMismatch(path.text(), "a string");
        return value.get<std::string>();
    } else if constexpr (std::is_same_v<T, Uuid>) {
        if (!value.is_string())
            typeMismatch(path.text(), "a UUID string");
        auto u = Uuid::parse(value.get_ref<const std::string&>());
        if (!u)
            throw JsonError(path.text(), "Invalid UUID string");
        return *u;
    } else if constexpr (std::is_same_v<T, Date>) {
        return decodeDate(value, options, path);
    } else if constexpr (std::is_same_v<T, Decimal>) {
        auto d = decodeDecimal(value);
        if (!d)
            typeMismatch(path.text(), "a decimal number");
        return *d;
    } else if constexpr (DescribedEnum<T>) {
        if (!value.is_string())
            typeMismatch(path.text(), "an enumeration string");
        auto e = enumFromRaw<T>(value.get_ref<const std::string&>());
        if (!e)
            throw JsonError(path.text(), "Unknown value \"" + value.get<std::string>() + "\"");
        return *e;
    } else if constexpr (IsOptional<T>::value) {
        if (value.is_null())
            return std::nullopt;
        return decodeAt<typename T::value_type>(value, options, path);
    } else if constexpr (IsVector<T>::value) {
        if (!value.is_array())
            typeMismatch(path.text(), "an array");
        T out;
        out.reserve(value.size());
        std::size_t i = 0;
        for (const auto& element : value)
            out.push_back(decodeAt<typename T::value_type>(element, options, Path(path, i++)));
        return out;
    } else if constexpr (IsSet<T>::value) {
        if (!value.is_array())
            typeMismatch(path.text(), "an array");
        T out;
        std::size_t i = 0;
        for (const auto& element : value)
            out.insert(decodeAt<typename T::value_type>(element, options, Path(path, i++)));
        return out;
    } else if constexpr (IsStringMap<T>::value) {
        if (!value.is_object())
            typeMismatch(path.text(), "an object");
        T out;
        for (const auto& [k, v] : value.items())
            out.emplace(k, decodeAt<typename T::mapped_type>(v, options, Path(path, std::string_view(k))));
        return out;
    } else if constexpr (DescribedRecord<T>) {
        if (!value.is_object())
            typeMismatch(path.text(), "an object");
        const auto& object = value.get_ref<const Value::object_t&>();
        std::size_t cursor = 0;
        T out{};
        using Members = boost::describe::describe_members<T, boost::describe::mod_public>;
        boost::mp11::mp_for_each<Members>([&](auto member) {
            auto& field = out.*member.pointer;
            using Field = std::remove_cvref_t<decltype(field)>;
            // One key text per member for the program's life (each member is its own
            // instantiation of this lambda).
            static const std::string key = keyFor<T>(member.name);
            const Value* found = findMember(object, key, cursor);
            const bool missing = found == nullptr || found->is_null();
            if (missing) {
                if constexpr (IsOptional<Field>::value) {
                    field = std::nullopt;
                    return;
                }
                if (fieldIsDefaulted<T>(member.name))
                    return;
                throw JsonError(join(path.text(), key), "Missing required key \"" + key + "\"");
            }
            field = decodeAt<Field>(*found, options, Path(path, std::string_view(key)));
        });
        return out;
    } else {
        static_assert(sizeof(T) == 0, "no JSON form for this type: describe it or specialise json::Codec");
    }
}

} // namespace detail

template <class T> T decode(const Value& value, const Options& options, const std::string& path) {
    return detail::decodeAt<T>(value, options, detail::Path(path));
}

template <class T> std::string encodeToString(const T& value, const Options& options = {}) {
    return dump(encode(value, options));
}

} // namespace tolvane::json

#include "base/JsonReader.h"

namespace tolvane::json {

// Plain documents are read straight from the text (JsonReader.h); the rest, and every
// error, through parse() and decode().
template <class T> T decodeFromString(std::string_view text, const Options& options = {}) {
    if constexpr (std::is_default_constructible_v<T>) {
        T quick{};
        if (detail::readQuick(text, options, quick))
            return quick;
    }
    return decode<T>(parse(text), options);
}

} // namespace tolvane::json
