/*
 * Writes one scan's items and gaps to the database inside a savepoint. record_scan opens the
 * savepoint and runs replace_review_material in it, which removes the old material, takes a new
 * scan id, and chooses between record_first_scan and record_rescan. Both send their findings
 * through insert_item and finish with insert_gaps, sharing the ids, the connection and the scope
 * cache in one ScanRows. The connection's status and scan time are updated last. Errors are passed
 * straight up through every level, as the savepoint depends on seeing them.
 */
#include "services/project_import/scan_recording.hpp"

#include "db/connection.hpp"
#include "db/queries/context_nodes.hpp"
#include "db/queries/ingestion_records.hpp"
#include "db/queries/repo_connections.hpp"
#include "db/row_id.hpp"
#include "db/savepoint.hpp"
#include "services/project_import/rescan_compare.hpp"
#include "services/project_import/scope_inference.hpp"

namespace kestrune::services::project_import {

namespace {

constexpr const char* kTarget = "kestrune_lib::services::project_import";
constexpr std::string_view kScanSavepoint = "project_import_scan";
// An orphan has no scanner finding to take a confidence from, so its row gets this fixed one.
constexpr double kOrphanConfidence = 1.0;

// What the insert helpers share during one recording. The first three members are references, so
// their targets must outlive it. The scopes member caches synonym lookups as it goes, which is why
// the helpers take this struct by non-const reference.
struct ScanRows {
    db::Connection& connection;
    const std::string& project_id;
    const std::string& scan_id;
    ScopeInference scopes;
};

// `change_type` none keeps the table's default, "new".
Result<void> insert_item(ScanRows& rows, const scan::ScanItem& item, std::optional<std::string_view> change_type) {
    // The scope is worked out per item from its category and path: a "ci" item gets level
    // "project" and an empty name wherever its file lies, while other items may cost a synonym
    // query for each folder name not yet in the cache.
    auto scope = rows.scopes.infer(item.category, item.source_path);
    if (!scope) return fail(scope.error());
    const db::queries::NewIngestionItem row{
        .project_id = rows.project_id,
        .scan_id = rows.scan_id,
        .pass = 1,
        .category = item.category,
        .source_path = item.source_path,
        .title = item.title,
        .content = item.content,
        .confidence = item.confidence,
        .scope_level = scope->level,
        .scope_name = scope->name,
        .change_type = change_type,
    };
    auto inserted = db::queries::insert_ingestion_item(rows.connection, row);
    if (!inserted) return fail(inserted.error());
    return {};
}

Result<void> insert_gaps(ScanRows& rows, const scan::ProjectScan& scan) {
    for (const auto& gap : scan.gaps) {
        auto inserted = db::queries::insert_ingestion_gap(
            rows.connection, {.project_id = rows.project_id, .scan_id = rows.scan_id, .category = gap.category,
                              .description = gap.description, .suggested_sources = gap.suggested_sources});
        if (!inserted) return fail(inserted.error());
    }
    return {};
}

Result<void> record_first_scan(ScanRows& rows, const scan::ProjectScan& scan) {
    for (const auto& item : scan.items) {
        if (auto inserted = insert_item(rows, item, std::nullopt); !inserted) return inserted;
    }
    return insert_gaps(rows, scan);
}

Result<void> record_rescan(ScanRows& rows, std::span<const db::queries::ContextNode> nodes,
                           const scan::ProjectScan& scan) {
    // The comparison runs before any row is inserted, so when it fails no item has been written
    // yet.
    auto comparison = compare_with_context(rows.connection, rows.project_id, nodes, scan.items);
    if (!comparison) return fail(comparison.error());
    // Relies on change_types having one entry per finding in the same order; the index is not
    // checked against its size.
    for (std::size_t index = 0; index < scan.items.size(); ++index) {
        auto inserted = insert_item(rows, scan.items[index], comparison->change_types[index]);
        if (!inserted) return inserted;
    }
    // An orphan is the node itself, not a finding: no content, no scope of its own.
    for (const auto& orphan : comparison->orphans) {
        auto inserted = db::queries::insert_ingestion_item(
            rows.connection, {.project_id = rows.project_id, .scan_id = rows.scan_id, .pass = 1,
                              .category = "orphaned", .source_path = orphan.mapping_path,
                              .title = orphan.node_name, .content = "", .confidence = kOrphanConfidence,
                              .change_type = "orphaned"});
        if (!inserted) return fail(inserted.error());
    }
    return insert_gaps(rows, scan);
}

Result<RecordedScan> replace_review_material(db::Connection& connection, const std::string& project_id,
                                             const std::string& connection_id, const scan::ProjectScan& scan) {
    // Both deletions select by project, not by scan id, so they must come before the inserts: run
    // afterwards, the gap deletion would also remove the gaps just recorded.
    if (auto deleted = db::queries::delete_pending_ingestion_items(connection, project_id); !deleted) {
        return fail(deleted.error());
    }
    if (auto deleted = db::queries::delete_ingestion_gaps(connection, project_id); !deleted) {
        return fail(deleted.error());
    }
    auto scan_id = db::new_row_id(connection);
    if (!scan_id) return fail(scan_id.error());
    auto nodes = db::queries::list_project_context_nodes(connection, project_id);
    if (!nodes) return fail(nodes.error());

    // Whether this is a rescan depends on the project having context nodes, not on earlier scans.
    // A project scanned twice without gaining a node in between is recorded as a first scan both
    // times.
    RecordedScan recorded{*scan_id, !nodes->empty()};
    // The struct refers to recorded.scan_id instead of copying it, so recorded must be declared
    // first and stay in place until the rows are written.
    ScanRows rows{connection, project_id, recorded.scan_id, ScopeInference(connection, project_id)};
    auto written = recorded.is_rescan ? record_rescan(rows, *nodes, scan) : record_first_scan(rows, scan);
    if (!written) return fail(written.error());

    // Set after the rows, so a recording that fails earlier never reaches the status change.
    if (auto status = db::queries::set_repo_scan_status(connection, connection_id, "reviewing"); !status) {
        return fail(status.error());
    }
    if (auto touched = db::queries::touch_repo_last_scanned(connection, connection_id); !touched) {
        return fail(touched.error());
    }
    return recorded;
}

}  // namespace

Result<RecordedScan> record_scan(db::Connection& connection, const std::string& project_id,
                                 const std::string& connection_id, const scan::ProjectScan& scan) {
    // The callback reports failure only through its returned Result, and that is what makes the
    // savepoint undo the rows. A step added to it must return its error; one that merely logged it
    // would let a partial recording be kept. The RollbackReport supplies the log target and
    // message for the case where the undo itself fails.
    return db::in_savepoint(connection, kScanSavepoint, db::RollbackReport{kTarget, "failed to undo a scan's rows"},
                            [&] { return replace_review_material(connection, project_id, connection_id, scan); });
}

}  // namespace kestrune::services::project_import
