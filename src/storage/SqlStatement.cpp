/*
 * Passes C++ values to SQLite as statement parameters and turns result columns back into C++
 * values, refusing stored values of an unsuitable kind. The header's bind template picks a bind
 * function by type; next() or run() then executes the statement, and the readers look at the row
 * next() stopped on. Optional readers do the checking and return nullopt for NULL alone, while
 * required ones build on them and throw instead. Identifiers and dates go through the text and
 * real readers, so they inherit those checks.
 */
#include "storage/SqlStatement.h"

#include <climits>
#include <cmath>

#include "base/Error.h"

namespace tolvane {

namespace {

// SQLite binds NULL when handed a null pointer, which an empty vector may carry; an empty
// value must stay an empty value.
const std::uint8_t emptyBlob[1] = {0};

[[noreturn]] void missing(const char* column) {
    throw DecodingError(std::string("The stored value \"") + column + "\" is missing.");
}

// The numeric readers end on this call without a return statement, which is valid only because it
// never returns.
[[noreturn]] void wrongKind(const char* column, const char* expected) {
    throw DecodingError(std::string("The stored value \"") + column + "\" is not " + expected + ".");
}

} // namespace

SqlStatement::SqlStatement(SQLite::Database& connection, std::string_view sql, Binding binding)
    : statement_(connection, std::string(sql)), binding_(binding) {}

void SqlStatement::bindNull(int index) {
    statement_.bind(index);
}

void SqlStatement::bindInteger(int index, std::int64_t value) {
    statement_.bind(index, static_cast<int64_t>(value));
}

void SqlStatement::bindReal(int index, double value) {
    statement_.bind(index, value);
}

void SqlStatement::bindText(int index, const std::string& value) {
    // A borrowed string is not copied, so it must stay alive and unchanged until the statement has
    // finished with it.
    if (binding_ == Binding::borrow) {
        statement_.bindNoCopy(index, value);
    } else {
        statement_.bind(index, value);
    }
}

// Copies even under Binding::borrow: bind() passes temporaries here, such as a Uuid's text, which
// are gone before the statement runs.
void SqlStatement::bindCopiedText(int index, const std::string& value) {
    statement_.bind(index, value);
}

void SqlStatement::bindBlob(int index, std::span<const std::uint8_t> value) {
    // SQLite takes the length as an int, so this check must precede the cast below, which could
    // otherwise yield a negative or shortened length.
    if (value.size() > static_cast<std::size_t>(INT_MAX))
        throw Error("The value is too large to be stored.");
    const void* data = value.empty() ? emptyBlob : value.data();
    const int size = static_cast<int>(value.size());
    if (binding_ == Binding::borrow) {
        statement_.bindNoCopy(index, data, size);
    } else {
        statement_.bind(index, data, size);
    }
}

bool SqlStatement::next() {
    return statement_.executeStep();
}

// exec() throws if the statement yields a row; use next() for those.
int SqlStatement::run() {
    return statement_.exec();
}

// The column refers to the current row, so read it before the next step. An unknown name throws.
SQLite::Column SqlStatement::column(const char* name) const {
    return statement_.getColumn(name);
}

bool SqlStatement::isNull(const char* name) const {
    return column(name).isNull();
}

std::optional<std::string> SqlStatement::optionalText(const char* name) const {
    auto c = column(name);
    if (c.isNull())
        return std::nullopt;
    // Only blobs are refused; a stored number is converted, so 42 reads as "42".
    if (c.isBlob())
        wrongKind(name, "text");
    // Fetch the text before its length, since the conversion can change the byte count. The
    // explicit length keeps embedded zero bytes.
    const char* data = c.getText();
    return std::string(data, static_cast<std::size_t>(c.getBytes()));
}

std::string SqlStatement::text(const char* name) const {
    auto value = optionalText(name);
    if (!value)
        missing(name);
    return std::move(*value);
}

std::optional<std::int64_t> SqlStatement::optionalInteger(const char* name) const {
    auto c = column(name);
    if (c.isNull())
        return std::nullopt;
    if (c.isInteger())
        return c.getInt64();
    if (c.isFloat()) {
        // A whole number may come back as REAL from a DOUBLE-typed expression.
        const double d = c.getDouble();
        // 3.0 reads as 3, while 3.5 falls through to the error. The bounds sit just inside the
        // 64-bit limits of about 9.223e18, so the cast cannot overflow.
        if (std::trunc(d) == d && d >= -9.2e18 && d <= 9.2e18)
            return static_cast<std::int64_t>(d);
    }
    wrongKind(name, "an integer");
}

std::int64_t SqlStatement::integer(const char* name) const {
    auto value = optionalInteger(name);
    if (!value)
        missing(name);
    return *value;
}

std::optional<double> SqlStatement::optionalReal(const char* name) const {
    auto c = column(name);
    if (c.isNull())
        return std::nullopt;
    // Integers are accepted too, though beyond 2^53 they may be rounded.
    if (c.isFloat() || c.isInteger())
        return c.getDouble();
    wrongKind(name, "a number");
}

double SqlStatement::real(const char* name) const {
    auto value = optionalReal(name);
    if (!value)
        missing(name);
    return *value;
}

std::optional<bool> SqlStatement::optionalBoolean(const char* name) const {
    auto value = optionalInteger(name);
    if (!value)
        return std::nullopt;
    return *value != 0;
}

bool SqlStatement::boolean(const char* name) const {
    return integer(name) != 0;
}

std::optional<Bytes> SqlStatement::optionalBlob(const char* name) const {
    auto c = column(name);
    if (c.isNull())
        return std::nullopt;
    if (!c.isBlob() && !c.isText())
        wrongKind(name, "bytes");
    const auto* data = static_cast<const std::uint8_t*>(c.isBlob() ? c.getBlob() : c.getText());
    const auto size = static_cast<std::size_t>(c.getBytes());
    // SQLite may return a null pointer for an empty blob, so no range is built from it.
    if (size == 0)
        return Bytes{};
    return Bytes(data, data + size);
}

Bytes SqlStatement::blob(const char* name) const {
    auto value = optionalBlob(name);
    if (!value)
        missing(name);
    return std::move(*value);
}

std::optional<Uuid> SqlStatement::optionalUuid(const char* name) const {
    auto value = optionalText(name);
    if (!value)
        return std::nullopt;
    auto id = Uuid::parse(*value);
    // Malformed text throws rather than passing for an absent identifier.
    if (!id)
        wrongKind(name, "an identifier");
    return id;
}

Uuid SqlStatement::uuid(const char* name) const {
    auto value = optionalUuid(name);
    if (!value)
        missing(name);
    return *value;
}

std::optional<Date> SqlStatement::optionalDate(const char* name) const {
    auto seconds = optionalReal(name);
    if (!seconds)
        return std::nullopt;
    // Checked before the conversion, so an out-of-range number never reaches it.
    if (!isRepresentableSecondsSince1970(*seconds))
        wrongKind(name, "a date");
    return dateFromSecondsSince1970(*seconds);
}

Date SqlStatement::date(const char* name) const {
    auto value = optionalDate(name);
    if (!value)
        missing(name);
    return *value;
}

} // namespace tolvane
