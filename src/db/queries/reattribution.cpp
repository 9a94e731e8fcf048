/*
 * Hands a file's recorded evidence from one ticket to another with constant updates, and counts a
 * ticket's agent changes of a file. The two evidence updates share one parameter numbering, so
 * `run_move` can bind either from the same `FileRowsMove`. Zero changed rows is returned as a
 * plain count, not as an error.
 */
#include "db/queries/reattribution.hpp"

#include "db/connection.hpp"

namespace kestrune::db::queries {

namespace {

// `char(92)` is the backslash, so `src\a.cpp` and `src/a.cpp` compare as equal. A NULL `?4` or
// `?6` switches its filter off; a given value leaves out rows whose own column is NULL.
constexpr std::string_view kMoveChangeEvents =
    "UPDATE change_event SET matched_task_id = ?1\n"
    "          WHERE project_id = ?2 AND matched_task_id = ?3 AND (?4 IS NULL OR session_id = ?4)\n"
    "            AND (?6 IS NULL OR blob_oid = ?6)\n"
    "            AND (REPLACE(file_path, char(92), '/') = REPLACE(?5, char(92), '/')\n"
    "                 OR REPLACE(COALESCE(old_file_path, ''), char(92), '/') = REPLACE(?5, char(92), '/'))";

constexpr std::string_view kMoveWriteLedger =
    "UPDATE write_ledger SET task_id_at_call = ?1, bound_by_confirmation = 1\n"
    "          WHERE project_id = ?2 AND task_id_at_call = ?3 AND (?4 IS NULL OR session_id = ?4)\n"
    "            AND (?6 IS NULL OR blob_oid = ?6)\n"
    "            AND REPLACE(path, char(92), '/') = REPLACE(?5, char(92), '/')";

// `<> ?3` spares the proposal towards the chosen ticket, and the status test keeps earlier
// decisions and their `decided_at` untouched.
constexpr std::string_view kDismissOthers =
    "UPDATE pending_move SET status = 'dismissed', decided_at = ?5\n"
    "          WHERE project_id = ?1 AND from_task_id = ?2 AND to_task_id <> ?3 AND status = 'pending'\n"
    "            AND REPLACE(path, char(92), '/') = REPLACE(?4, char(92), '/')";

constexpr std::string_view kCountAgentChanges =
    "SELECT COUNT(*) FROM change_event WHERE project_id = ?1 AND matched_task_id = ?2 AND provenance_class IN (?4, "
    "?5, ?6)\n"
    "               AND (REPLACE(file_path, char(92), '/') = REPLACE(?3, char(92), '/')\n"
    "                    OR REPLACE(COALESCE(old_file_path, ''), char(92), '/') = REPLACE(?3, char(92), '/'))";

// The argument order is the numbering of both statements, `?1` the target ticket to `?6` the blob;
// renumbering one breaks the other.
Result<std::int64_t> run_move(Connection& connection, std::string_view sql, const FileRowsMove& move) {
    return connection.execute(sql, move.to_task_id, move.project_id, move.from_task_id, move.session_id, move.path,
                              move.blob_oid);
}

}  // namespace

Result<std::int64_t> move_change_events(Connection& connection, const FileRowsMove& move) {
    return run_move(connection, kMoveChangeEvents, move);
}

Result<std::int64_t> move_write_ledger_rows(Connection& connection, const FileRowsMove& move) {
    return run_move(connection, kMoveWriteLedger, move);
}

Result<std::int64_t> dismiss_other_moves_of_path(Connection& connection, std::string_view project_id,
                                                 std::string_view from_task_id, std::string_view to_task_id,
                                                 std::string_view path, std::string_view decided_at) {
    return connection.execute(kDismissOthers, project_id, from_task_id, to_task_id, path, decided_at);
}

Result<std::uint64_t> count_agent_changes(Connection& connection, std::string_view project_id,
                                          std::string_view task_id, std::string_view path) {
    auto value = connection.query_value(kCountAgentChanges, project_id, task_id, path, "agent", "agent_shell", "trailer");
    if (!value) return fail(value.error());
    // An absent value or one that is not an integer leaves a null pointer and counts as 0. Testing
    // for a positive number first keeps a negative one from becoming huge in the unsigned cast.
    const auto* count = *value ? std::get_if<std::int64_t>(&**value) : nullptr;
    return count && *count > 0 ? static_cast<std::uint64_t>(*count) : std::uint64_t{0};
}

}  // namespace kestrune::db::queries
