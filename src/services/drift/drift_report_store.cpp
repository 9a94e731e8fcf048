/*
 * Moves drift reports between their records and their table rows. An insert writes the record
 * lists out as JSON texts and stores them in a row; a listing runs those texts back through the
 * strict readers. The statements themselves belong to db::queries, and the code here adds the new
 * id, the savepoint, the JSON step and the not-found errors. Nothing is remembered between calls,
 * so all state is in the connection passed in. Unreadable JSON is handled in two ways: a listing
 * fails on it, while loading entries by id logs it and goes on.
 */
#include "services/drift/drift_report_store.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/row_id.hpp"
#include "db/savepoint.hpp"
#include "logging/log.hpp"
#include "services/drift/drift_record_json.hpp"
#include "services/drift/drift_record_read.hpp"

namespace kestrune::services::drift {

namespace {

constexpr std::string_view kInsertSavepoint = "drift_report_insert";
constexpr const char* kStoreTarget = "kestrune_lib::services::drift::report_store";
// Target of the warning in load_report_entries_by_id; it differs from kStoreTarget, so a log
// filter set to the store's target does not select it.
constexpr const char* kScanHistoryTarget = "kestrune_lib::db::drift_scan_history";
constexpr db::RollbackReport kRollbackReport{kStoreTarget, "drift report insert not rolled back"};

// A stored row as a report; its JSON columns read in the order entries, diagnostics, coverage.
Result<DriftReport> report_from_row(db::queries::DriftReportRow& row) {
    // All three texts are parsed before anything is moved out of the row, and the first that fails
    // decides the error.
    auto entries = parse_drift_entries(row.entries);
    if (!entries) return fail(std::move(entries.error()));
    auto diagnostics = parse_drift_diagnostics(row.diagnostics);
    if (!diagnostics) return fail(std::move(diagnostics.error()));
    auto coverage = parse_coverage_summary(row.coverage);
    if (!coverage) return fail(std::move(coverage.error()));
    // The values go in by position and must follow DriftReport's declared order. Swapping two
    // strings, such as project_id and generated_at, would still compile. The row's strings are
    // moved from here, so the caller must not read them afterwards.
    return DriftReport{std::move(row.project_id), std::move(row.generated_at), std::move(*entries),
                       std::move(row.id),         std::move(*diagnostics),     std::move(*coverage),
                       std::move(row.trigger_kind), row.acknowledged};
}

}  // namespace

Result<std::string> insert_drift_report(db::Connection& main_db, const DriftReport& report,
                                        std::string_view trigger_kind, std::optional<DriftSource> source) {
    // The id, trigger kind and source come from here and from the arguments; the same-named
    // members of the report are not read.
    auto id = db::new_row_id(main_db);
    if (!id) return fail(std::move(id.error()));
    // The id is copied because it is also the return value. Writing the JSON before the savepoint
    // opens leaves just the two statements inside it.
    db::queries::NewDriftReportRow row{*id,
                                       report.project_id,
                                       report.generated_at,
                                       std::string(trigger_kind),
                                       serialize_drift_entries(report.entries),
                                       serialize_drift_diagnostics(report.diagnostics),
                                       serialize_coverage_summary(report.coverage),
                                       std::nullopt};
    // Without a source the column value stays empty rather than getting a default name.
    if (source) row.source = std::string(drift_source_name(*source));
    auto stored = db::in_savepoint(main_db, kInsertSavepoint, kRollbackReport, [&]() -> Result<void> {
        if (auto inserted = db::queries::insert_drift_report_row(main_db, row); !inserted) return inserted;
        // Runs after the insert so that the new row is counted when the history is cut to its
        // limits. An error returned here undoes the insert too.
        auto pruned = db::queries::prune_drift_reports(main_db, row.project_id);
        if (!pruned) return fail(std::move(pruned.error()));
        return {};
    });
    if (!stored) return fail(std::move(stored.error()));
    return std::move(*id);
}

Result<std::vector<DriftReport>> list_drift_reports(db::Connection& main_db, const std::string& project_id,
                                                    std::uint32_t limit) {
    auto rows = db::queries::list_drift_report_rows(main_db, project_id, limit);
    if (!rows) return fail(std::move(rows.error()));
    std::vector<DriftReport> reports;
    reports.reserve(rows->size());
    // Taken by non-const reference because report_from_row empties the row's strings. The query's
    // order is kept, and no rows give an empty list, not an error.
    for (auto& row : *rows) {
        auto report = report_from_row(row);
        if (!report) return fail(std::move(report.error()));
        reports.push_back(std::move(*report));
    }
    return reports;
}

Result<void> acknowledge_drift_report(db::Connection& main_db, const std::string& id) {
    auto changed = db::queries::acknowledge_drift_report_row(main_db, id);
    if (!changed) return fail(std::move(changed.error()));
    // Two outcomes are kept apart: a failed statement was returned above, while a statement that
    // ran but matched no report becomes NotFound.
    if (!*changed) return fail(AppError::not_found(fmt::format("drift report not found: {}", id)));
    return {};
}

Result<std::string> get_drift_threshold(db::Connection& main_db, const std::string& project_id) {
    auto threshold = db::queries::project_drift_threshold(main_db, project_id);
    if (!threshold) return fail(std::move(threshold.error()));
    // The result holds an optional: the outer layer is a database failure, the inner one an absent
    // project. Hence the double dereference below, which is valid only after both checks. The text
    // is passed on without being compared with the known levels.
    if (!*threshold) return fail(AppError::not_found(fmt::format("project not found: {}", project_id)));
    return std::move(**threshold);
}

Result<std::vector<DriftReportRef>> list_full_scan_reports(db::Connection& main_db, const std::string& project_id) {
    return db::queries::list_full_scan_reports(main_db, project_id);
}

Result<std::map<std::string, std::vector<DriftEntry>>> load_report_entries_by_id(
    db::Connection& main_db, const std::vector<std::string>& report_ids) {
    auto texts = db::queries::load_report_entry_texts(main_db, report_ids);
    if (!texts) return fail(std::move(texts.error()));
    std::map<std::string, std::vector<DriftEntry>> entries;
    for (auto& [id, text] : *texts) {
        auto parsed = parse_drift_entries(text);
        if (!parsed) {
            logging::warn(kScanHistoryTarget, "skipping drift scan with unreadable entries",
                          {{"report_id", id}, {"error", parsed.error().payload_text()}});
            // The skipped id gets no key in the map, unlike a report without findings, whose text
            // [] gives its id an empty list. A caller can therefore tell "not readable" from
            // "nothing found".
            continue;
        }
        entries.insert_or_assign(id, std::move(*parsed));
    }
    return entries;
}

}  // namespace kestrune::services::drift
