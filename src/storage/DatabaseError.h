#pragma once

#include <boost/describe/enum.hpp>

#include "base/Error.h"

namespace tolvane {

// A failure of the database file itself, told in the store's own words. SQLite's sentence
// goes to the log only: it means nothing to the user and may quote the statement.
class DatabaseError : public Error {
public:
    enum class Kind {
        damaged, // SQLite found the file corrupt or not a database; writes stop for the session
        full,    // the disk or the file's quota is full
        busy,    // another connection held the file past the wait
        failed,  // any other answer of SQLite (a constraint, an I/O error, a misuse)
    };
    BOOST_DESCRIBE_NESTED_ENUM(Kind, damaged, full, busy, failed)

    DatabaseError(Kind kind, int sqliteCode);

    Kind kind() const { return kind_; }
    // SQLite's extended result code, for the log and for callers that tell constraints apart.
    int sqliteCode() const { return sqliteCode_; }

private:
    Kind kind_;
    int sqliteCode_;
};

} // namespace tolvane
