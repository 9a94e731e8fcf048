/*
 * Sets a connection's busy timeout to zero and puts the earlier value back on destruction.
 */
#include "db/busy_wait_off.hpp"

#include <cstdint>
#include <variant>

#include <sqlite3.h>

namespace kestrune::db {

namespace {

int busy_timeout_of(Connection& connection) {
    auto waited = connection.query_value("PRAGMA busy_timeout");
    if (!waited || !*waited || !std::holds_alternative<std::int64_t>(**waited)) return 0;
    return static_cast<int>(std::get<std::int64_t>(**waited));
}

}  // namespace

// The old timeout is read in the initialiser list, before the body zeroes it. A nested guard reads
// and restores 0; the outer one restores the real value.
BusyWaitOff::BusyWaitOff(Connection& connection) : connection_(connection), busy_timeout_ms_(busy_timeout_of(connection)) {
    (void)sqlite3_busy_timeout(connection_.raw(), 0);
}

BusyWaitOff::~BusyWaitOff() { (void)sqlite3_busy_timeout(connection_.raw(), busy_timeout_ms_); }

}  // namespace kestrune::db
