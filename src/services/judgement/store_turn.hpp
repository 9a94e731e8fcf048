// One store of the judgement drain under the main lock: its writes in one transaction, begun with
// the write lock taken up front and the connection's busy wait off (db/busy_wait_off.hpp).
//
// A store that meets another connection's write lock (an outside writer, a sync engine's
// connection) gives the main lock back at once, before it wrote anything, instead of waiting out
// the busy timeout under it with every request queued behind it and then failing; the same store
// is tried again after a pause off the lock (db/busy_retry.hpp) until it passes or the program
// exits. What it stores (the judge's answer, paid for and held only in memory) stays the caller's
// until then; an exit meanwhile leaves the check pending, wholly unwritten, for the next drain.
#pragma once

#include <functional>
#include <stop_token>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
}  // namespace kestrune::db

namespace kestrune::services::judgement {

// `label` names the hold (static text). `work` runs once a try, inside the transaction, and sets
// again whatever it hands back through its captures; its error undoes the try's writes.
Result<void> store_turn(db::DbMutex& db, const char* label, std::stop_token stop,
                        const std::function<Result<void>(db::Connection&)>& work);

}  // namespace kestrune::services::judgement
