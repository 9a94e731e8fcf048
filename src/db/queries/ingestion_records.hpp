// The records of a project import: the proposals a scan found (`ingestion_item`), which the
// developer accepts, rejects or edits before they are applied, and what it looked for and did not
// find (`ingestion_gap`). Value sets (categories, statuses) are the table's to check: a value
// outside them is a database error and changes nothing. The caller holds the database lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct IngestionItem {
    std::string id;
    std::string project_id;
    std::string scan_id;
    std::int64_t pass = 1;  // 1 for the first scan, 2 for the second-pass analysis
    std::string category;
    std::string source_path;
    std::string title;
    std::string content;  // JSON text
    double confidence = 1.0;
    std::string status;       // "pending", "accepted", "rejected" or "edited"
    std::string change_type;  // "new", "unchanged", "updated" or "orphaned"
    std::string created_at;
    std::string updated_at;
    std::string scope_level;
    std::string scope_name;
};

struct IngestionGap {
    std::string id;
    std::string project_id;
    std::string scan_id;
    std::string category;
    std::string description;
    std::string suggested_sources;  // JSON array text
    std::int64_t selected = 0;
    std::optional<std::string> processed_at;
    std::string created_at;
    std::string updated_at;
};

struct NewIngestionItem {
    std::string_view project_id, scan_id;
    std::int64_t pass = 1;
    std::string_view category, source_path, title, content;
    double confidence = 1.0;
    std::string_view scope_level = "project", scope_name = {};
    std::optional<std::string_view> change_type = std::nullopt;  // none: the table's default, "new"
};

struct NewIngestionGap {
    std::string_view project_id, scan_id, category, description, suggested_sources = "[]";
};

// Not found: "ingestion_item not found: <id>".
Result<IngestionItem> get_ingestion_item(Connection& connection, std::string_view id);
Result<IngestionItem> insert_ingestion_item(Connection& connection, const NewIngestionItem& item);
// The scan's items, oldest first; only those with `status` when given.
Result<std::vector<IngestionItem>> list_ingestion_items(Connection& connection, std::string_view scan_id,
                                                        std::optional<std::string_view> status = std::nullopt);
// Sets the status, and the content with it when given. Not found as for `get_ingestion_item`.
Result<void> set_ingestion_item_status(Connection& connection, std::string_view id, std::string_view status,
                                       std::optional<std::string_view> content = std::nullopt);
Result<void> set_ingestion_item_scope(Connection& connection, std::string_view id, std::string_view scope_level,
                                      std::string_view scope_name);
// How many pending items of the project were deleted; reviewed ones stay.
Result<std::int64_t> delete_pending_ingestion_items(Connection& connection, std::string_view project_id);

Result<IngestionGap> insert_ingestion_gap(Connection& connection, const NewIngestionGap& gap);
Result<std::vector<IngestionGap>> list_ingestion_gaps(Connection& connection, std::string_view scan_id);
// Every gap of the scan gets `selected` 0 and a new `updated_at`, changed or not.
Result<void> clear_gap_selection(Connection& connection, std::string_view scan_id);
// The gap with that id in that scan gets `selected` 1 and a new `updated_at`; an id that names no
// gap of the scan changes nothing and is no error.
Result<void> select_scan_gap(Connection& connection, std::string_view scan_id, std::string_view gap_id);
Result<std::int64_t> delete_ingestion_gaps(Connection& connection, std::string_view project_id);

// Whether the scan left an item or a gap for this project.
Result<bool> scan_has_results(Connection& connection, std::string_view scan_id, std::string_view project_id);

}  // namespace kestrune::db::queries
