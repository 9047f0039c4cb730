#include "storage/Database.h"

#include <algorithm>
#include <stdexcept>

#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>
#include <unistd.h>

#include "base/Error.h"
#include "base/Log.h"
#include "base/PrivateFile.h"
#include "storage/DatabaseError.h"
#include "storage/StoreWorkers.h"

namespace tolvane {

namespace {

// The databases whose read or write is running on this thread, innermost last.
thread_local std::vector<const Database*> activeOnThisThread;

class NestingGuard {
public:
    explicit NestingGuard(const Database* database) : database_(database) {
        if (std::find(activeOnThisThread.begin(), activeOnThisThread.end(), database) !=
            activeOnThisThread.end())
            throw std::logic_error(
                "A database read or write was started inside another one on the same thread; "
                "pass the open transaction to the inner operation instead.");
        activeOnThisThread.push_back(database);
    }
    ~NestingGuard() {
        auto it = std::find(activeOnThisThread.begin(), activeOnThisThread.end(), database_);
        if (it != activeOnThisThread.end())
            activeOnThisThread.erase(it);
    }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    const Database* database_;
};

const Logger& logger() {
    static const Logger instance("local-store");
    return instance;
}

DatabaseError::Kind kindOf(int primaryCode) {
    switch (primaryCode) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return DatabaseError::Kind::damaged;
    case SQLITE_FULL:
        return DatabaseError::Kind::full;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return DatabaseError::Kind::busy;
    default:
        return DatabaseError::Kind::failed;
    }
}

} // namespace

DatabaseError Database::noteFailure(const SQLite::Exception& error) {
    const int extended = error.getExtendedErrorCode();
    const auto kind = kindOf(extended & 0xff);
    if (kind == DatabaseError::Kind::damaged) {
        // One line for the session, however many statements meet the damage afterwards.
        int none = 0;
        firstDamageCode_.compare_exchange_strong(none, extended);
        if (!damaged_.exchange(true))
            logger().error("The database file is damaged; writes are stopped for this session (SQLite " +
                           std::to_string(extended) + ": " + error.what() + ").");
    } else {
        logger().error("A database statement failed (SQLite " + std::to_string(extended) + ": " +
                       error.what() + ").");
    }
    return DatabaseError(kind, extended);
}

std::optional<DatabaseError> Database::damageNotice() const {
    if (!damaged_.load())
        return std::nullopt;
    const int code = firstDamageCode_.load();
    return DatabaseError(DatabaseError::Kind::damaged, code != 0 ? code : SQLITE_CORRUPT);
}

Database::Database(std::filesystem::path path, Configuration configuration)
    : path_(std::move(path)), configuration_(configuration) {}

Database::~Database() {
    // SQLite merges the log when the last connection to the file closes, but a reader still
    // lent out (or another process's connection) keeps it from being the last: merged here,
    // and the readers closed before the writer.
    mergeLogIntoFile();
    std::lock_guard lock(poolMutex_);
    idleReaders_.clear();
}

void Database::mergeLogIntoFile() {
    if (isInMemory() || damaged_.load())
        return;
    std::lock_guard lock(writerMutex_);
    if (!writer_)
        return;
    // A log another program's lock keeps from merging now is merged by SQLite later.
    writerWait_ = configuration_.heldBusyTimeout;
    int logPages = -1;
    int mergedPages = -1;
    const int code = sqlite3_wal_checkpoint_v2(writer_->getHandle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE,
                                               &logPages, &mergedPages);
    if (code != SQLITE_OK)
        logger().error("The write-ahead log could not be merged into the database file (SQLite " +
                       std::to_string(code) + ": " + sqlite3_errmsg(writer_->getHandle()) + ").");
}

std::unique_ptr<Database> Database::openFile(const std::filesystem::path& file, Configuration configuration) {
    if (file.empty())
        throw Error("The database needs a file path.");
    configuration.readerCount = std::max<std::size_t>(configuration.readerCount, 1);
    try {
        return openFileChecked(file, configuration);
    } catch (const SQLite::Exception& error) {
        logger().error("The database file could not be opened (SQLite " +
                       std::to_string(error.getExtendedErrorCode()) + ": " + error.what() + ").");
        throw DatabaseError(kindOf(error.getErrorCode() & 0xff), error.getExtendedErrorCode());
    }
}

std::unique_ptr<Database> Database::openFileChecked(const std::filesystem::path& file,
                                                    Configuration configuration) {
    std::unique_ptr<Database> database(new Database(file, configuration));
    // SQLite quietly opens a file it cannot write read-only, and a folder it cannot write
    // leaves it no room for its log; either way every save would fail later. Refused here,
    // before the first read can leave behind a shared-memory file with the wrong owner or mode.
    const auto folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    if (::access(folder.c_str(), W_OK) != 0)
        throw Error("The folder “" + folder.string() + "” cannot be written.");
    // SQLite would create the file with the umask's mode, and its log and shared-memory files
    // take the mode of the database: made private here, all three are private from the start.
    if (const auto problem = privatefile::ensureExists(file))
        throw Error("The database file “" + file.string() + "” cannot be written (" + *problem + ").");
    // Opening runs on the event loop at the start: a file another program holds is told at
    // once, not after the full wait.
    auto writer =
        std::make_unique<SQLite::Database>(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                           static_cast<int>(configuration.heldBusyTimeout.count()));
    if (sqlite3_db_readonly(writer->getHandle(), "main") != 0)
        throw Error("The database file “" + file.string() + "” cannot be written.");
    // WAL lets readers run beside the writer; the mode is stored in the file, so the
    // readers opened later inherit it.
    const std::string mode = writer->execAndGet("PRAGMA journal_mode = WAL").getString();
    if (mode != "wal")
        throw Error("The database could not switch to write-ahead logging (mode " + mode + ").");
    writer->exec("PRAGMA synchronous = NORMAL");
    database->writerWait_ = configuration.heldBusyTimeout;
    sqlite3_busy_handler(writer->getHandle(), &Database::waitForOtherProgram, database.get());
    database->writer_ = std::move(writer);
    return database;
}

