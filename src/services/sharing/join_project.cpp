#include "services/sharing/join_project.hpp"

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/projects.hpp"
#include "db/queries/sync_join.hpp"
#include "db/queries/sync_ops.hpp"
#include "services/repo_connections/project_folder.hpp"
#include "services/sharing/cloud_project_id.hpp"

namespace kestrune::services::sharing {

namespace {

Result<JoinResult> record_join(db::Connection& conn, const JoinRequest& request,
                               const std::optional<std::string>& folder) {
    if (request.op_project_id) {
        auto local = db::queries::project_exists(conn, *request.op_project_id);
        // The database's own words, as the other lookups of this route answer them.
        if (!local) return fail(AppError::internal(local.error().payload_text()));
        if (*local) return JoinResult{JoinOutcome::LocalCopyExists, {}};
    }
    // A copy kept when this room was left is refused whatever the body names: joined under the
    // room's id beside it, the engine could neither adopt the copy nor hold the room's rows.
    auto kept = db::queries::kept_copy_of_room(conn, request.cloud_project_id);
    if (!kept) return fail(AppError::internal(kept.error().payload_text()));
    if (*kept) return JoinResult{JoinOutcome::LocalCopyExists, {}};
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

Result<JoinResult> join_org_project(const std::shared_ptr<db::DbMutex>& db, const JoinRequest& request) {
    if (!is_cloud_project_id(request.cloud_project_id)) return fail(AppError::invalid(std::string(kInvalidProjectId)));
    std::optional<std::string> folder;
    if (request.local_path) {
        auto checked = repo_connections::checked_project_folder(*request.local_path);
        if (!checked) return fail(std::move(checked.error()));
        folder = checked->string();
    }
    auto held = db::lock_db(db, kJoinLockLabel);
    if (!held) return fail(std::move(held.error()));
    // The write lock from the start: the engines write the same tables on connections of their own,
    // and a transaction that read first could not take it afterwards.
    auto transaction = db::queries::ApplyTransaction::begin(**held);
    if (!transaction) return fail(std::move(transaction.error()));
    auto joined = record_join(**held, request, folder);
    // A refusal wrote nothing; a failure is rolled back with the transaction.
    if (!joined || joined->outcome != JoinOutcome::Joined) return joined;
    if (auto committed = transaction->commit(); !committed) return fail(std::move(committed.error()));
    return joined;
}

}  // namespace kestrune::services::sharing
