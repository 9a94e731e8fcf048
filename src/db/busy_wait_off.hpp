// A stretch of work on a connection that does not wait out another connection's lock.
//
// A connection waits in SQLite's busy handler, up to its busy timeout, when another connection
// holds the write lock (an outside writer, a sync engine's connection). On the main connection
// that wait happens under the main lock, so every request queued on it waits too. Work that can
// come back later (a background step, an exit that may skip a step) turns the wait off for its
// stretch: a write that meets the lock is answered SQLITE_BUSY at once (`is_busy_error`). The
// connection's own busy timeout is set back when the guard ends.
#pragma once

#include "db/connection.hpp"

namespace kestrune::db {

class BusyWaitOff {
public:
    explicit BusyWaitOff(Connection& connection);
    BusyWaitOff(const BusyWaitOff&) = delete;
    BusyWaitOff& operator=(const BusyWaitOff&) = delete;
    ~BusyWaitOff();

private:
    Connection& connection_;
    int busy_timeout_ms_;
};

}  // namespace kestrune::db
