// Joining a project that a member of the active organisation shared: this installation records a
// local copy of the cloud project in `sync_state`, keyed by the cloud id until the engine's first
// snapshot brings the project's records and its own id.
//
// The caller has made sure that the request names the active organisation and that a gateway is
// configured. `join_org_project` then checks that the cloud id has the accepted shape (Invalid
// "invalid project id") and that a chosen folder exists (it is stored canonical;
// repo_connections/project_folder.hpp words the refusals). Then, under the main lock labelled
// "sync_join::join_project" and in one transaction: a local project with `op_project_id`, or a
// project kept when it left this very room (whatever the request names), refuses the join
// (LocalCopyExists), a row already using the cloud id refuses it (AlreadyJoined), else the
// row is written and this installation's device id made sure of. The transaction keeps a failure
// from leaving a row behind that no retry could replace. Nothing here starts the engine.
// Blocks on the database; any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::sharing {

inline constexpr char kJoinLockLabel[] = "sync_join::join_project";

struct JoinRequest {
    std::string cloud_project_id;
    std::string org_id;
    std::optional<std::string> local_path;     // the folder as the page chose it; none: no folder
    std::optional<std::string> capability;     // the member's capability as the gateway listed it
    std::optional<std::string> op_project_id;  // the project id the organisation's records carry
};

enum class JoinOutcome { Joined, LocalCopyExists, AlreadyJoined };

struct JoinResult {
    JoinOutcome outcome = JoinOutcome::Joined;
    std::string device_id;  // set when joined
};

// "viewer" and "maintainer" exactly (case-sensitive); anything else, none included, "editor".
std::string_view role_for_capability(const std::optional<std::string>& capability);

Result<JoinResult> join_org_project(const std::shared_ptr<db::DbMutex>& db, const JoinRequest& request);

}  // namespace kestrune::services::sharing
