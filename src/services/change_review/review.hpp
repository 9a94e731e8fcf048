// The developer's review of observed changes: reading one change and a project's counts, and the
// verdict (accepted, dismissed, flagged) on a change that is still pending.
//
// The first verdict wins: every write is conditional on `user_action = 'pending'`, and a change
// that is already reviewed (or claimed by an ingestion) fails with Conflict
// "change_event <id> already reviewed (<action>)". Review state is local to this device: no sync
// operation is recorded for it.
//
// Each call takes the main database lock for `holder` (static text) for its whole run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/change_review.hpp"

namespace kestrune::db {
class DbMutex;
class Connection;
}  // namespace kestrune::db

namespace kestrune::services::change_review {

enum class ReviewAction { Accepted, Dismissed, Flagged };

// The stored text; none for anything else. "pending" is a review state, not an action.
std::optional<ReviewAction> parse_review_action(std::string_view text);
std::string_view review_action_text(ReviewAction action);

inline constexpr std::uint32_t kDefaultChangePage = 50;
inline constexpr std::uint32_t kMaxChangePage = 500;

// The class names of a comma-separated filter, trimmed, empty pieces dropped, order and repeats
// kept; Invalid "invalid classification '<piece>': must be one of [...]" for the first unknown one.
Result<std::vector<std::string>> parse_classification_filter(std::string_view text);

struct ChangeListQuery {
    std::string project_id;
    std::optional<std::string> classification, user_action, since;
    std::optional<std::uint32_t> limit, offset;  // limit capped at 500, 50 when absent; 0 gives none
};
Result<std::vector<db::queries::ReviewedChange>> list_changes(const std::shared_ptr<db::DbMutex>& db,
                                                              const char* holder, const ChangeListQuery& query);

// NotFound "change_event not found: <id>".
Result<db::queries::ReviewedChange> get_change(const std::shared_ptr<db::DbMutex>& db, const char* holder,
                                               const std::string& id);
Result<db::queries::ChangeCounts> change_summary(const std::shared_ptr<db::DbMutex>& db, const char* holder,
                                                 const std::string& project_id);

// Checks `user_action` before the lock: "pending" is Conflict "change_event <id>: cannot be reset
// to pending"; an unknown text is Invalid. Returns the change as stored afterwards.
Result<db::queries::ReviewedChange> set_change_action(const std::shared_ptr<db::DbMutex>& db, const char* holder,
                                                      const std::string& id, std::string_view user_action);

// Why a conditional review write matched no row: NotFound, or Conflict "already reviewed".
AppError change_not_pending_error(db::Connection& connection, const std::string& id);

}  // namespace kestrune::services::change_review
