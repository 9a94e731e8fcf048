// The redacted text of the shell commands recorded in the write ledger (`write_ledger_command`),
// as the recorder stores it beside each command's row and as the activity view reads it back.
//
// Constant SQL with bound values only; the caller holds the main database lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// `command` is already redacted and cut (`cut` says so); a row that has one keeps it. `git_reading`:
// what git runs of it (its aliases expanded), when that differs, redacted and cut alike.
Result<void> insert_ledger_command(Connection& connection, std::string_view ledger_row_id, std::string_view command,
                                   bool cut, const std::optional<std::string>& git_reading = std::nullopt);

struct LedgerCommand {
    std::string ledger_row_id;
    std::string command;
    bool cut = false;
    bool operator==(const LedgerCommand&) const = default;
};

// The commands of the session's newest `limit` shell rows that have one, newest first: every row
// of `session_write_ledger`'s answer of the same limit that has a command is among them.
Result<std::vector<LedgerCommand>> session_ledger_commands(Connection& connection, std::string_view project_id,
                                                           std::string_view session_id, std::int64_t limit);

// The command text kept beside one shell row as git runs it (its aliases expanded); none when the
// row has none.
Result<std::optional<std::string>> ledger_command_text(Connection& connection, std::string_view ledger_row_id);

// The same with whether the recorder cut the command: what ran past the cut is unknown.
struct LedgerCommandReading {
    std::string text;
    bool cut = false;
};
Result<std::optional<LedgerCommandReading>> ledger_command_reading(Connection& connection,
                                                                   std::string_view ledger_row_id);

}  // namespace kestrune::db::queries
