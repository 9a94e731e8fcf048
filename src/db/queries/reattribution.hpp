// The statements that hand one file's evidence from one ticket to another: change events,
// write-ledger rows, the other proposals of the file, and the count of a ticket's agent changes
// of a file. Paths are compared with every backslash read as a slash, on both sides: a move
// recorded with a Windows path must still find the rows stored with slashes, and the reverse. The
// caller holds the main lock and owns the transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct FileRowsMove {
    std::string_view project_id;
    std::string_view from_task_id;
    std::string_view to_task_id;
    std::string_view path;
    std::optional<std::string_view> session_id;  // none: every session
    std::optional<std::string_view> blob_oid;    // none: every content version
};

// Change events of the source ticket whose path, or path before a rename, is the file: matched to
// the target ticket. The number of rows changed.
Result<std::int64_t> move_change_events(Connection& connection, const FileRowsMove& move);

// Write-ledger rows recorded under the source ticket for the file: recorded under the target and
// marked `bound_by_confirmation`. The number of rows changed.
Result<std::int64_t> move_write_ledger_rows(Connection& connection, const FileRowsMove& move);

// Dismisses, at `decided_at`, the still pending proposals of the file out of `from_task_id` to any
// ticket but `to_task_id` (both paths compared slash-normalised). The number of rows changed.
Result<std::int64_t> dismiss_other_moves_of_path(Connection& connection, std::string_view project_id,
                                                 std::string_view from_task_id, std::string_view to_task_id,
                                                 std::string_view path, std::string_view decided_at);

// The ticket's change events of the file (by path or by the path before a rename) whose
// provenance is agent, agent_shell or trailer.
Result<std::uint64_t> count_agent_changes(Connection& connection, std::string_view project_id,
                                          std::string_view task_id, std::string_view path);

}  // namespace kestrune::db::queries
