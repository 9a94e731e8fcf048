// Keeping the token files out of git while their agents stay connected: the managed .gitignore
// entry of a file that holds the project's MCP token goes back as soon as the file watcher sees
// the .gitignore lose it, not only at the next start, so that `git add -A` never stages the token.
#include <fmt/format.h>

#include "core/owed_work.hpp"
#include "integrations/agent_file_writer.hpp"
#include "integrations/gitignore_entries.hpp"
#include "logging/log.hpp"
#include "services/agents/agents_log.hpp"
#include "services/agents/agents_service.hpp"

namespace kestrune::services::agents {

namespace fs = std::filesystem;

void AgentsService::root_gitignore_changed(const std::string& project_id) {
    // Declined while no keeper runs: the next start's re-synchronisation puts the entries back.
    (void)ignore_checks_->note([&](std::set<std::string>& owed) { owed.insert(project_id); });
}

Result<void> AgentsService::start_ignore_line_keeper(core::WorkerSet& workers) {
    return core::start_owed_work_writer<std::set<std::string>>(
        workers, "kestrune-ignore-lines", ignore_checks_, [this](const std::set<std::string>& owed) {
            for (const std::string& project_id : owed) keep_token_files_ignored(project_id);
        });
}

void AgentsService::keep_token_files_ignored(const std::string& project_id) {
    auto held = lock_project(project_id);
    auto project = resolve_project(project_id);
    if (!project) {
        logging::debug(kAgentsTarget, "no folder whose token files to keep ignored",
                       {{"project_id", project_id}, {"reason", project.error().to_string()}});
        return;
    }
    const fs::path& root = project->root;
    std::set<std::string> checked;
    for (std::size_t at = 0; at < integrations::kAgentKindCount; ++at) {
        const auto agent = static_cast<AgentKind>(at);
        const integrations::AgentIntegration* integration = integrations_.find(agent);
        if (!integration || !integration->installed(root)) continue;
        for (const auto& file : integration->managed_files(root)) {
            const std::string relative = file.path.lexically_relative(root).generic_string();
            if (!integrations::is_token_file(relative) || !checked.insert(relative).second) continue;
            // Only a file that is there holds a token to keep out of git.
            auto text = integrations::read_file_inside_root(root, file.path);
            if (!text || !*text) continue;
            auto added = integrations::add_gitignore_entry(root, relative);
            if (!added) {
                logging::warn(kAgentsTarget, "a token file's .gitignore entry could not be put back",
                              {{"project_id", project_id}, {"file", relative}, {"error", added.error().display()}});
            } else if (*added == integrations::GitignoreOutcome::Written) {
                logging::info(kAgentsTarget, "a token file's .gitignore entry was put back",
                              {{"project_id", project_id}, {"file", relative}});
            }
        }
    }
}

}  // namespace kestrune::services::agents
