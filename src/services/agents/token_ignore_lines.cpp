// Keeping the token files out of git while their agents stay connected: the managed .gitignore
// entry of a file that holds the project's MCP token goes back as soon as the file watcher sees
// the .gitignore lose it, not only at the next start, so that `git add -A` never stages the token.
#include <algorithm>

#include <fmt/format.h>

#include "core/owed_work.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/agents.hpp"
#include "integrations/agent_file_writer.hpp"
#include "integrations/integration_presence.hpp"
#include "integrations/gitignore_entries.hpp"
#include "integrations/integration_presence.hpp"
#include "logging/log.hpp"
#include "platform/dir_watch.hpp"
#include "services/agents/agents_log.hpp"
#include "services/agents/agents_service.hpp"

namespace kestrune::services::agents {

namespace fs = std::filesystem;

namespace {
constexpr const char* kWatchHolder = "agents::watch_project_roots";

// An event after which the file at its path stands as its writer left it (or is gone).
bool settles_a_file(platform::DirEvent::Kind kind) {
    using Kind = platform::DirEvent::Kind;
    switch (kind) {
        case Kind::Written:
        case Kind::MovedIn:
        case Kind::MovedOut:
        case Kind::Renamed:
        case Kind::Remove: return true;
        case Kind::Create:
        case Kind::Data:
        case Kind::Metadata: return false;
    }
    return false;
}
}  // namespace

void AgentsService::root_gitignore_changed(const std::string& project_id) {
    // Declined while no keeper runs: the next start's re-synchronisation puts the entries back.
    (void)ignore_checks_->note([&](std::set<std::string>& owed) { owed.insert(project_id); });
}

Result<void> AgentsService::start_ignore_line_keeper(core::WorkerSet& workers) {
    auto started = core::start_owed_work_writer<std::set<std::string>>(
        workers, "kestrune-ignore-lines", ignore_checks_, [this](const std::set<std::string>& owed) {
            for (const std::string& project_id : owed) keep_token_files_ignored(project_id);
        });
    if (!started) return started;
    auto watcher = platform::DirWatcher::create(
        [this](const Result<platform::DirEvent>& event) {
            if (!event) return;
            // A .gitignore is read once its writer is done: one written in place is empty between
            // the writer's truncation and its write, and an entry put back into that would replace
            // the developer's whole file.
            if (!event->rescan && !settles_a_file(event->kind)) return;
            std::lock_guard held(watched_roots_mutex_);
            for (const auto& [tag, watched] : watched_roots_) {
                const bool names_gitignore =
                    event->rescan || std::any_of(event->paths.begin(), event->paths.end(), [&](const fs::path& path) {
                        return path.filename() == integrations::kGitignore && path.parent_path() == watched.second;
                    });
                if (!(event->rescan || event->tag == tag) || !names_gitignore) continue;
                if (tree_watched_ && tree_watched_(watched.first)) continue;
                root_gitignore_changed(watched.first);
            }
        },
        "kestrune-ignore-watch", platform::DirWatcher::ClosedWrites::Reported);
    if (!watcher) {
        logging::warn(kAgentsTarget, "project folders are not watched for their .gitignore; an unselected project's "
                                     "token files get their ignore lines back at the next start",
                      {{"error", watcher.error().to_string()}});
        return {};
    }
    {
        std::lock_guard held(watched_roots_mutex_);
        root_watcher_ = std::move(*watcher);
    }
    for (const auto& [project_id, root] : connected_project_roots()) watch_project_root(project_id, root);
    return {};
}

void AgentsService::watch_project_root(const std::string& project_id, const fs::path& root) {
    std::lock_guard held(watched_roots_mutex_);
    if (!root_watcher_) return;
    // Watched again at every connect: a folder made anew at the same path (renamed away and
    // back) is another folder to the kernel, and the same one gets its watch back unchanged.
    const std::size_t tag = watched_roots_.size() + 1;
    if (auto watching = root_watcher_->watch(root, /*recursive=*/false, tag); !watching) {
        logging::warn(kAgentsTarget, "a project folder could not be watched for its .gitignore",
                      {{"project_id", project_id}, {"error", watching.error().to_string()}});
        return;
    }
    watched_roots_.emplace(tag, std::make_pair(project_id, root));
}

std::vector<std::pair<std::string, fs::path>> AgentsService::connected_project_roots() {
    std::vector<std::pair<std::string, fs::path>> roots;
    if (!db_) return roots;
    std::vector<std::string> project_ids;
    {
        auto held = db::db_lock_guard(*db_, kWatchHolder);
        if (held.poisoned) return roots;
        auto listed = db::queries::list_project_ids(*held.guard);
        if (!listed) {
            logging::warn(kAgentsTarget, "no project folders to watch for their .gitignore",
                          {{"error", listed.error().to_string()}});
            return roots;
        }
        project_ids = std::move(*listed);
    }
    for (const std::string& project_id : project_ids) {
        if (monitor::skip_unreachable_project(*db_, registry_, project_id, "ignore-lines")) continue;
        auto project = resolve_project(project_id);
        if (!project) continue;
        for (std::size_t at = 0; at < integrations::kAgentKindCount; ++at) {
            if (!held_under(static_cast<AgentKind>(at), project->root)) continue;
            roots.emplace_back(project_id, project->root);
            break;
        }
    }
    return roots;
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
    // A .gitignore made a folder, a fifo or a link is the developer's to put back: no line of the
    // program's can go into it (the program never writes through a link), and every road out
    // refuses meanwhile, saying so.
    std::error_code ec;
    const auto gitignore = fs::symlink_status(root / integrations::kGitignore, ec);
    if (fs::exists(gitignore) && !fs::is_regular_file(gitignore)) return;
    // A connection whose marker file no longer reads still has its token files to keep out of git.
    // Which agents are held is read once, before any line is put back (each put-back reads the
    // .gitignore afresh).
    std::vector<AgentKind> held_agents;
    {
        const integrations::ReadOnce view;
        for (std::size_t at = 0; at < integrations::kAgentKindCount; ++at) {
            const auto agent = static_cast<AgentKind>(at);
            if (integrations_.find(agent) && held_under(agent, root)) held_agents.push_back(agent);
        }
    }
    std::set<std::string> checked;
    for (const AgentKind agent : held_agents) {
        const integrations::AgentIntegration* integration = integrations_.find(agent);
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
