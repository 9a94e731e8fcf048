/*
 * Reads the stored agent label of a session to tell Copilot sessions from others, and picks the
 * working folder out of a hook payload. copilot_session_project does the one lookup; the two
 * yes-or-no functions build on it and turn its failure into a logged false.
 */
#include "services/hooks/session_labels.hpp"

#include <nlohmann/json.hpp>

#include "db/queries/sessions.hpp"
#include "logging/log.hpp"
#include "services/hooks/hook_envelope.hpp"

namespace kestrune::services::hooks {

std::optional<std::string> hook_session_cwd(const nlohmann::json& payload) {
    if (bounded_payload_text(payload, "/agent_id", kMaxHookIdBytes)) return std::nullopt;
    auto folder = first_payload_string(payload, {"/cwd", "/workspace_roots/0"});
    // An overlong folder is refused, not cut, and the workspace root does not stand in for it.
    if (!folder || folder->size() > db::queries::kSessionTextLimit) return std::nullopt;
    return folder;
}

Result<std::optional<std::string>> copilot_session_project(db::Connection& connection, std::string_view session_id) {
    auto session = db::queries::get_agent_session(connection, session_id);
    if (!session) return fail(session.error());
    // A missing row and another agent's row both give none, which is a success and not an error.
    if (!*session || (*session)->agent != "copilot") return std::optional<std::string>{};
    return std::optional<std::string>{std::move((*session)->project_id)};
}

bool is_copilot_session(db::Connection& connection, std::string_view session_id) {
    auto project = copilot_session_project(connection, session_id);
    if (!project) {
        logging::debug(kHookSessionLogTarget, "hook session: session label unavailable",
                       {{"error", project.error().to_string()}});
        return false;
    }
    return project->has_value();
}

bool is_claude_copy_of_copilot(db::Connection& connection, std::string_view project_id, std::string_view session_id,
                               std::string_view agent) {
    if (agent != "claude") return false;
    auto project = copilot_session_project(connection, session_id);
    if (!project) {
        logging::debug(kHookSessionLogTarget, "hook recorder: session label unavailable",
                       {{"error", project.error().to_string()}});
        return false;
    }
    // An empty optional equals no string, so this also answers false for a session not stored as
    // Copilot's.
    if (*project != project_id) return false;
    logging::debug(kHookSessionLogTarget, "hook recorder: claude copy of a copilot row dropped",
                   {{"project_id", project_id}, {"session_id", session_id}});
    return true;
}

}  // namespace kestrune::services::hooks
