/*
 * Counts, adds and removes rows of `related_project`, where the order of the two ids is the
 * direction of the link.
 */
#include "db/queries/related_projects.hpp"

#include "db/connection.hpp"

namespace kestrune::db::queries {

namespace {

// Counts outgoing links; projects that link to this one are not included.
constexpr std::string_view kCountLinks = "SELECT COUNT(*) FROM related_project WHERE project_id = ?1";
constexpr std::string_view kInsertLink =
    "INSERT INTO related_project (project_id, related_project_id, created_at) "
    "VALUES (?1, ?2, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))";
constexpr std::string_view kDeleteLink = "DELETE FROM related_project WHERE project_id = ?1 AND related_project_id = ?2";

}  // namespace

Result<std::uint64_t> count_related_projects(Connection& main, const std::string& project_id) {
    auto value = main.query_value(kCountLinks, project_id);
    if (!value) return fail(value.error());
    // COUNT(*) yields one integer row even when nothing matches, so a project without links gives
    // 0. The null branch also maps an absent or non-integer value to 0.
    const auto* count = *value ? std::get_if<std::int64_t>(&**value) : nullptr;
    return count ? static_cast<std::uint64_t>(*count) : 0;
}

Result<void> insert_related_project(Connection& main, const std::string& project_id, const std::string& related_id) {
    auto inserted = main.execute(kInsertLink, project_id, related_id);
    if (!inserted) return fail(inserted.error());
    return {};
}

Result<bool> delete_related_project(Connection& main, const std::string& project_id, const std::string& related_id) {
    auto deleted = main.execute(kDeleteLink, project_id, related_id);
    if (!deleted) return fail(deleted.error());
    // With a stored link from A to B, deleting (B, A) matches no row and answers false. Repeating
    // a successful delete also answers false, not an error.
    return *deleted > 0;
}

}  // namespace kestrune::db::queries
