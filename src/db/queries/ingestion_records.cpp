/*
 * Runs the statements behind the import records: constant SQL with bound values, whose rows become
 * `IngestionItem` and `IngestionGap` through readers that take columns by position. An insert
 * makes a fresh id, writes the row and reads it back, so the caller also gets the values the table
 * filled in. Updates of an item report not found when no row changed, while updates of gaps take
 * that as success. No transaction is opened here, so a caller that needs several calls to hold
 * together has to provide one.
 */
#include "db/queries/ingestion_records.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/row_id.hpp"
#include "db/rows/collect.hpp"

namespace kestrune::db::queries {

namespace {

// The column order is a contract with `ingestion_item_from_row`, which reads positions 0 to 14; a
// column added or moved here must be changed there too. The trailing space lets a WHERE clause
// follow directly.
#define KESTRUNE_ITEM_SELECT                                                                                   \
    "SELECT id, project_id, scan_id, pass, category, source_path, title, content, confidence, status, "      \
    "change_type, created_at, updated_at, scope_level, scope_name FROM ingestion_item "
// Read by position in `ingestion_gap_from_row`, 0 to 9, under the same contract.
#define KESTRUNE_GAP_SELECT                                                                                    \
    "SELECT id, project_id, scan_id, category, description, suggested_sources, selected, processed_at, "     \
    "created_at, updated_at FROM ingestion_gap "
// UTC text with milliseconds, such as 2024-05-01T09:30:00.250Z. The fixed width makes text order
// equal time order.
#define KESTRUNE_NOW "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"

constexpr std::string_view kItemById = KESTRUNE_ITEM_SELECT "WHERE id = ?1";
// `rowid` settles the order of items stamped in the same millisecond, which a scan inserting many
// at once can easily produce.
constexpr std::string_view kItemsOfScan = KESTRUNE_ITEM_SELECT "WHERE scan_id = ?1 ORDER BY created_at, rowid";
constexpr std::string_view kItemsOfScanWithStatus =
    KESTRUNE_ITEM_SELECT "WHERE scan_id = ?1 AND status = ?2 ORDER BY created_at, rowid";
// A missing change type binds NULL and keeps the default.
constexpr std::string_view kInsertItem =
    "INSERT INTO ingestion_item (id, project_id, scan_id, pass, category, source_path, title, content, confidence, "
    "change_type, scope_level, scope_name) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, COALESCE(?10, 'new'), ?11, ?12)";
constexpr std::string_view kSetStatus = "UPDATE ingestion_item SET status = ?1, updated_at = " KESTRUNE_NOW " WHERE id = ?2";
// The id is ?3 here but ?2 in `kSetStatus`, so the bound values cannot be shared between the two.
constexpr std::string_view kSetStatusAndContent =
    "UPDATE ingestion_item SET status = ?1, content = ?2, updated_at = " KESTRUNE_NOW " WHERE id = ?3";
constexpr std::string_view kSetScope =
    "UPDATE ingestion_item SET scope_level = ?1, scope_name = ?2, updated_at = " KESTRUNE_NOW " WHERE id = ?3";
// Keyed by project, not by scan: pending items left by earlier scans go as well.
constexpr std::string_view kDeletePending = "DELETE FROM ingestion_item WHERE project_id = ?1 AND status = 'pending'";

constexpr std::string_view kGapById = KESTRUNE_GAP_SELECT "WHERE id = ?1";
constexpr std::string_view kGapsOfScan = KESTRUNE_GAP_SELECT "WHERE scan_id = ?1 ORDER BY created_at, rowid";
constexpr std::string_view kInsertGap =
    "INSERT INTO ingestion_gap (id, project_id, scan_id, category, description, suggested_sources) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view kClearGapSelection =
    "UPDATE ingestion_gap SET selected = 0, updated_at = " KESTRUNE_NOW " WHERE scan_id = ?1";
constexpr std::string_view kSelectGap =
    "UPDATE ingestion_gap SET selected = 1, updated_at = " KESTRUNE_NOW " WHERE id = ?1 AND scan_id = ?2";
// Takes the gaps of every scan of the project, selected or processed ones included.
constexpr std::string_view kDeleteGaps = "DELETE FROM ingestion_gap WHERE project_id = ?1";
// Yields exactly one row holding 0 or 1, and each EXISTS can stop at its first match instead of
// counting.
constexpr std::string_view kScanHasResults =
    "SELECT EXISTS(SELECT 1 FROM ingestion_item WHERE scan_id = ?1 AND project_id = ?2) "
    "OR EXISTS(SELECT 1 FROM ingestion_gap WHERE scan_id = ?1 AND project_id = ?2)";

#undef KESTRUNE_NOW
#undef KESTRUNE_GAP_SELECT
#undef KESTRUNE_ITEM_SELECT

// Every text field has the same type, so a wrong position would still compile and put one column's
// value into another field.
rows::ReadResult<IngestionItem> ingestion_item_from_row(const Statement& s) {
    rows::RowReader r(s);
    IngestionItem item;
    item.id = r.text(0);
    item.project_id = r.text(1);
    item.scan_id = r.text(2);
    item.pass = r.integer(3);
    item.category = r.text(4);
    item.source_path = r.text(5);
    item.title = r.text(6);
    item.content = r.text(7);
    item.confidence = r.real(8);
    item.status = r.text(9);
    item.change_type = r.text(10);
    item.created_at = r.text(11);
    item.updated_at = r.text(12);
    item.scope_level = r.text(13);
    item.scope_name = r.text(14);
    return r.finish(std::move(item));
}

rows::ReadResult<IngestionGap> ingestion_gap_from_row(const Statement& s) {
    rows::RowReader r(s);
    IngestionGap gap;
    gap.id = r.text(0);
    gap.project_id = r.text(1);
    gap.scan_id = r.text(2);
    gap.category = r.text(3);
    gap.description = r.text(4);
    gap.suggested_sources = r.text(5);
    // Kept as the stored integer, not turned into a bool.
    gap.selected = r.integer(6);
    // The only gap column read as optional, since a gap may not have been processed yet.
    gap.processed_at = r.optional_text(7);
    gap.created_at = r.text(8);
    gap.updated_at = r.text(9);
    return r.finish(std::move(gap));
}

// The step function that both the single-row and the list queries pass along, so an item is
// decoded the same way whichever statement found it.
rows::StepOutcome<IngestionItem, AppError> next_ingestion_item_row(Statement& statement) {
    return rows::step_wrapped<IngestionItem>(statement, ingestion_item_from_row);
}

rows::StepOutcome<IngestionGap, AppError> next_ingestion_gap_row(Statement& statement) {
    return rows::step_wrapped<IngestionGap>(statement, ingestion_gap_from_row);
}

AppError not_found(std::string_view table, std::string_view id) {
    return AppError::not_found(fmt::format("{} not found: {}", table, id));
}

// Turns a count of changed rows into a plain result: a database error passes through, 0 becomes
// not found and 1 becomes success. The message names `ingestion_item`, so this fits item updates
// only.
Result<void> changed_one(Result<std::int64_t> changed, std::string_view id) {
    if (!changed) return fail(changed.error());
    if (*changed == 0) return fail(not_found("ingestion_item", id));
    return {};
}

}  // namespace

Result<IngestionItem> get_ingestion_item(Connection& connection, std::string_view id) {
    return rows::row_or(rows::select_first_row(connection, kItemById, next_ingestion_item_row, id),
                        not_found("ingestion_item", id));
}

// The insert and the read-back are two statements; a failure of the second is returned as an error
// although the row has been written.
Result<IngestionItem> insert_ingestion_item(Connection& connection, const NewIngestionItem& item) {
    auto id = new_row_id(connection);
    if (!id) return fail(id.error());
    // The values follow ?1 to ?12 of `kInsertItem`, not the order of the struct: `change_type` is
    // ?10 and comes before the scope fields, though it is declared after them.
    auto inserted = connection.execute(kInsertItem, *id, item.project_id, item.scan_id, item.pass, item.category,
                                       item.source_path, item.title, item.content, item.confidence, item.change_type,
                                       item.scope_level, item.scope_name);
    if (!inserted) return fail(inserted.error());
    return get_ingestion_item(connection, *id);
}

Result<std::vector<IngestionItem>> list_ingestion_items(Connection& connection, std::string_view scan_id,
                                                        std::optional<std::string_view> status) {
    // A status that is given but empty still filters; only an absent one lists the whole scan.
    if (status) return rows::select_rows(connection, kItemsOfScanWithStatus, next_ingestion_item_row, scan_id, *status);
    return rows::select_rows(connection, kItemsOfScan, next_ingestion_item_row, scan_id);
}

Result<void> set_ingestion_item_status(Connection& connection, std::string_view id, std::string_view status,
                                       std::optional<std::string_view> content) {
    // Status and content change in one statement, so neither is stored without the other. Empty
    // content that is given replaces the old text; only an absent one leaves it alone.
    if (content) return changed_one(connection.execute(kSetStatusAndContent, status, *content, id), id);
    return changed_one(connection.execute(kSetStatus, status, id), id);
}

Result<void> set_ingestion_item_scope(Connection& connection, std::string_view id, std::string_view scope_level,
                                      std::string_view scope_name) {
    return changed_one(connection.execute(kSetScope, scope_level, scope_name, id), id);
}

// A count of 0 means nothing was pending and is not an error.
Result<std::int64_t> delete_pending_ingestion_items(Connection& connection, std::string_view project_id) {
    return connection.execute(kDeletePending, project_id);
}

Result<IngestionGap> insert_ingestion_gap(Connection& connection, const NewIngestionGap& gap) {
    auto id = new_row_id(connection);
    if (!id) return fail(id.error());
    auto inserted = connection.execute(kInsertGap, *id, gap.project_id, gap.scan_id, gap.category, gap.description,
                                       gap.suggested_sources);
    if (!inserted) return fail(inserted.error());
    // Reads back `selected` and the timestamps, which the insert leaves to the table.
    return rows::row_or(rows::select_first_row(connection, kGapById, next_ingestion_gap_row, *id),
                        not_found("ingestion_gap", *id));
}

Result<std::vector<IngestionGap>> list_ingestion_gaps(Connection& connection, std::string_view scan_id) {
    return rows::select_rows(connection, kGapsOfScan, next_ingestion_gap_row, scan_id);
}

// The count is dropped, so a scan without gaps succeeds too.
Result<void> clear_gap_selection(Connection& connection, std::string_view scan_id) {
    auto cleared = connection.execute(kClearGapSelection, scan_id);
    if (!cleared) return fail(cleared.error());
    return {};
}

// Adds to the current selection. To replace it, call `clear_gap_selection` first and then this
// once for each chosen gap.
Result<void> select_scan_gap(Connection& connection, std::string_view scan_id, std::string_view gap_id) {
    // The statement takes the gap as ?1 and the scan as ?2, the reverse of this function's
    // parameters.
    auto selected = connection.execute(kSelectGap, gap_id, scan_id);
    if (!selected) return fail(selected.error());
    return {};
}

Result<std::int64_t> delete_ingestion_gaps(Connection& connection, std::string_view project_id) {
    return connection.execute(kDeleteGaps, project_id);
}

Result<bool> scan_has_results(Connection& connection, std::string_view scan_id, std::string_view project_id) {
    auto value = connection.query_value(kScanHasResults, scan_id, project_id);
    if (!value) return fail(value.error());
    // `value` wraps an optional, which wraps the stored variant. A missing row or a value that is
    // not an integer gives a null pointer and so counts as no results.
    const auto* flag = *value ? std::get_if<std::int64_t>(&**value) : nullptr;
    return flag != nullptr && *flag != 0;
}

}  // namespace kestrune::db::queries
