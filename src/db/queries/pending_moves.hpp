// Pending moves (`pending_move`): proposals to move a file's evidence from one ticket to another,
// unique per project, from ticket, to ticket and path. The caller holds the main lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

enum class PendingMoveSource { AgentJustify, SameBlob, User };
std::string_view pending_move_source_text(PendingMoveSource source);  // "agent_justify", "same_blob", "user"

struct NewPendingMove {
    std::string_view project_id;
    std::string_view receipt_id;
    std::string_view path;
    std::string_view from_task_id;
    std::string_view to_task_id;
    std::optional<std::string_view> blob_oid;
    std::optional<std::string_view> session_id;
    PendingMoveSource source = PendingMoveSource::SameBlob;
};

// Inserts the proposal as pending with a new id and the current time; none when a proposal of the
// same project, tickets and path already exists (nothing changes then), else the new row's id.
Result<std::optional<std::string>> insert_pending_move(Connection& connection, const NewPendingMove& move);

// The `created_at` texts of the project's pending_move rows of one source (any status).
Result<std::vector<std::string>> pending_move_times(Connection& connection, std::string_view project_id,
                                                    PendingMoveSource source);

}  // namespace kestrune::db::queries
