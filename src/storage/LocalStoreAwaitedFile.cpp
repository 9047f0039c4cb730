// The database file that another program held at the start, taken up by the first write that
// finds it free.
#include <sqlite3.h>

#include "storage/Migrator.h"
#include "storage/StoreCore.h"

namespace tolvane {

void StoreCore::adoptAwaitedFile() {
    // One attempt at a time; a write that comes meanwhile is told the file is still held
    // rather than waiting behind the attempt.
    std::unique_lock lock(adopting_, std::try_to_lock);
    if (!lock.owns_lock())
        throw DatabaseError(DatabaseError::Kind::busy, SQLITE_BUSY);
    if (!awaiting_.load())
        return;
    std::unique_ptr<Database> file;
    try {
        file = Database::openFile(awaitedFile_);
        Migrator::migrate(*file);
    } catch (const DatabaseError&) {
        throw;
    } catch (const std::exception& error) {
        // Whatever keeps the file away now, the writer holds what it could not write and
        // tries again, as while the file was held.
        logger().error(std::string("The database file could not be taken up yet: ") + error.what());
        throw DatabaseError(DatabaseError::Kind::busy, SQLITE_BUSY);
    }
    adopted_ = std::move(file);
    current_.store(adopted_.get());
    awaiting_.store(false);
    logger().info("The database file is free again and now keeps History; rows held meanwhile go into it.");
}

} // namespace tolvane