std::unique_ptr<Database> Database::openInMemory() {
    std::unique_ptr<Database> database(new Database({}, Configuration{}));
    database->writer_ =
        std::make_unique<SQLite::Database>(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    return database;
}

int Database::waitForOtherProgram(void* context, int attempts) {
    auto* database = static_cast<Database*>(context);
    // Known at the first wait, not only once it has run out: the writes behind this one (the
    // event loop's above all) need not wait the full time too.
    database->heldElsewhere_.store(true);
    constexpr int sliceMilliseconds = 5;
    if (std::chrono::milliseconds(std::int64_t{attempts} * sliceMilliseconds) >= database->writerWait_)
        return 0;
    sqlite3_sleep(sliceMilliseconds);
    return 1;
}

void Database::runWrite(const std::function<void(WriteTransaction&)>& body) {
    NestingGuard guard(this);
    if (damaged_.load())
        throw DatabaseError(DatabaseError::Kind::damaged, SQLITE_CORRUPT);
    // The event loop never waits out another program's write, neither in SQLite nor behind a
    // worker that waits in SQLite: the caller holds what it could not write and tries again
    // later, while the window goes on answering.
    const bool eventLoop = onEventLoopThread();
    std::unique_lock lock(writerMutex_, std::defer_lock);
    if (eventLoop && heldElsewhere_.load()) {
        if (!lock.try_lock_for(configuration_.heldBusyTimeout))
            throw DatabaseError(DatabaseError::Kind::busy, SQLITE_BUSY);
    } else {
        lock.lock();
    }
    writerWait_ = eventLoop || heldElsewhere_.load() ? configuration_.heldBusyTimeout : configuration_.busyTimeout;
    try {
        // IMMEDIATE takes the write lock up front, so a write never fails half-way because
        // another connection wrote first.
        SQLite::Transaction transaction(*writer_, SQLite::TransactionBehavior::IMMEDIATE);
        WriteTransaction open(*writer_);
        body(open);
        // Damage met by a reader that skipped past it still keeps this write off the file.
        if (damaged_.load())
            throw DatabaseError(DatabaseError::Kind::damaged, SQLITE_CORRUPT);
        transaction.commit();
    } catch (const SQLite::Exception& error) {
        throw noteFailure(error);
    }
    heldElsewhere_.store(false);
}

void Database::runRead(const std::function<void(ReadTransaction&)>& body) {
    NestingGuard guard(this);
    try {
        runReadTransaction(body);
    } catch (const SQLite::Exception& error) {
        throw noteFailure(error);
    }
}

void Database::runReadTransaction(const std::function<void(ReadTransaction&)>& body) {
    if (isInMemory()) {
        std::lock_guard lock(writerMutex_);
        SQLite::Transaction transaction(*writer_, SQLite::TransactionBehavior::DEFERRED);
        ReadTransaction open(*writer_);
        body(open);
        if (!damaged_.load())
            transaction.commit();
        return;
    }

    struct Lease {
        Database& database;
        std::unique_ptr<SQLite::Database> connection;
        ~Lease() { database.releaseReader(std::move(connection)); }
    } lease{*this, acquireReader()};
    // One transaction, so every statement of the read sees the same committed state.
    SQLite::Transaction transaction(*lease.connection, SQLite::TransactionBehavior::DEFERRED);
    ReadTransaction open(*lease.connection);
    body(open);
    // Once SQLite has reported damage its COMMIT answers with the same error; a read has
    // nothing to keep, so the transaction is rolled back instead.
    if (!damaged_.load())
        transaction.commit();
}

std::unique_ptr<SQLite::Database> Database::openReader() {
    auto reader = std::make_unique<SQLite::Database>(path_.string(), SQLite::OPEN_READWRITE,
                                                     static_cast<int>(configuration_.busyTimeout.count()));
    // A statement that tries to write through a reader fails instead of writing outside the
    // single writer's order.
    reader->exec("PRAGMA query_only = ON");
    return reader;
}

std::unique_ptr<SQLite::Database> Database::acquireReader() {
    std::unique_lock lock(poolMutex_);
    readerReturned_.wait(lock,
                         [&] { return !idleReaders_.empty() || openReaders_ < configuration_.readerCount; });
    if (!idleReaders_.empty()) {
        auto reader = std::move(idleReaders_.back());
        idleReaders_.pop_back();
        return reader;
    }
    ++openReaders_;
    lock.unlock();
    try {
        return openReader();
    } catch (...) {
        lock.lock();
        --openReaders_;
        readerReturned_.notify_one();
        throw;
    }
}

void Database::releaseReader(std::unique_ptr<SQLite::Database> reader) {
    {
        std::lock_guard lock(poolMutex_);
        if (reader) {
            idleReaders_.push_back(std::move(reader));
        } else {
            --openReaders_;
        }
    }
    readerReturned_.notify_one();
}

} // namespace tolvane
