#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "base/Clock.h"
#include "base/Enum.h"
#include "base/Uuid.h"
#include "storage/Bytes.h"

namespace tolvane {

// One prepared statement with its positional `?` arguments bound, and its result rows read
// by column name, so no reader depends on the order of columns in a table.
//
// Arguments bind by type, following the store's value conventions: text, 64-bit integers,
// doubles, Bytes or byte spans (BLOB), nullptr / std::nullopt (NULL), bool (1 or 0), Uuid
// (36 upper-case characters), Date (seconds since 1970 as a double), described enumerations
// (their raw text) and std::optional of any of these (NULL when empty).
//
// Column reads throw DecodingError for NULL in a required read or a value of the wrong
// kind, so a damaged row surfaces as an error its caller can skip, never as a made-up value.
class SqlStatement {
public:
    // Whether bound text and blobs are copied. Statements that outlive the call that bound
    // them must copy; statements run to completion at once can borrow the caller's bytes.
    enum class Binding { copy, borrow };

    SqlStatement(SQLite::Database& connection, std::string_view sql, Binding binding = Binding::copy);
    SqlStatement(SqlStatement&&) noexcept = default;

    template <class... Args> void bindAll(const Args&... args) {
        int index = 1;
        (bind(index++, args), ...);
    }

    template <class T> void bind(int index, const T& value);

    // Steps to the next result row; false when there is none.
    bool next();
    // Runs a statement that returns no rows; returns the number of rows it changed.
    int run();

    bool isNull(const char* column) const;
    std::string text(const char* column) const;
    std::optional<std::string> optionalText(const char* column) const;
    std::int64_t integer(const char* column) const;
    std::optional<std::int64_t> optionalInteger(const char* column) const;
    double real(const char* column) const;
    std::optional<double> optionalReal(const char* column) const;
    bool boolean(const char* column) const;
    std::optional<bool> optionalBoolean(const char* column) const;
    Bytes blob(const char* column) const;
    std::optional<Bytes> optionalBlob(const char* column) const;
    Uuid uuid(const char* column) const;
    std::optional<Uuid> optionalUuid(const char* column) const;
    Date date(const char* column) const;
    std::optional<Date> optionalDate(const char* column) const;

    SQLite::Statement& underlying() { return statement_; }

private:
    void bindNull(int index);
    void bindInteger(int index, std::int64_t value);
    void bindReal(int index, double value);
    void bindText(int index, const std::string& value);
    void bindCopiedText(int index, const std::string& value);
    void bindBlob(int index, std::span<const std::uint8_t> value);
    SQLite::Column column(const char* name) const;

    mutable SQLite::Statement statement_;
    Binding binding_;
};

namespace detail {
template <class T> struct IsStdOptional : std::false_type {};
template <class T> struct IsStdOptional<std::optional<T>> : std::true_type {};
} // namespace detail

template <class T> void SqlStatement::bind(int index, const T& value) {
    if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::nullopt_t>) {
        bindNull(index);
    } else if constexpr (detail::IsStdOptional<T>::value) {
        if (value) {
            bind(index, *value);
        } else {
            bindNull(index);
        }
    } else if constexpr (std::is_same_v<T, bool>) {
        bindInteger(index, value ? 1 : 0);
    } else if constexpr (std::is_integral_v<T>) {
        static_assert(sizeof(T) < 8 || std::is_signed_v<T>, "bind unsigned 64-bit values as std::int64_t");
        bindInteger(index, static_cast<std::int64_t>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        bindReal(index, static_cast<double>(value));
    } else if constexpr (std::is_same_v<T, std::string>) {
        bindText(index, value);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        bindCopiedText(index, std::string(std::string_view(value)));
    } else if constexpr (std::is_convertible_v<const T&, std::span<const std::uint8_t>>) {
        bindBlob(index, std::span<const std::uint8_t>(value));
    } else if constexpr (std::is_same_v<T, Uuid>) {
        bindCopiedText(index, value.toString());
    } else if constexpr (std::is_same_v<T, Date>) {
        bindReal(index, secondsSince1970(value));
    } else if constexpr (DescribedEnum<T>) {
        bindCopiedText(index, std::string(rawValue(value)));
    } else {
        static_assert(sizeof(T) == 0, "no SQL form for this type");
    }
}

} // namespace tolvane
