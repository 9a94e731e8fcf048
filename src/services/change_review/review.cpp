/*
 * Calls that reach the database check their text arguments first, take the main lock through
 * `hold`, then run their queries on the guarded connection until they return. A verdict goes from
 * text to `ReviewAction` and back to its stored text, then into a conditional update whose row
 * count decides whether the row is read back or the miss is explained. Failures from the lock or a
 * query are passed on to the caller as they came.
 */
#include "services/change_review/review.hpp"

#include <algorithm>
#include <array>
#include <ranges>
#include <utility>

#include <fmt/format.h>

#include "db/lock_guard.hpp"
#include "util/text.hpp"

namespace kestrune::services::change_review {

namespace {
// The error message in `parse_classification_filter` spells these names out again, so a change
// here needs the same change there.
constexpr std::array<std::string_view, 5> kClassifications = {"pending", "expected", "growth", "drift", "unknown"};

// Read in both directions, text to action and action to text. "pending" has no row, so it never
// parses as an action.
constexpr std::array<std::pair<ReviewAction, std::string_view>, 3> kActions = {{
    {ReviewAction::Accepted, "accepted"},
    {ReviewAction::Dismissed, "dismissed"},
    {ReviewAction::Flagged, "flagged"},
}};

// A null `db` becomes an Unavailable error instead of being dereferenced. The returned guard holds
// the lock, so a caller keeps it in a local for as long as it uses the connection.
Result<db::DbLockGuard> hold(const std::shared_ptr<db::DbMutex>& db, const char* holder) {
    if (!db) return fail(AppError::unavailable("the main database is not open"));
    return db::lock_db(*db, holder);
}

AppError change_missing(const std::string& id) { return AppError::not_found(fmt::format("change_event not found: {}", id)); }

// Two levels are unwrapped: the outer one fails when the query fails, the inner one is empty when
// no row has this id.
Result<db::queries::ReviewedChange> read_change(db::Connection& connection, const std::string& id) {
    auto row = db::queries::select_reviewed_change(connection, id);
    if (!row) return fail(std::move(row.error()));
    if (!*row) return fail(change_missing(id));
    return std::move(**row);
}
}  // namespace

std::optional<ReviewAction> parse_review_action(std::string_view text) {
    for (const auto& [action, name] : kActions) {
        if (name == text) return action;
    }
    return std::nullopt;
}

Result<std::vector<std::string>> parse_classification_filter(std::string_view text) {
    std::vector<std::string> names;
    for (const auto piece : std::views::split(text, ',')) {
        const std::string_view name = util::text::trim_unicode(std::string_view(piece.begin(), piece.end()));
        // "drift, ,growth," therefore gives "drift" and "growth", and an empty text gives an empty
        // list rather than an error.
        if (name.empty()) continue;
        if (std::find(kClassifications.begin(), kClassifications.end(), name) == kClassifications.end()) {
            return fail(AppError::invalid(fmt::format(
                "invalid classification '{}': must be one of [\"pending\", \"expected\", \"growth\", \"drift\", "
                "\"unknown\"]",
                name)));
        }
        names.emplace_back(name);
    }
    return names;
}

Result<std::vector<db::queries::ReviewedChange>> list_changes(const std::shared_ptr<db::DbMutex>& db,
                                                              const char* holder, const ChangeListQuery& query) {
    db::queries::ChangeFilter filter{query.project_id, {}, query.user_action, query.since,
                                     query.limit ? std::min(*query.limit, kMaxChangePage) : kDefaultChangePage,
                                     query.offset.value_or(0)};
    // Parsed before the lock is taken, so a bad filter fails without waiting for the database. A
    // filter of only commas and blanks leaves the same empty list as an absent one.
    if (query.classification) {
        auto names = parse_classification_filter(*query.classification);
        if (!names) return fail(std::move(names.error()));
        filter.classifications = std::move(*names);
    }
    auto connection = hold(db, holder);
    if (!connection) return fail(std::move(connection.error()));
    return db::queries::select_reviewed_changes(**connection, filter);
}

std::string_view review_action_text(ReviewAction action) {
    for (const auto& [known, name] : kActions) {
        if (known == action) return name;
    }
    // An enumerator added without a row in `kActions` would end here, with empty text.
    return {};
}

// Uses the caller's connection and takes no lock itself, so it can run while the caller still
// holds the guard. If its own query fails, that error is returned in place of the explanation.
AppError change_not_pending_error(db::Connection& connection, const std::string& id) {
    auto state = db::queries::select_change_review_state(connection, id);
    if (!state) return std::move(state.error());
    if (!*state) return change_missing(id);
    return AppError::conflict(fmt::format("change_event {} {} ({})", id, "already reviewed", (*state)->user_action));
}

Result<db::queries::ReviewedChange> get_change(const std::shared_ptr<db::DbMutex>& db, const char* holder,
                                               const std::string& id) {
    auto connection = hold(db, holder);
    if (!connection) return fail(std::move(connection.error()));
    return read_change(**connection, id);
}

Result<db::queries::ChangeCounts> change_summary(const std::shared_ptr<db::DbMutex>& db, const char* holder,
                                                 const std::string& project_id) {
    auto connection = hold(db, holder);
    if (!connection) return fail(std::move(connection.error()));
    return db::queries::count_project_changes(**connection, project_id);
}

Result<db::queries::ReviewedChange> set_change_action(const std::shared_ptr<db::DbMutex>& db, const char* holder,
                                                      const std::string& id, std::string_view user_action) {
    // Tested ahead of the parse, which would also refuse "pending" but report it as Invalid
    // instead of Conflict.
    if (user_action == "pending") {
        return fail(AppError::conflict(fmt::format("change_event {}: cannot be reset to pending", id)));
    }
    const auto action = parse_review_action(user_action);
    if (!action) {
        return fail(AppError::invalid(fmt::format(
            "invalid user_action '{}': must be one of [\"accepted\", \"dismissed\", \"flagged\"]", user_action)));
    }
    auto connection = hold(db, holder);
    if (!connection) return fail(std::move(connection.error()));
    auto changed = db::queries::set_pending_change_action(**connection, id, review_action_text(*action));
    if (!changed) return fail(std::move(changed.error()));
    // Zero rows means the id is missing or the change is no longer pending; the count alone can't
    // tell which, so the state is looked up under the same hold.
    if (*changed != 1) return fail(change_not_pending_error(**connection, id));
    return read_change(**connection, id);
}

}  // namespace kestrune::services::change_review
