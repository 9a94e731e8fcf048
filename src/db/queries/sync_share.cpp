/*
 * Runs three constant statements for a share, each on the caller's connection, handing database
 * errors back as results.
 */
#include "db/queries/sync_share.hpp"

#include "db/connection.hpp"
#include "db/queries/sync_ops.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kProjectName = "SELECT name FROM project WHERE id = ?1";
// The seq IS NULL test spares numbered rows and makes a second run change nothing. It catches
// whatever is unsent at that moment, so operations meant for the room must be recorded after it
// has run.
constexpr std::string_view kRetireUnsent = "UPDATE sync_op SET seq = ?1 WHERE project_id = ?2 AND seq IS NULL";
constexpr std::string_view kInsertSharedState =
    "INSERT INTO sync_state (project_id, cloud_project_id, org_id, last_seq, role_cache, status) "
    "VALUES (?1, ?2, ?3, 0, 'maintainer', 'offline')";

}  // namespace

Result<std::optional<std::string>> read_project_name(Connection& connection, std::string_view project_id) {
    return first_optional_text(connection, kProjectName, project_id);
}

Result<std::int64_t> retire_unsent_ops(Connection& connection, std::string_view project_id) {
    return connection.execute(kRetireUnsent, kSeqRetired, project_id);
}

// The changed-row count is dropped; callers learn only success or the error.
Result<void> insert_shared_state(Connection& connection, std::string_view project_id, std::string_view cloud_project_id,
                                 std::string_view org_id) {
    auto inserted = connection.execute(kInsertSharedState, project_id, cloud_project_id, org_id);
    if (!inserted) return fail(inserted.error());
    return {};
}

}  // namespace kestrune::db::queries
