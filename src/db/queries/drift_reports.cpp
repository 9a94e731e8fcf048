/*
 * Stores drift reports, trims old ones, lists them for display and marks them acknowledged; it
 * also reads a project's drift threshold. Inserting does not prune, so the caller runs
 * `prune_drift_reports` as its own step. Full scans are read in two stages:
 * `list_full_scan_reports` returns light references without the entries, then
 * `load_report_entry_texts` fetches the entries for chosen ids. The two belong under one hold of
 * the database, because a report deleted in between makes the second stage fail.
 */
#include "db/queries/drift_reports.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/rows/collect.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kInsertDriftReport =
    "INSERT INTO drift_report\n"
    "            (id, project_id, generated_at, trigger_kind, entries, diagnostics, coverage, source)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
// A report goes only if it is in neither keep list. With limits 2 and 1 and reports, newest first,
// P5, P4, F3, F2, P1 (F for full scans), the first list keeps P5 and P4, the second F3, and F2 and
// P1 are deleted. Both subqueries filter by project, or other projects' reports would use up the
// slots. The id settles equal times, so the cut is repeatable.
constexpr std::string_view kPruneDriftReports =
    "DELETE FROM drift_report\n"
    "          WHERE project_id = ?1\n"
    "            AND id NOT IN (\n"
    "                SELECT id FROM drift_report\n"
    "                 WHERE project_id = ?1\n"
    "              ORDER BY generated_at DESC, id DESC\n"
    "                 LIMIT ?2\n"
    "            )\n"
    "            AND id NOT IN (\n"
    "                SELECT id FROM drift_report\n"
    "                 WHERE project_id = ?1 AND trigger_kind = 'full_scan'\n"
    "              ORDER BY generated_at DESC, id DESC\n"
    "                 LIMIT ?3\n"
    "            )";
constexpr std::string_view kListDriftReports =
    "SELECT id, project_id, generated_at, trigger_kind, entries, diagnostics, coverage, acknowledged\n"
    "           FROM drift_report\n"
    "          WHERE project_id = ?1\n"
    "       ORDER BY generated_at DESC\n"
    "          LIMIT ?2";
constexpr std::string_view kAcknowledgeDriftReport = "UPDATE drift_report SET acknowledged = 1 WHERE id = ?1";
constexpr std::string_view kProjectDriftThreshold = "SELECT drift_threshold FROM project WHERE id = ?1";
// Without an ORDER BY the references come in no defined order; a caller that needs the newest has
// to sort by `generated_at`.
constexpr std::string_view kFullScans =
    "SELECT id, generated_at, source FROM drift_report\n"
    "          WHERE project_id = ?1 AND trigger_kind = 'full_scan'";
constexpr std::string_view kReportEntries = "SELECT entries FROM drift_report WHERE id = ?1";

rows::StepOutcome<DriftReportRef, AppError> next_full_scan(Statement& statement) {
    return rows::step_wrapped<DriftReportRef>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        DriftReportRef item{r.text(0), r.text(1), r.optional_text(2)};
        return r.finish(std::move(item));
    });
}

rows::StepOutcome<DriftReportRow, AppError> next_drift_report(Statement& statement) {
    return rows::step_wrapped<DriftReportRow>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        DriftReportRow item{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.text(5), r.text(6), r.flag(7)};
        return r.finish(std::move(item));
    });
}

// Reads column 0 of any one-column text query, so it serves the threshold lookup as well as the
// entries.
rows::StepOutcome<std::string, AppError> next_entries_text(Statement& statement) {
    return rows::step_wrapped<std::string>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        std::string text = r.text(0);
        return r.finish(std::move(text));
    });
}

}  // namespace

Result<void> insert_drift_report_row(Connection& main_db, const NewDriftReportRow& row) {
    // Arguments bind by position and must follow the column list. `acknowledged` is not in that
    // list and takes its column default.
    auto inserted = main_db.execute(kInsertDriftReport, row.id, row.project_id, row.generated_at, row.trigger_kind, row.entries,
                                    row.diagnostics, row.coverage, row.source);
    if (!inserted) return fail(std::move(inserted.error()));
    return {};
}

Result<std::int64_t> prune_drift_reports(Connection& main_db, const std::string& project_id) {
    return main_db.execute(kPruneDriftReports, project_id, kDriftReportsKept, kDriftFullScansKept);
}

Result<std::vector<DriftReportRow>> list_drift_report_rows(Connection& main_db, const std::string& project_id,
                                                           std::uint32_t limit) {
    return rows::select_rows(main_db, kListDriftReports, next_drift_report, project_id, limit);
}

Result<bool> acknowledge_drift_report_row(Connection& main_db, const std::string& id) {
    auto changed = main_db.execute(kAcknowledgeDriftReport, id);
    if (!changed) return fail(std::move(changed.error()));
    // SQLite counts matched rows, even if the value stays the same, so acknowledging twice is
    // still true; false means that no report has the id.
    return *changed > 0;
}

Result<std::optional<std::string>> project_drift_threshold(Connection& main_db, const std::string& project_id) {
    // An empty optional means that the project row does not exist.
    return rows::select_first_row(main_db, kProjectDriftThreshold, next_entries_text, project_id);
}

Result<std::vector<DriftReportRef>> list_full_scan_reports(Connection& main_db, const std::string& project_id) {
    return rows::select_rows(main_db, kFullScans, next_full_scan, project_id);
}

// Runs one lookup per id and returns the pairs in the order of `report_ids`, so a repeated id
// gives a repeated pair. The first failure discards the texts gathered so far.
Result<std::vector<std::pair<std::string, std::string>>> load_report_entry_texts(
    Connection& main_db, const std::vector<std::string>& report_ids) {
    std::vector<std::pair<std::string, std::string>> texts;
    texts.reserve(report_ids.size());
    for (const auto& id : report_ids) {
        // The connection's statement cache hands back the one prepared statement, reset.
        auto text = rows::select_first_row(main_db, kReportEntries, next_entries_text, id);
        if (!text) return fail(std::move(text.error()));
        // The ids are expected to come from a listing just made, so a missing row is an internal
        // error rather than a skipped item.
        if (!*text) return fail(AppError::internal(fmt::format("drift report vanished while read: {}", id)));
        // The first dereference opens the Result, the second the optional; both were checked
        // above.
        texts.emplace_back(id, std::move(**text));
    }
    return texts;
}

}  // namespace kestrune::db::queries
