#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>

#include "storage/DatabaseError.h"
#include "storage/ReadTransaction.h"
#include "storage/WriteTransaction.h"

namespace tolvane {

// The store's connections: over a file, one writer and a small pool of readers in
// write-ahead-log mode, so reads run beside each other and beside the write, each seeing
// the last committed state; in memory, one connection that runs everything in turn.
//
// read() and write() run a function inside one transaction and return its result. A write
// is BEGIN IMMEDIATE on the writer, committed when the function returns and rolled back
// when it throws (the error goes on to the caller). Neither may be started again on the
// same thread while one is running: that would deadlock on the single connection, or read
// past the open write, so it throws std::logic_error instead; inner operations take the
// open transaction as a parameter.
//
// Every SQLite failure reaches the caller as a DatabaseError, SQLite's own text going to the
// log. A file that SQLite finds damaged (corrupt, or not a database) at any statement takes
// no more writes for the life of this object, so nothing is written over what may still be
// saved from it; reads go on where they can.
class Database {
public:
    struct Configuration {
        std::size_t readerCount = 4;
        // Long enough that another process's checkpoint or write never fails a call here.
        std::chrono::milliseconds busyTimeout{5000};
        // How long a write waits while the file is known to be held by another program, and
        // how long any wait on the event loop may last: a longer one would freeze the window.
        std::chrono::milliseconds heldBusyTimeout{100};
    };

    // Opens `file`, creating it when missing (its folder must exist), in WAL mode with
    // synchronous=NORMAL. Throws DatabaseError or Error.
    static std::unique_ptr<Database> openFile(const std::filesystem::path& file, Configuration configuration);
    static std::unique_ptr<Database> openFile(const std::filesystem::path& file) {
        return openFile(file, Configuration{});
    }
    static std::unique_ptr<Database> openInMemory();

    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    bool isInMemory() const { return path_.empty(); }
    // True once SQLite has reported the file damaged; every write since has been refused.
    bool isDamaged() const { return damaged_.load(); }
    // The notice for the user once SQLite has reported the file damaged: the store's own
    // error, with the extended code SQLite first gave. Stays set for the life of this object,
    // so the interface can show it whenever it looks, not only to the caller that met it.
    std::optional<DatabaseError> damageNotice() const;
    // The store's error for SQLite's failure, logged, with writes stopped when it tells of
    // damage; for readers that catch a failure inside their transaction to skip past it.
    DatabaseError noteFailure(const SQLite::Exception& error);
    // Empty for an in-memory database.
    const std::filesystem::path& path() const { return path_; }

    // Moves every committed page from the write-ahead log into the database file and empties
    // the log, so a copy of the file alone holds everything saved so far. Done at quit and at
    // close; a reader still inside its transaction only makes it merge less (nothing fails).
    // Never throws: the log is SQLite's own to merge later.
    void mergeLogIntoFile();

    template <class F> auto read(F&& body) -> std::invoke_result_t<F&, ReadTransaction&> {
        using Result = std::invoke_result_t<F&, ReadTransaction&>;
        return run<Result>(body, [this](auto&& f) { runRead(f); });
    }

    template <class F> auto write(F&& body) -> std::invoke_result_t<F&, WriteTransaction&> {
        using Result = std::invoke_result_t<F&, WriteTransaction&>;
        return run<Result>(body, [this](auto&& f) { runWrite(f); });
    }

private:
    explicit Database(std::filesystem::path path, Configuration configuration);
    static std::unique_ptr<Database> openFileChecked(const std::filesystem::path& file,
                                                     Configuration configuration);

    template <class Result, class F, class Runner> static Result run(F& body, Runner runner) {
        static_assert(!std::is_reference_v<Result>, "return a value from a database read or write");
        if constexpr (std::is_void_v<Result>) {
            runner([&](auto& transaction) { body(transaction); });
        } else {
            std::optional<Result> result;
            runner([&](auto& transaction) { result.emplace(body(transaction)); });
            return std::move(*result);
        }
    }

    void runRead(const std::function<void(ReadTransaction&)>& body);
    void runReadTransaction(const std::function<void(ReadTransaction&)>& body);
    void runWrite(const std::function<void(WriteTransaction&)>& body);

    std::unique_ptr<SQLite::Database> openReader();
    std::unique_ptr<SQLite::Database> acquireReader();
    void releaseReader(std::unique_ptr<SQLite::Database> reader);

    std::filesystem::path path_;
    Configuration configuration_;
    std::atomic<bool> damaged_{false};
    std::atomic<int> firstDamageCode_{0};
    // SQLite's busy handler of the writer: waits in short slices up to writerWait_.
    static int waitForOtherProgram(void* database, int attempts);

    // A write met another program's lock on the file: until a write gets through again,
    // writes wait only briefly, so that no thread waits the full time at every write of a file
    // that stays held, and the event loop does not queue behind a worker that waits.
    std::atomic<bool> heldElsewhere_{false};
    // How long the running write may wait for another program; guarded by writerMutex_.
    std::chrono::milliseconds writerWait_{0};

    // The writer, or the only connection in memory.
    std::timed_mutex writerMutex_;
    std::unique_ptr<SQLite::Database> writer_;

    std::mutex poolMutex_;
    std::condition_variable readerReturned_;
    std::vector<std::unique_ptr<SQLite::Database>> idleReaders_;
    std::size_t openReaders_ = 0;
};

} // namespace tolvane
