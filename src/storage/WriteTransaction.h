#pragma once

#include <string_view>

#include "storage/ReadTransaction.h"

namespace tolvane {

// The open transaction of one write on the single writer connection. Only Database::write
// makes one, so operations that must run inside their caller's write (and commit or roll
// back with it) take a WriteTransaction& and cannot open a transaction of their own.
class WriteTransaction final : public ReadTransaction {
public:
    // Runs one statement that returns no rows; returns the number of rows it changed.
    // The arguments are borrowed, not copied: the statement finishes before this returns.
    template <class... Args> int execute(std::string_view sql, const Args&... args) {
        SqlStatement statement(connection_, sql, SqlStatement::Binding::borrow);
        statement.bindAll(args...);
        return statement.run();
    }

private:
    explicit WriteTransaction(SQLite::Database& connection) : ReadTransaction(connection) {}
    ~WriteTransaction() = default;

    friend class Database;
};

} // namespace tolvane
