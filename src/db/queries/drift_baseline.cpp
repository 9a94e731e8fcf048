/*
 * Clears, fills and reads back a project's `drift_baseline` rows. Replacing a picture is one
 * delete followed by an insert per file; nothing here opens a transaction, so without the caller's
 * savepoint a failed insert would leave the old rows gone and the new set partial.
 */
#include "db/queries/drift_baseline.hpp"

#include "db/connection.hpp"
#include "db/rows/collect.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kDelete = "DELETE FROM drift_baseline WHERE project_id = ?1";
// The time is computed per statement, so rows of one picture can carry slightly different values.
constexpr std::string_view kInsert =
    "INSERT INTO drift_baseline\n"
    "                (project_id, relative_path, size, mtime_ms, content_hash, baselined_at)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))";
constexpr std::string_view kSelect =
    "SELECT relative_path, size, mtime_ms, content_hash\n"
    "           FROM drift_baseline WHERE project_id = ?1";

rows::StepOutcome<DriftBaselineRow, AppError> next_row(Statement& statement) {
    return rows::step_wrapped<DriftBaselineRow>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        // The hash is read as optional so that NULL stays distinct from text.
        DriftBaselineRow item{r.text(0), r.integer(1), r.integer(2), r.optional_text(3)};
        return r.finish(std::move(item));
    });
}

}  // namespace

Result<void> delete_drift_baseline(Connection& connection, const std::string& project_id) {
    // Deleting for a project without rows succeeds; the row count is dropped.
    auto deleted = connection.execute(kDelete, project_id);
    if (!deleted) return fail(deleted.error());
    return {};
}

Result<void> insert_drift_baseline_row(Connection& connection, const std::string& project_id,
                                       const DriftBaselineRow& row) {
    auto inserted = connection.execute(kInsert, project_id, row.relative_path, row.size, row.mtime_ms, row.content_hash);
    if (!inserted) return fail(inserted.error());
    return {};
}

Result<std::vector<DriftBaselineRow>> select_drift_baseline(Connection& connection, const std::string& project_id) {
    return rows::select_rows(connection, kSelect, next_row, project_id);
}

}  // namespace kestrune::db::queries
