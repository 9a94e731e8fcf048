// The paths a shell command recorded in the write ledger deletes (`write_ledger_deletion`), as the
// recorder stores them and as crediting a stored deletion reads them back with their call.
//
// Constant SQL with bound values only; the caller holds the main database lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// Adds the paths (project-relative, as the command names them) to the ledger row; a path already
// listed is kept once.
Result<void> insert_ledger_deletions(Connection& connection, std::string_view ledger_row_id,
                                     const std::vector<std::string>& paths);

struct LedgerDeletion {
    std::string ledger_row_id;
    std::string session_id;
    std::string ts;    // the call's time, canonical
    std::string path;  // a path the command deletes
    bool operator==(const LedgerDeletion&) const = default;
};

// Every deleted path of the project's shell rows stamped from `from` to `to` (RFC 3339, both
// inclusive; a bound that does not parse fails before any database work), by call time, then
// call, then path.
Result<std::vector<LedgerDeletion>> ledger_deletions_between(Connection& connection, std::string_view project_id,
                                                             std::string_view from, std::string_view to);
// Its statement (?1 project, ?2 and ?3 canonical bounds), for the tests that hold it to its index.
extern const std::string_view kLedgerDeletionsBetween;

}  // namespace kestrune::db::queries
