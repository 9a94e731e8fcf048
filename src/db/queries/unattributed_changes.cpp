#include "db/queries/unattributed_changes.hpp"

#include "db/connection.hpp"
#include "db/rows/collect.hpp"
#include "db/stored_values.hpp"

namespace kestrune::db::queries {

namespace {

// The class is written out, not bound: the planner only takes a partial index whose condition the
// statement itself states.
constexpr std::string_view kUnattributedSince =
    "SELECT id, source, timestamp FROM change_event WHERE project_id = ?1 AND file_path = ?2 AND blob_oid = ?3 "
    "AND provenance_class = 'human_unknown' AND timestamp >= ?4 ORDER BY timestamp DESC LIMIT ?5";

rows::StepOutcome<UnattributedChange, AppError> next_unattributed(Statement& statement) {
    return rows::step_wrapped<UnattributedChange>(statement, [](const Statement& row) {
        rows::RowReader read(row);
        UnattributedChange change{read.text(0), read.text(1), read.text(2)};
        return read.finish(std::move(change));
    });
}

}  // namespace

Result<std::vector<UnattributedChange>> unattributed_changes_since(Connection& connection, std::string_view project_id,
                                                                   std::string_view file_path,
                                                                   std::string_view blob_oid, std::string_view since,
                                                                   std::int64_t limit) {
    auto bound = canonical_timestamp("since", since);
    if (!bound) return fail(bound.error());
    return rows::select_rows(connection, kUnattributedSince, next_unattributed, project_id, file_path, blob_oid, *bound,
                             limit);
}

}  // namespace kestrune::db::queries
