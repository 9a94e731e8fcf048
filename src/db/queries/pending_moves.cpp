#include "db/queries/pending_moves.hpp"

#include "db/connection.hpp"
#include "db/row_id.hpp"
#include "util/time.hpp"

namespace kestrune::db::queries {

std::string_view pending_move_source_text(PendingMoveSource source) {
    switch (source) {
        case PendingMoveSource::AgentJustify: return "agent_justify";
        case PendingMoveSource::SameBlob: return "same_blob";
        case PendingMoveSource::User: return "user";
    }
    return "user";
}

Result<std::optional<std::string>> insert_pending_move(Connection& connection, const NewPendingMove& move) {
    auto id = new_row_id(connection);
    if (!id) return fail(id.error());
    auto changed = connection.execute(
        "INSERT OR IGNORE INTO pending_move\n"
        "           (id, project_id, receipt_id, path, from_task_id, to_task_id, blob_oid, session_id, source, status, "
        "created_at)\n"
        "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'pending', ?10)",
        *id, move.project_id, move.receipt_id, move.path, move.from_task_id, move.to_task_id, move.blob_oid,
        move.session_id, pending_move_source_text(move.source), util::time::now_rfc3339_millis());
    if (!changed) return fail(changed.error());
    if (*changed == 0) return std::optional<std::string>{};
    return std::optional<std::string>{std::move(*id)};
}

Result<std::vector<std::string>> pending_move_times(Connection& connection, std::string_view project_id,
                                                    PendingMoveSource source) {
    auto statement = connection.prepare("SELECT created_at FROM pending_move WHERE project_id = ?1 AND source = ?2");
    if (!statement) return fail(statement.error());
    statement->bind_all(project_id, pending_move_source_text(source));
    std::vector<std::string> times;
    while (true) {
        auto row = statement->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        times.push_back(statement->column_text(0));
    }
    return times;
}

}  // namespace kestrune::db::queries
