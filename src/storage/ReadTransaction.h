#pragma once

#include <string_view>

#include "storage/SqlStatement.h"

namespace tolvane {

class Database;

// Statements inside one open transaction on one connection; every statement of it sees the
// same committed state. Only Database makes one, for the length of one read() or write(),
// so an operation that takes a ReadTransaction& runs inside its caller's transaction.
// A WriteTransaction is also a ReadTransaction: helpers that only look things up (a sync
// record's state, an item's time) take this type and serve reads and writes alike.
class ReadTransaction {
public:
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

    // Prepares `sql`, binds `args` to its `?` in order, and returns it ready to step with next().
    template <class... Args> SqlStatement query(std::string_view sql, const Args&... args) {
        SqlStatement statement(connection_, sql, SqlStatement::Binding::copy);
        statement.bindAll(args...);
        return statement;
    }

protected:
    explicit ReadTransaction(SQLite::Database& connection) : connection_(connection) {}
    ~ReadTransaction() = default;

    SQLite::Database& connection_;

private:
    friend class Database;
};

} // namespace tolvane
