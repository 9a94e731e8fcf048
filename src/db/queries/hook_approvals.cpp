/*
 * Reads a project's approved hashes as a set for membership tests, and adds new ones without
 * touching those already stored.
 */
#include "db/queries/hook_approvals.hpp"

#include "db/connection.hpp"
#include "db/rows/collect.hpp"
#include "db/rows/row_steps.hpp"

namespace kestrune::db::queries {

namespace {
constexpr std::string_view kApproved = "SELECT command_hash FROM hook_command_approval WHERE project_id = ?1";
// A repeated hash, whether stored earlier or listed twice in one call, is skipped and is not an
// error.
constexpr std::string_view kApprove =
    "INSERT INTO hook_command_approval (project_id, command_hash) VALUES (?1, ?2) ON CONFLICT DO NOTHING";
}  // namespace

Result<std::set<std::string>> approved_command_hashes(Connection& connection, const std::string& project_id) {
    auto rows = rows::select_rows(connection, kApproved, rows::next_text_row_wrapped, project_id);
    if (!rows) return fail(std::move(rows.error()));
    return std::set<std::string>(std::make_move_iterator(rows->begin()), std::make_move_iterator(rows->end()));
}

Result<void> approve_command_hashes(Connection& connection, const std::string& project_id,
                                    const std::vector<std::string>& hashes) {
    // Each hash is its own statement, so the first failure stops the loop with the earlier hashes
    // already written, unless the caller's transaction undoes them.
    for (const auto& hash : hashes) {
        auto stored = connection.execute(kApprove, project_id, hash);
        if (!stored) return fail(std::move(stored.error()));
    }
    return {};
}

}  // namespace kestrune::db::queries
