/*
 * Runs the review queries under the database lock. Each function asks lock_db for the lock under
 * its own holder name, returns the error if that fails, and otherwise passes the locked connection
 * to the query layer, whose result or error goes back unchanged. No state is kept between calls,
 * so what one call changes reaches the next only through the database.
 */
#include "services/project_import/item_review.hpp"

#include "db/lock_guard.hpp"
#include "services/context/node_store.hpp"

namespace kestrune::services::project_import {

namespace {

constexpr const char* kListItemsHolder = "project_import::list_items";
constexpr const char* kStatusHolder = "project_import::update_item_status";
constexpr const char* kScopeHolder = "project_import::update_item_scope";
constexpr const char* kListGapsHolder = "project_import::list_gaps";
constexpr const char* kSelectHolder = "project_import::select_gaps";

}  // namespace

Result<std::vector<db::queries::IngestionItem>> list_items(const std::shared_ptr<db::DbMutex>& db,
                                                           const std::string& scan_id,
                                                           std::optional<std::string_view> status) {
    // The first star opens the Result and the second reaches the connection behind the guard. The
    // guard is a local, so the lock is held until the function returns, by which time the query
    // has built its whole result.
    auto connection = db::lock_db(db, kListItemsHolder);
    if (!connection) return fail(connection.error());
    return db::queries::list_ingestion_items(**connection, scan_id, status);
}

Result<void> set_item_status(const std::shared_ptr<db::DbMutex>& db, const std::string& item_id,
                             std::string_view status, std::optional<std::string_view> edited_content) {
    auto connection = db::lock_db(db, kStatusHolder);
    if (!connection) return fail(connection.error());
    return db::queries::set_ingestion_item_status(**connection, item_id, status, edited_content);
}

Result<void> set_item_scope(const std::shared_ptr<db::DbMutex>& db, const std::string& item_id,
                            std::string_view scope_level, std::string_view scope_name) {
    if (auto valid = context::validate_scope_level(scope_level); !valid) return valid;
    auto connection = db::lock_db(db, kScopeHolder);
    if (!connection) return fail(connection.error());
    return db::queries::set_ingestion_item_scope(**connection, item_id, scope_level, scope_name);
}

Result<std::vector<db::queries::IngestionGap>> list_gaps(const std::shared_ptr<db::DbMutex>& db,
                                                         const std::string& scan_id) {
    auto connection = db::lock_db(db, kListGapsHolder);
    if (!connection) return fail(connection.error());
    return db::queries::list_ingestion_gaps(**connection, scan_id);
}

Result<void> select_gaps(const std::shared_ptr<db::DbMutex>& db, const std::string& scan_id,
                         std::span<const std::string> gap_ids) {
    auto connection = db::lock_db(db, kSelectHolder);
    if (!connection) return fail(connection.error());
    // Clearing has to come before the loop, since it would otherwise wipe the ids just set. With
    // gaps a and b selected earlier and b and c passed now, the clear drops a and b, then the loop
    // sets b and c. An empty list skips the loop and leaves the scan with no gap selected.
    if (auto cleared = db::queries::clear_gap_selection(**connection, scan_id); !cleared) return cleared;
    for (const auto& gap_id : gap_ids) {
        if (auto selected = db::queries::select_scan_gap(**connection, scan_id, gap_id); !selected) return selected;
    }
    return {};
}

}  // namespace kestrune::services::project_import
