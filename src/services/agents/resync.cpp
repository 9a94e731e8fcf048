// Re-synchronisation: every installed integration of every reachable project brought back to the
// current MCP port and token, problems recorded for the Agents tab, drift reported, and the
// session digests rebuilt. Runs on the caller's thread (the boot thread, a token rotation, the MCP
// server supervision).
#include <optional>

#include <fmt/format.h>

#include "db/lock_guard.hpp"
#include "db/queries/agents.hpp"
#include "integrations/added_members.hpp"
#include "integrations/agent_file_writer.hpp"
#include "integrations/connected_folder.hpp"
#include "integrations/context_problems.hpp"
#include "integrations/developer_originals.hpp"
#include "integrations/edited_own_files.hpp"
#include "integrations/gitignore_entries.hpp"
#include "integrations/integration_presence.hpp"
#include "integrations/left_file.hpp"
#include "integrations/unreadable_agent_files.hpp"
#include "logging/log.hpp"
#include "services/agents/agents_log.hpp"
#include "services/agents/agents_service.hpp"

namespace kestrune::services::agents {

namespace fs = std::filesystem;
using integrations::IntegrationError;
using integrations::IoKind;
using integrations::OsError;

namespace {

constexpr const char* kResyncHolder = "resync::resync_all";
constexpr const char* kDigestHolder = "resync::rebuild_all_session_digests";
constexpr const char* kFollowHolder = "resync::follow_linked_folder";

// The bytes of the agent's MCP file; none when it is missing or cannot be read. Two reads that
// both fail count as the same content.
std::optional<std::string> read_mcp_file(const fs::path& root, const std::optional<fs::path>& path) {
    if (!path) return std::nullopt;
    auto text = integrations::read_file_inside_root(root, *path);
    if (!text || !*text) return std::nullopt;
    return std::move(**text);
}

std::optional<fs::path> mcp_config_file(const integrations::AgentIntegration& integration, const fs::path& root) {
    for (const auto& file : integration.managed_files(root)) {
        if (file.role == integrations::ManagedFileRole::McpConfig) return file.path;
    }
    return std::nullopt;
}

// The token files among the .gitignore entries a connect could not add, joined for the message.
std::string token_files_not_ignored(const std::vector<std::string>& entries) {
    std::string joined;
    for (const auto& entry : entries) {
        if (!integrations::is_token_file(entry)) continue;
        if (!joined.empty()) joined += ", ";
        joined += entry;
    }
    return joined;
}

}  // namespace

bool AgentsService::resync_integration(AgentKind agent, const std::string& project_id, const ResolvedProject& project,
                                       std::uint16_t port, bool change_expected, ResyncReport& report) {
    const fs::path& root = project.root;
    const integrations::AgentIntegration* integration = integrations_.find(agent);
    if (!integration) {
        // Nothing this build could rewrite; an agent left behind by a disconnect is still checked.
        if (!integrations::integration_installed(agent, root)) {
            integrations::check_uninstalled_agent_files(issues_, project_id, root, agent);
        }
        return false;
    }
    // What the start looks at before its connect reads each file once; the connect reads afresh.
    std::optional<integrations::ReadOnce> checks(std::in_place);
    std::vector<fs::path> paths;
    for (const auto& file : integration->managed_files(root)) paths.push_back(file.path);
    // A file the connect could only move aside or write anew (the developer's own text with the
    // program's entries in it, as every road out leaves such a file; a file the program made whole
    // that the developer edited) is left as it stands, and the agent's issue says which and what to
    // do.
    const auto left_as_it_stands = [&] {
        auto left = integrations::unreadable_at_start(root, paths, project.mcp_token, agent);
        if (!left) left = integrations::edited_own_file_at_start(root, project_id, agent);
        if (!left) return false;
        logging::warn(kResyncTarget,
                      "an agent's files were left as they stand: one of them cannot be read, or is one Kestrune made "
                      "that the developer edited",
                      {{"agent", integrations::agent_variant_name(agent)}, {"project", project_id},
                       {"file", left->file.value_or("")}});
        issues_.record(project_id, *left, left->message.value_or(""));
        return true;
    };
    if (!integration->installed(root)) {
        // Connected all the same when its marker file cannot be read as it stands (a fifo).
        const bool behind_its_marker = held_under(agent, root) && !integrations::integration_held(agent, root);
        if (!behind_its_marker || !left_as_it_stands()) {
            integrations::check_uninstalled_agent_files(issues_, project_id, root, agent);
        }
        return false;
    }
    // The user was asked to clean up a file a disconnect left; connecting again would undo that.
    if (auto issue = issues_.get(project_id, agent); issue && issue->kind == integrations::AgentIssueKind::LeftByDisconnect) {
        return false;
    }
    if (left_as_it_stands()) return false;

    const auto mcp_file = mcp_config_file(*integration, root);
    const auto before = read_mcp_file(root, mcp_file);
    const std::vector<integrations::FileStand> stands = integrations::read_file_stands(root, paths);
    // A file the developer deleted while connected that this start writes anew is the program's
    // making, which the disconnect takes away again; one a clean took is given back instead.
    std::vector<fs::path> deleted;
    for (const auto& stand : stands) {
        if (!stand.bytes && !stand.swept) deleted.push_back(stand.path);
    }
    const integrations::AbsentEntries absent = integrations::absent_entries(root, deleted);
    checks.reset();
    std::vector<std::string> not_ignored;
    std::vector<integrations::ContextProblem> problems;
    auto connected = [&] {
        integrations::GitignoreFailureCollector gitignore_failures;
        integrations::ContextProblemCollector context_problems;
        auto result = integration->connect(
            integrations::ConnectContext{project_id, root, project.mcp_token, port, integrations::default_recorder_events()});
        not_ignored = gitignore_failures.take();
        problems = context_problems.take();
        return result;
    }();
    // A start that rewrites a file (a new port, say) moves on what the program left in it, so that
    // a later disconnect still knows the developer has not touched it.
    std::vector<std::string> kept_warnings;
    integrations::keep_originals(root, project_id, stands, kept_warnings);
    if (connected) integrations::note_made_entries(root, absent, kept_warnings);
    for (const auto& warning : kept_warnings) {
        logging::warn(kResyncTarget, "an agent file's original could not be kept",
                      {{"project", project_id}, {"problem", warning}});
    }

    if (!connected) {
        const IntegrationError& error = connected.error();
        issues_.record_integration_issue(project_id, root, agent, error);
        return error.get<IntegrationError::TrackedTokenPresent>() || error.get<IntegrationError::GitUnreadable>();
    }

    if (const std::string files = token_files_not_ignored(not_ignored); !files.empty()) {
        issues_.record_integration_issue(
            project_id, root, agent,
            IntegrationError::Io{root / ".gitignore",
                                 OsError::raised(IoKind::Other, fmt::format("{} holds the access token and could not be "
                                                                            "added to .gitignore, so it is not ignored",
                                                                            files))});
    } else if (!problems.empty()) {
        issues_.record_integration_issue(
            project_id, root, agent,
            IntegrationError::Io{root / problems.front().file, OsError::raised(IoKind::Other, problems.front().message)});
    } else {
        issues_.clear(project_id, agent);
    }
    ++report.resynced;

    const bool changed = mcp_file && before != read_mcp_file(root, mcp_file);
    if (changed && !change_expected) {
        ++report.drift_repaired;
        logging::warn(kResyncTarget, "installed agent config had drifted from the resolved port/token and was repaired",
                      {{"event", "mcp.config.drift_repaired"},
                       {"agent", integrations::agent_variant_name(agent)},
                       {"project", project_id}});
    }
    return true;
}

ResyncReport AgentsService::resync_all(std::uint16_t port, bool change_expected) {
    // One pass at a time: two passes with different ports or tokens must not interleave.
    std::lock_guard one_pass(resync_mutex_);
    ResyncReport report;
    if (!db_) {
        report.warnings.push_back("list_projects failed: the main database is not open");
        return report;
    }
    std::vector<std::string> project_ids;
    {
        auto held = db::db_lock_guard(*db_, kResyncHolder);
        if (held.poisoned) {
            report.warnings.push_back(fmt::format("db lock poisoned: {}", core::kPoisonedLockText));
            return report;
        }
        auto listed = db::queries::list_project_ids(*held.guard);
        if (!listed) {
            report.warnings.push_back(fmt::format("list_projects failed: {}", listed.error().to_string()));
            return report;
        }
        project_ids = std::move(*listed);
    }

    for (const std::string& project_id : project_ids) {
        if (monitor::skip_unreachable_project(*db_, registry_, project_id, "resync")) continue;
        auto project_held = lock_project(project_id);
        auto project = resolve_project(project_id);
        if (!project) {
            report.warnings.push_back(fmt::format("resolve project {} failed: {}", project_id, project.error().to_string()));
            continue;
        }
        bool rewrite_digest = false;
        for (AgentKind agent : integrations::kResyncOrder) {
            rewrite_digest = resync_integration(agent, project_id, *project, port, change_expected, report) || rewrite_digest;
        }
        if (!rewrite_digest || !digest_writer_) continue;
        auto held = db::db_lock_guard(*db_, kResyncHolder);
        if (held.poisoned) {
            report.warnings.push_back(fmt::format("session digest rebuild for project {} skipped: db lock poisoned: {}",
                                                  project_id, core::kPoisonedLockText));
            continue;
        }
        digest_writer_(*held.guard, project->root, project_id, true);
    }
    return report;
}

ResyncReport AgentsService::follow_linked_folder(const std::string& project_id, std::uint16_t port) {
    std::lock_guard one_pass(resync_mutex_);
    ResyncReport report;
    auto project_held = lock_project(project_id);
    auto project = resolve_project(project_id);
    if (!project) {
        report.warnings.push_back(fmt::format("resolve project {} failed: {}", project_id, project.error().to_string()));
        return report;
    }
    bool connected = false;
    bool rewrite_digest = false;
    for (AgentKind agent : integrations::kResyncOrder) {
        if (!installed_under(agent, project->root)) continue;
        connected = true;
        rewrite_digest = resync_integration(agent, project_id, *project, port, /*change_expected=*/true, report) ||
                         rewrite_digest;
    }
    if (!connected) return report;
    integrations::note_connected_folder(project_id, project->root, report.warnings);
    for (const auto& warning : report.warnings) {
        logging::warn(kResyncTarget, "an agent in the newly linked folder could not be connected again",
                      {{"project", project_id}, {"warning", warning}});
    }
    watch_project_root(project_id, project->root);
    if (!rewrite_digest || !digest_writer_ || !db_) return report;
    auto held = db::db_lock_guard(*db_, kFollowHolder);
    if (held.poisoned) {
        report.warnings.push_back(fmt::format("session digest rebuild for project {} skipped: db lock poisoned: {}",
                                              project_id, core::kPoisonedLockText));
        return report;
    }
    digest_writer_(*held.guard, project->root, project_id, true);
    return report;
}

void AgentsService::rebuild_all_session_digests() {
    if (!digest_writer_ || !db_) return;
    std::vector<std::string> project_ids;
    {
        auto held = db::db_lock_guard(*db_, kDigestHolder);
        if (held.poisoned) {
            logging::warn(kResyncTarget, "boot digest rebuild: db lock poisoned",
                          {{"error", std::string(core::kPoisonedLockText)}});
            return;
        }
        auto listed = db::queries::list_project_ids(*held.guard);
        if (!listed) {
            logging::warn(kResyncTarget, "boot digest rebuild: list_projects failed", {{"error", listed.error().to_string()}});
            return;
        }
        project_ids = std::move(*listed);
    }
    for (const std::string& project_id : project_ids) {
        if (monitor::skip_unreachable_project(*db_, registry_, project_id, "digest")) continue;
        auto project = resolve_project(project_id);
        if (!project) continue;
        const bool any_installed = std::any_of(integrations::kResyncOrder.begin(), integrations::kResyncOrder.end(),
                                               [&](AgentKind agent) { return installed_under(agent, project->root); });
        if (!any_installed) continue;
        auto held = db::db_lock_guard(*db_, kDigestHolder);
        if (held.poisoned) {
            logging::warn(kResyncTarget, "boot digest rebuild: db lock poisoned (skipping project)",
                          {{"project_id", project_id}, {"error", std::string(core::kPoisonedLockText)}});
            continue;
        }
        digest_writer_(*held.guard, project->root, project_id, true);
    }
}

}  // namespace kestrune::services::agents
