// Whether an agent session wrote a file for a receipt's ticket: the checks the justify route runs
// before it lets a session move a file to another ticket. Both compare paths with backslashes read
// as slashes and count a rename for its old path as well as its new one; write-ledger rows bound by
// a confirmed move are not the ticket's. Run on the caller's connection under the main lock.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}
namespace kestrune::db::queries {
struct TicketReceipt;
}

namespace kestrune::services::policy {

// The ticket's change events of the session on the path plus its unbound write-ledger rows of the
// session on the path.
Result<std::int64_t> count_session_rows_of_path(db::Connection& connection, const db::queries::TicketReceipt& receipt,
                                                std::string_view path, std::string_view session_id);

// True when the session has a change event or an unbound write-ledger row of the ticket on the
// path, and also when it declared any work intent for the ticket (whatever the path).
Result<bool> session_touched_path(db::Connection& connection, const db::queries::TicketReceipt& receipt,
                                  std::string_view path, std::string_view session_id);

}  // namespace kestrune::services::policy
