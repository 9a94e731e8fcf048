// The developer's review of a scan: listing its items and gaps, giving an item its status
// (pending, accepted, rejected, edited; the item table refuses any other, and the database error
// leaves the item as it was) and its scope, and choosing the gaps the second pass analyses.
//
// Lists are the scan's whole material, oldest first, whatever its project; nothing is paged.
// A selection replaces the scan's: every gap of the scan is cleared and restamped, then each
// listed id of that scan is set (an id naming no gap of the scan changes nothing). Each call
// holds the main database lock once, from its first statement to its last. Safe from any thread.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/ingestion_records.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::project_import {

Result<std::vector<db::queries::IngestionItem>> list_items(const std::shared_ptr<db::DbMutex>& db,
                                                           const std::string& scan_id,
                                                           std::optional<std::string_view> status);

// With `edited_content` the content is replaced too, verbatim. NotFound "ingestion_item not
// found: <id>".
Result<void> set_item_status(const std::shared_ptr<db::DbMutex>& db, const std::string& item_id,
                             std::string_view status, std::optional<std::string_view> edited_content);

// The level is checked before the lock (Invalid "invalid scope_level '<level>': must be project,
// domain, or feature", also for an unknown item); the name is free text. NotFound as above.
Result<void> set_item_scope(const std::shared_ptr<db::DbMutex>& db, const std::string& item_id,
                            std::string_view scope_level, std::string_view scope_name);

Result<std::vector<db::queries::IngestionGap>> list_gaps(const std::shared_ptr<db::DbMutex>& db,
                                                         const std::string& scan_id);

// A failure while setting stops there: the clearing and the ids set before it stay.
Result<void> select_gaps(const std::shared_ptr<db::DbMutex>& db, const std::string& scan_id,
                         std::span<const std::string> gap_ids);

}  // namespace kestrune::services::project_import
