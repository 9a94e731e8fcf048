// A connection of its own to the main database file, for short reads that must not queue behind
// the writers' lock: in WAL mode a reader sees the last committed state while a writer's
// transaction (and its sync to disk) goes on. It refuses every write (query_only).
//
// Reads take the reader's own mutex, so keep them to a few indexed lookups; whatever is read may
// be changed by a writer the moment the read ends, exactly as after any release of the lock.
// Any thread may call.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "core/app_error.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"

namespace kestrune::db {

class SideReader {
public:
    // A reader of the file behind `db`'s connection (taking the lock once to learn its name); none
    // for an in-memory database, a poisoned lock, or a file that cannot be opened (logged at WARN).
    static std::shared_ptr<SideReader> beside(DbMutex& db);

    explicit SideReader(Connection connection) : connection_(std::move(connection)) {}

    template <typename Read>
    auto read(Read&& read) -> decltype(read(std::declval<Connection&>())) {
        std::lock_guard lock(mutex_);
        return read(connection_);
    }

private:
    std::mutex mutex_;
    Connection connection_;
};

// `read` (taking a Connection&, returning a Result) beside the lock when there is a reader, else
// under the lock as `holder`. A poisoned lock answers its error, as every read under it does.
template <typename Read>
auto read_beside(DbMutex& db, SideReader* reader, const char* holder, Read&& read)
    -> decltype(read(std::declval<Connection&>())) {
    if (reader != nullptr && !db.is_poisoned()) return reader->read(read);
    auto connection = lock_db(db, holder);
    if (!connection) return std::unexpected(std::move(connection.error()));
    return read(**connection);
}

}  // namespace kestrune::db
