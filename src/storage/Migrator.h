#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class Database;

// One named step of the schema. Its statements run in one write with the record of its
// identifier, so a migration is either applied and recorded or not at all.
struct Migration {
    std::string_view identifier;
    std::vector<std::string_view> statements;
};

// Brings a database forward to the current schema. The file only ever grows forward: each
// launch applies, in order, the migrations it has not recorded yet. Identifiers recorded by
// a newer version of the program are left alone, and the database opens as it is.
class Migrator {
public:
    static constexpr std::string_view bookkeepingTable = "schema_migrations";

    // The thirteen migrations, in the order they are applied.
    static const std::vector<Migration>& migrations();

    // Applies the missing migrations among the first `count` (all by default: tests build
    // older databases by stopping early), each in its own write. A failure is thrown and
    // leaves the earlier migrations applied.
    static void migrate(Database& database, std::size_t count = std::numeric_limits<std::size_t>::max());

    // The recorded identifiers, in the order they were applied.
    static std::vector<std::string> appliedIdentifiers(Database& database);
};

} // namespace tolvane
