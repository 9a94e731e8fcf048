#include "services/sharing/join_project.hpp"

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/projects.hpp"
#include "db/queries/sync_join.hpp"
#include "db/queries/sync_ops.hpp"
#include "db/savepoint.hpp"
#include "services/account/active_org.hpp"
#include "services/gateway/gateway_address.hpp"
#include "services/repo_connections/project_folder.hpp"
#include "services/sharing/cloud_project_id.hpp"

namespace kestrune::services::sharing {

namespace {

constexpr db::RollbackReport kJoinRollback{"kestrune_lib::api::handlers::sync_share::sync_join",
                                           "failed to undo a join"};

Result<JoinResult> record_join(db::Connection& conn, const JoinRequest& request,
                               const std::optional<std::string>& folder) {
    if (request.op_project_id) {
        auto local = db::queries::project_exists(conn, *request.op_project_id);
        // The database's own words, as the other lookups of this route answer them.
        if (!local) return fail(AppError::internal(local.error().payload_text()));
        if (*local) return JoinResult{JoinOutcome::LocalCopyExists, {}};
    }
    auto present = db::queries::cloud_project_present(conn, request.cloud_project_id);
    if (!present) return fail(std::move(present.error()));
    if (*present) return JoinResult{JoinOutcome::AlreadyJoined, {}};
    const db::queries::JoinedSyncState row{request.cloud_project_id, request.org_id,
                                           std::string(role_for_capability(request.capability)), folder};
    if (auto inserted = db::queries::insert_joined_sync_state(conn, row); !inserted) return fail(inserted.error());
    auto device = db::queries::ensure_device_id(conn);
    if (!device) return fail(std::move(device.error()));
    return JoinResult{JoinOutcome::Joined, std::move(*device)};
}

}  // namespace

std::string_view role_for_capability(const std::optional<std::string>& capability) {
    if (capability == "viewer") return "viewer";
    if (capability == "maintainer") return "maintainer";
    return "editor";
}

Result<JoinResult> join_org_project(db::registry::RegistryHandle* registry, const std::shared_ptr<db::DbMutex>& db,
                                    const JoinRequest& request) {
    if (auto active = account::require_active_org(registry, request.org_id); !active) return fail(active.error());
    if (!gateway::gateway_address()) return fail(AppError::unavailable(std::string(gateway::kGatewayUrlMissing)));
    if (!is_cloud_project_id(request.cloud_project_id)) return fail(AppError::invalid(std::string(kInvalidProjectId)));
    std::optional<std::string> folder;
    if (request.local_path) {
        auto checked = repo_connections::checked_project_folder(*request.local_path);
        if (!checked) return fail(std::move(checked.error()));
        folder = checked->string();
    }
    auto held = db::lock_db(db, kJoinLockLabel);
    if (!held) return fail(std::move(held.error()));
    return db::in_savepoint(**held, "join_project", kJoinRollback,
                            [&] { return record_join(**held, request, folder); });
}

}  // namespace kestrune::services::sharing
