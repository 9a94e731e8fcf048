/*
 * Decides whether an operation naming another project may be taken into a room, and moves the
 * room's local binding to that project when it is adopted. Adoption changes the database first,
 * then the session's id, then the registry entry, and fills in what the local project lacks.
 * Following is for a binding that has already moved: it skips the database rebind and updates the
 * session and registry.
 */
#include "sync/engine/adoption.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "db/queries/sync_intake.hpp"
#include "db/queries/sync_share.hpp"
#include "sync/engine/session.hpp"
#include "sync/engine_registry.hpp"
#include "util/random.hpp"

namespace kestrune::sync::engine {

namespace {
constexpr std::size_t kMcpTokenBytes = 32;
}

// An empty optional means no objection, a text is the reason for refusing, and an error means the
// lookup itself failed.
Result<std::optional<std::string>> foreign_project_refusal(db::Connection& connection, std::string_view session_id,
                                                           std::string_view cloud_id, std::string_view op_project_id) {
    if (op_project_id == session_id) return std::optional<std::string>{};
    if (session_id == cloud_id) {
        auto presence = db::queries::project_presence(connection, op_project_id);
        if (!presence) return fail(presence.error());
        // A session still under its cloud id may take the named project if it is absent here, or
        // present with neither sync state nor token. Having either one leads to the refusal.
        if (!presence->exists || (!presence->has_sync_state && !presence->has_mcp_token)) return std::optional<std::string>{};
    }
    return std::optional<std::string>{fmt::format(
        "sync engine: operation names project {} but this room's project here is {}; not applied", op_project_id, session_id)};
}

// Retiring comes first, so if it fails the room keeps its old binding.
Result<void> bind_room_to_project(db::Connection& connection, std::string_view session_id, std::string_view new_id) {
    // What this device wrote under that id before the membership (a copy it left and deleted, say)
    // is local history: the room never takes it as this member's edits.
    if (auto retired = db::queries::retire_unsent_ops(connection, new_id); !retired) return fail(retired.error());
    return db::queries::rekey_sync_state(connection, session_id, new_id);
}

Result<void> adopt_project_id(db::Connection& connection, std::string& session_id, const std::string& new_id) {
    if (new_id == session_id) return {};
    if (auto bound = bind_room_to_project(connection, session_id, new_id); !bound) return bound;
    // `session_id` is the caller's own variable and changes after the rebind succeeded, so a
    // failed rebind leaves it naming the old project.
    session_id = new_id;
    return complete_local_project(connection, session_id);
}

Result<void> adopt_session_project_id(SessionContext& session, const std::string& new_id) {
    // A copy, because the call below overwrites `session.project_id` and the registry still needs
    // the old key.
    const std::string old_id = session.project_id;
    if (auto adopted = adopt_project_id(session.db, session.project_id, new_id); !adopted) return adopted;
    if (auto registry = session.environment.registry.lock()) registry->rename_engine_entry(old_id, session.project_id);
    return {};
}

Result<void> follow_bound_project_id(SessionContext& session, const std::string& new_id) {
    if (new_id == session.project_id) return {};
    const std::string old_id = std::exchange(session.project_id, new_id);
    if (auto registry = session.environment.registry.lock()) registry->rename_engine_entry(old_id, session.project_id);
    return complete_local_project(session.db, session.project_id);
}

// Can be repeated: an existing token is kept, and a project not here yet is a success with nothing
// done, leaving the work to a later call.
Result<void> complete_local_project(db::Connection& connection, std::string_view project_id) {
    auto presence = db::queries::project_presence(connection, project_id);
    if (!presence) return fail(presence.error());
    if (!presence->exists) return {};
    if (!presence->has_mcp_token) {
        auto token = util::random::random_hex(kMcpTokenBytes);
        if (!token) return fail(AppError::internal("sync engine: the system's random source failed"));
        if (auto filled = db::queries::fill_empty_mcp_token(connection, project_id, *token); !filled) return filled;
    }
    auto path = db::queries::sync_local_path(connection, project_id);
    if (!path) return fail(path.error());
    // Without a local path there is no repository to connect, and the project counts as complete.
    if (!*path) return {};
    return db::queries::ensure_repo_connection(connection, project_id, **path);
}

}  // namespace kestrune::sync::engine
