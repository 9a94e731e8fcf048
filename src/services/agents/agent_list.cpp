// The agents list of the Agents tab.
#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "integrations/agent_file_writer.hpp"
#include "integrations/connected_folder.hpp"
#include "integrations/git_tracking.hpp"
#include "integrations/integration_presence.hpp"
#include "integrations/linked_copies.hpp"
#include "integrations/project_mcp_json.hpp"
#include "integrations/token_copies.hpp"
#include "integrations/unreadable_agent_files.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/agents.hpp"
#include "db/queries/sessions.hpp"
#include "logging/log.hpp"
#include "services/agents/agents_service.hpp"

namespace kestrune::services::agents {

namespace fs = std::filesystem;
using integrations::AgentConfigIssue;
using integrations::AgentDetection;

namespace {

AgentDetection open_a_project(AgentKind agent) {
    return AgentDetection{false, {}, fmt::format("Open a project to detect {}", integrations::agent_display_name(agent))};
}

AgentDetection not_in_build(AgentKind agent) {
    return AgentDetection{
        false, {}, fmt::format("{} cannot be connected by this version of Kestrune", integrations::agent_display_name(agent))};
}

// A `.mcp.json` that still holds Kestrune's entry and token although no agent it knows claims it:
// nothing reads as connected, so the user would not otherwise learn that the token is there.
std::optional<AgentConfigIssue> unclaimed_entry_issue(AgentKind agent, const fs::path& root) {
    auto value = integrations::read_project_mcp_json(root);
    if (!value || !integrations::has_unclaimed_server_entry(*value)) return std::nullopt;
    return AgentConfigIssue{
        std::string(integrations::kProjectMcpJson), integrations::AgentIssueKind::LeftByDisconnect, agent,
        fmt::format("{} still holds the Kestrune server entry and its access token, but its _kestrune_managed marker "
                    "lists no agent Kestrune knows, so no agent reads as connected. Retry removes the entry and the "
                    "marker.",
                    integrations::kProjectMcpJson)};
}

// A folder renamed or moved outside the program: every agent connected in it stays connected
// there, with the project's token in its files, and only the user knows where it went.
AgentConfigIssue folder_gone_issue(AgentKind agent, const fs::path& root) {
    return AgentConfigIssue{
        std::nullopt, integrations::AgentIssueKind::FolderGone, agent,
        fmt::format("This project's folder {} is not there any more. If you moved or renamed it, the agents connected "
                    "there are still connected, with the project's token in their files: link the project to the "
                    "folder where it is now, then disconnect them there.",
                    root.string())};
}

// A folder made anew at the connected folder's path (that one renamed away, a fresh clone made
// where it stood): nothing here reads as connected, yet the renamed folder keeps the connection.
AgentConfigIssue other_folder_issue(AgentKind agent, const fs::path& root) {
    return AgentConfigIssue{
        std::nullopt, integrations::AgentIssueKind::FolderGone, agent,
        fmt::format("The folder at {} is not the folder this project's agents were connected in: that one was moved "
                    "or renamed, and another folder now stands at its path. The agents connected there are still "
                    "connected, with the project's token in their files: link the project to the folder where it is "
                    "now, then disconnect them there.",
                    root.string())};
}

// The project linked to another folder while its agents stayed connected in the one it left,
// which still stands where it was: nothing was moved or renamed outside the program, and the old
// folder is where the token and the recorders are.
AgentConfigIssue left_behind_issue(AgentKind agent, const fs::path& root, const fs::path& connected) {
    return AgentConfigIssue{
        std::nullopt, integrations::AgentIssueKind::FolderGone, agent,
        fmt::format("This project was moved to {0} from {1}, and the agents connected in {1} are still connected "
                    "there, with the project's token in their files: link the project to {1} again, disconnect them "
                    "there, then move it.",
                    root.string(), connected.string())};
}

// A token file of a connected agent that git does not ignore, asked of git itself: a line below
// Kestrune's entry (`!.mcp.json`, as a pull of the team's .gitignore brings it) undoes it while
// the entry stays, and `git add -A` would stage the project's token.
std::optional<AgentConfigIssue> token_not_ignored_issue(AgentKind agent, const integrations::AgentIntegration& integration,
                                                        const fs::path& root) {
    for (const auto& file : integration.managed_files(root)) {
        const std::string relative = file.path.lexically_relative(root).generic_string();
        std::error_code ec;
        if (!integrations::is_token_file(relative) || !fs::is_regular_file(fs::symlink_status(file.path, ec))) continue;
        auto ignored = integrations::is_ignored_by_git(root, relative);
        if (!ignored || !*ignored || **ignored) continue;
        return AgentConfigIssue{
            relative, integrations::AgentIssueKind::TokenNotIgnored, agent,
            fmt::format("{0} holds the project's MCP token, but git does not ignore it: a later line of .gitignore "
                        "(such as !{0}) undoes Kestrune's entry for it, so git add -A would stage the token. Take "
                        "that line out of .gitignore, or disconnect {1}.",
                        relative, integrations::agent_display_name(agent))};
    }
    return std::nullopt;
}

// A copy of the token the developer's tools made (token_copies.hpp), said on the agent it stops.
AgentConfigIssue token_copy_issue(AgentKind agent, const integrations::TokenCopy& copy) {
    return AgentConfigIssue{copy.path, integrations::AgentIssueKind::TokenNotIgnored, agent,
                            integrations::token_copy_notice(copy, agent)};
}

// A token file moved into the developer's dotfiles and linked back, which the program never writes
// through: once the project's token changed (a rotation), the copy holds a dead one, and the agent
// can no longer reach the program although its files read as connected.
std::optional<AgentConfigIssue> dead_linked_token_issue(AgentKind agent, const integrations::AgentIntegration& integration,
                                                        const fs::path& root, const std::string& token) {
    for (const auto& file : integration.managed_files(root)) {
        const std::string relative = file.path.lexically_relative(root).generic_string();
        if (!integrations::is_token_file(relative)) continue;
        const auto target = integrations::linked_copy_missing_token(root, file.path, token);
        if (!target) continue;
        const std::string_view name = integrations::agent_display_name(agent);
        return AgentConfigIssue{
            relative, integrations::AgentIssueKind::WriteFailed, agent,
            fmt::format("{0} is reached through a link to {1}, which Kestrune never writes through, so it still "
                        "holds an MCP token that is no longer the project's (the token was rotated since) and {2} "
                        "cannot reach Kestrune. Put the file back in the project in place of the link (rm {0} && "
                        "mv {1} {0}), then connect {2} again.",
                        relative, target->string(), name)};
    }
    return std::nullopt;
}

constexpr const char* kLastSeenHolder = "agents.list.last_seen";
constexpr const char* kTokenHolder = "agents.list.token";

// The project's MCP token; empty when it cannot be read (the list still answers).
std::string project_token(db::DbMutex& db, const std::string& project_id) {
    auto held = db::lock_db(db, kTokenHolder);
    if (!held) return {};
    auto token = db::queries::project_mcp_token(**held, project_id);
    return token ? std::move(*token) : std::string{};
}

// Label -> newest last_seen; empty when it cannot be read (the list still answers).
std::vector<std::pair<std::string, std::string>> last_hook_calls(db::DbMutex& db, const std::string& project_id) {
    auto held = db::lock_db(db, kLastSeenHolder);
    if (!held) return {};
    auto pairs = db::queries::agent_last_seen(**held, project_id);
    if (!pairs) {
        logging::warn("kestrune_lib::services::agents", "agent last-seen times could not be read",
                      {{"error", pairs.error().to_string()}});
        return {};
    }
    return std::move(*pairs);
}

// A file with two roles (Gemini CLI's settings hold its MCP server and its hooks) is one file.
std::vector<fs::path> present_files(const integrations::AgentIntegration& integration, const fs::path& root) {
    std::vector<fs::path> files;
    for (const auto& file : integration.managed_files(root)) {
        std::error_code ec;
        if (std::find(files.begin(), files.end(), file.path) != files.end()) continue;
        if (fs::is_regular_file(fs::symlink_status(file.path, ec))) files.push_back(file.path);
    }
    return files;
}

}  // namespace

std::vector<AgentListEntry> AgentsService::list(const std::optional<std::string>& active_project_id) {
    std::optional<fs::path> root;
    if (active_project_id && db_) {
        auto resolved = monitor::resolve_project_root(*db_, registry_, *active_project_id);
        if (resolved && *resolved) root = std::move(**resolved);
    }

    std::vector<std::pair<std::string, std::string>> last_seen;
    std::string token;
    if (root) {
        last_seen = last_hook_calls(*db_, *active_project_id);
        token = project_token(*db_, *active_project_id);
    }

    std::vector<AgentListEntry> entries;
    for (AgentKind agent : integrations::kAgentListOrder) {
        AgentListEntry entry;
        entry.agent = agent;
        if (!root) {
            entry.detection = open_a_project(agent);
            entries.push_back(std::move(entry));
            continue;
        }
        const auto* integration = integrations_.find(agent);
        std::error_code ec;
        if (!fs::is_directory(*root, ec)) {
            entry.detection = AgentDetection{false, {}, std::nullopt};
            entry.issue = folder_gone_issue(agent, *root);
            entries.push_back(std::move(entry));
            continue;
        }
        entry.detection = integration ? integration->detect(*root) : not_in_build(agent);
        entry.installed = held_under(agent, *root);
        entry.issue = issues_.get(*active_project_id, agent);
        if (!entry.issue && integrations::is_other_than_connected_folder(*active_project_id, *root)) {
            const auto left_behind = integrations::connected_folder_left_behind(*active_project_id, *root);
            entry.issue = left_behind ? left_behind_issue(agent, *root, *left_behind) : other_folder_issue(agent, *root);
        }
        if (!entry.issue && (agent == AgentKind::ClaudeCode || agent == AgentKind::Copilot)) {
            entry.issue = unclaimed_entry_issue(agent, *root);
        }
        if (!entry.issue && entry.installed && integration) {
            std::vector<fs::path> paths;
            for (const auto& file : integration->managed_files(*root)) paths.push_back(file.path);
            entry.issue = integrations::unreadable_while_connected(*root, paths, agent);
        }
        if (!entry.issue && entry.installed && integration) {
            entry.issue = token_not_ignored_issue(agent, *integration, *root);
        }
        if (!entry.issue && entry.installed && integration) {
            entry.issue = dead_linked_token_issue(agent, *integration, *root, token);
        }
        if (entry.installed && integration) {
            entry.files = present_files(*integration, *root);
            const std::string_view label = integrations::agent_session_label(agent);
            for (const auto& [name, seen] : last_seen) {
                if (name == label) entry.last_hook_at = seen;
            }
        }
        entries.push_back(std::move(entry));
    }
    // Every road out of a connected agent refuses while a copy of the token stands; with none
    // reading as connected any more (its folder renamed aside), the agent it was copied from says it.
    const bool any_installed =
        std::any_of(entries.begin(), entries.end(), [](const AgentListEntry& entry) { return entry.installed; });
    if (root && (any_installed || integrations::has_connected_folder(*active_project_id))) {
        const auto copies = integrations::stageable_token_copies(*root, token);
        for (AgentListEntry& entry : entries) {
            if (copies.empty() || entry.issue) continue;
            if (any_installed ? entry.installed : integrations::copied_from(copies.front().path, entry.agent)) {
                entry.issue = token_copy_issue(entry.agent, copies.front());
            }
        }
    }
    return entries;
}

}  // namespace kestrune::services::agents
