/*
 * Keeps a project's last observed commit on its repo_connection rows: saving writes to all of
 * them, reading consults only the one with the earliest created_at.
 */
#include "db/queries/repo_cursor.hpp"

#include "db/connection.hpp"

namespace kestrune::db::queries {

namespace {
constexpr std::string_view kObservedHead =
    "SELECT last_observed_head FROM repo_connection WHERE project_id = ?1 ORDER BY created_at LIMIT 1";
constexpr std::string_view kSaveHead =
    "UPDATE repo_connection SET last_observed_head = ?1, last_observed_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
    "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE project_id = ?2";
}  // namespace

Result<std::optional<std::string>> observed_head(Connection& connection, const std::string& project_id) {
    auto value = connection.query_value(kObservedHead, project_id);
    if (!value) return fail(value.error());
    if (!value->has_value()) return std::optional<std::string>{};
    // Only text counts as a mark. Any other stored value falls through to the empty result, so
    // callers cannot tell it from a project that has no connection.
    if (const auto* text = std::get_if<std::string>(&**value)) return std::optional<std::string>{*text};
    return std::optional<std::string>{};
}

Result<void> save_observed_head(Connection& connection, const std::string& project_id, const std::string& commit) {
    auto done = connection.execute(kSaveHead, commit, project_id);
    if (!done) return fail(done.error());
    return {};
}

}  // namespace kestrune::db::queries
