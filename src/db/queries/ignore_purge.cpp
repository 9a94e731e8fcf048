/*
 * Tracks per project whether the purge has run and deletes rows by lists of paths. The marker
 * moves through a fixed sequence: arm_purge_marker creates or upgrades it and returns cutover and
 * done, the deletes run through delete_under_paths, and mark_purge_done closes it. Until that last
 * step a further arm call returns the same cutover with done still false, so an interrupted purge
 * can be repeated with the same bound.
 */
#include "db/queries/ignore_purge.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "db/connection.hpp"
#include "db/rows/collect.hpp"

namespace kestrune::db::queries {

namespace {
constexpr std::string_view kCreateMarkers =
    "CREATE TABLE IF NOT EXISTS ignore_purge_done (project_id TEXT PRIMARY KEY NOT NULL REFERENCES project(id) ON "
    "DELETE CASCADE, done_at TEXT NOT NULL, cutover TEXT, done INTEGER NOT NULL DEFAULT 1)";
constexpr std::string_view kMarkerColumns = "SELECT name FROM pragma_table_info('ignore_purge_done')";
constexpr std::string_view kAddCutover = "ALTER TABLE ignore_purge_done ADD COLUMN cutover TEXT";
constexpr std::string_view kAddDone = "ALTER TABLE ignore_purge_done ADD COLUMN done INTEGER NOT NULL DEFAULT 1";
// A row from a table without the cutover column has NULL there after the upgrade. Its old done_at
// becomes the cutover and done drops to 0, so the purge runs once more. Rows that already have a
// cutover are left alone, which makes repeated calls harmless to them.
constexpr std::string_view kRearm =
    "UPDATE ignore_purge_done SET cutover = done_at, done = 0 WHERE project_id = ?1 AND cutover IS NULL";
// An existing marker wins: if the first call stored cutover A, a later call with candidate B
// changes nothing and A is read back.
constexpr std::string_view kInsertMarker =
    "INSERT OR IGNORE INTO ignore_purge_done (project_id, done_at, cutover, done) "
    "VALUES (?1, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), ?2, 0)";
constexpr std::string_view kReadMarker = "SELECT cutover, done FROM ignore_purge_done WHERE project_id = ?1";
constexpr std::string_view kMarkDone =
    "UPDATE ignore_purge_done SET done = 1, done_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE project_id = ?1";

rows::StepOutcome<std::string, AppError> next_name(Statement& statement) {
    return rows::step_wrapped<std::string>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        return r.finish(r.text(0));
    });
}

rows::StepOutcome<PurgeMarker, AppError> next_marker(Statement& statement) {
    return rows::step_wrapped<PurgeMarker>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        // The cutover is read as required text. That holds because the re-arm step has replaced a
        // NULL before the marker is read.
        PurgeMarker marker{r.text(0), r.integer(1) != 0};
        return r.finish(std::move(marker));
    });
}

Result<void> run(Connection& connection, std::string_view sql) { return connection.execute_batch(sql); }

// The placeholder list varies with the number of paths, so the statement stays out of the cache.
Result<Statement> prepare_in_list(Connection& connection, std::string_view prefix, std::span<const std::string> fixed,
                                  std::span<const std::string> values) {
    std::vector<std::string> marks;
    marks.reserve(values.size());
    // Numbering continues after the fixed values: two fixed values and three paths give "(?3, ?4,
    // ?5)". The two bind loops below follow the same order, starting at 1.
    for (std::size_t i = 0; i < values.size(); ++i) marks.push_back(fmt::format("?{}", fixed.size() + i + 1));
    auto statement = connection.prepare_uncached(fmt::format("{} ({})", prefix, fmt::join(marks, ", ")));
    if (!statement) return fail(std::move(statement.error()));
    int index = 1;
    for (const auto& value : fixed) statement->bind(index++, value);
    for (const auto& value : values) statement->bind(index++, value);
    return statement;
}
}  // namespace

Result<PurgeMarker> arm_purge_marker(Connection& connection, const std::string& project_id,
                                     const std::string& cutover_candidate) {
    if (auto made = run(connection, kCreateMarkers); !made) return fail(std::move(made.error()));
    // Read after the CREATE, so the table exists and its real columns are listed. SQLite's ADD
    // COLUMN fails on a column that is already there, hence the check before each one.
    auto columns = rows::select_rows(connection, kMarkerColumns, next_name);
    if (!columns) return fail(std::move(columns.error()));
    auto has = [&](std::string_view name) { return std::find(columns->begin(), columns->end(), name) != columns->end(); };
    if (!has("cutover")) {
        if (auto added = run(connection, kAddCutover); !added) return fail(std::move(added.error()));
    }
    if (!has("done")) {
        if (auto added = run(connection, kAddDone); !added) return fail(std::move(added.error()));
    }
    // Re-arming has to follow the column upgrade, because its statement uses both added columns,
    // and has to precede the read, which returns the final state.
    if (auto rearmed = connection.execute(kRearm, project_id); !rearmed) return fail(std::move(rearmed.error()));
    if (auto inserted = connection.execute(kInsertMarker, project_id, cutover_candidate); !inserted) {
        return fail(std::move(inserted.error()));
    }
    auto marker = rows::select_first_row(connection, kReadMarker, next_marker, project_id);
    if (!marker) return fail(std::move(marker.error()));
    if (!*marker) return fail(AppError::internal("ignore purge marker missing after insert"));
    return std::move(**marker);
}

Result<void> mark_purge_done(Connection& connection, const std::string& project_id) {
    // Sets done and refreshes done_at but leaves cutover as it was, so a finished marker isn't
    // re-armed by the next call.
    auto done = connection.execute(kMarkDone, project_id);
    if (!done) return fail(std::move(done.error()));
    return {};
}

Result<std::int64_t> delete_under_paths(Connection& connection, std::string_view prefix,
                                        std::span<const std::string> fixed, std::span<const std::string> paths) {
    // An empty list deletes nothing and prepares no statement. Otherwise fixed must hold exactly
    // the values the prefix numbers: two for kDeleteChangeEventsUnderPaths (project id, cutover),
    // one for kDeleteSnapshotRowsUnderPaths. The number of paths isn't checked here, so splitting
    // a longer list is up to the caller.
    if (paths.empty()) return 0;
    auto statement = prepare_in_list(connection, prefix, fixed, paths);
    if (!statement) return fail(std::move(statement.error()));
    return statement->run();
}

}  // namespace kestrune::db::queries
