/*
 * Reads one page of a project's changes under the main lock, which the local guard holds until the
 * query has returned.
 */
#include "services/changes/change_list.hpp"

#include <algorithm>

#include "db/lock_guard.hpp"

namespace kestrune::services::changes {

Result<std::vector<db::queries::ChangeEventRow>> list_changes(const std::shared_ptr<db::DbMutex>& db,
                                                              const std::string& project_id,
                                                              std::optional<std::uint32_t> limit,
                                                              std::optional<std::uint32_t> offset) {
    if (!db) return fail(AppError::unavailable("the main database is not open"));
    auto connection = db::lock_db(*db, "changes::list_changes");
    if (!connection) return fail(connection.error());
    // A limit of 800 becomes 500, an absent one 50, and an explicit 0 stays 0 because only absence
    // selects the default.
    const auto page = limit ? std::min(*limit, kMaxChangePage) : kDefaultChangePage;
    return db::queries::list_change_events(**connection, project_id, page, offset.value_or(0));
}

}  // namespace kestrune::services::changes
