// Who wrote a file for a ticket: the reads the agent-justification checks run on the ticket's
// change events, write-ledger rows and work intents. Paths are compared with backslashes read as
// slashes, a rename counts for its old path as well as its new one, and write-ledger rows bound by
// a confirmed move are not the ticket's.
//
// The caller holds the main connection under the labelled lock; nothing here locks. Database
// failures are AppError Database.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct TicketPathKey {
    std::string_view project_id;
    std::string_view task_id;
    std::string_view path;  // with forward slashes
};

// The ticket's change events of the session on the path plus its unbound write-ledger rows of the
// session on the path.
Result<std::int64_t> count_session_rows_of_path(Connection& connection, const TicketPathKey& key,
                                                std::string_view session_id);

// The session has a change event or an unbound write-ledger row of the ticket on the path, or
// declared a work intent for the ticket (whatever the path).
Result<bool> session_touched_path(Connection& connection, const TicketPathKey& key, std::string_view session_id);

// A write of the file between `from` and `to` (inclusive, compared as Julian days): an unbound
// write-ledger file row or an agent / agent-shell change event with a session, that belongs to the
// ticket or to a session of the ticket (a session with a change event or unbound write-ledger row
// of the ticket on the file, or with a work intent for the ticket).
Result<bool> ticket_wrote_path(Connection& connection, const TicketPathKey& key, std::string_view from,
                               std::string_view to);

}  // namespace kestrune::db::queries
