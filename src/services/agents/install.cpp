// Installing and removing one agent's integration in one project.
#include <algorithm>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "db/lock_guard.hpp"
#include "db/queries/agents.hpp"
#include "integrations/added_members.hpp"
#include "integrations/agent_file_issues.hpp"
#include "integrations/broken_token_files.hpp"
#include "integrations/half_blocks.hpp"
#include "integrations/agent_file_writer.hpp"
#include "integrations/agent_issues.hpp"
#include "integrations/connected_folder.hpp"
#include "integrations/context_problems.hpp"
#include "integrations/developer_originals.hpp"
#include "integrations/edited_own_files.hpp"
#include "integrations/gitignore_entries.hpp"
#include "integrations/integration_presence.hpp"
#include "integrations/left_file.hpp"
#include "integrations/linked_copies.hpp"
#include "integrations/not_plain_files.hpp"
#include "integrations/read_only_gitignore.hpp"
#include "integrations/staged_token_copies.hpp"
#include "integrations/token_copies.hpp"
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

constexpr const char* kUninstallHolder = "agents::uninstall";

// A file of the agent's own that it refused to edit as it stands: the user must act, so the
// answer is a conflict rather than a failure of the program.
bool refused_shared_file(AgentKind agent, const IntegrationError& error) {
    const auto* serialize = error.get<IntegrationError::Serialize>();
    const auto* io = error.get<IntegrationError::Io>();
    switch (agent) {
        case AgentKind::Gemini: return integrations::is_gemini_settings_issue(error);
        case AgentKind::Copilot:
            return serialize && (serialize->text.starts_with(".mcp.json") || serialize->text.starts_with("mcpServers"));
        case AgentKind::Antigravity:
            return (serialize && serialize->text.starts_with(".agents/mcp_config.json")) ||
                   (io && io->source.kind == IoKind::InvalidData &&
                    integrations::path_ends_with(io->path, ".agents/mcp_config.json"));
        default: return false;
    }
}

// An entry of the user's standing where Kestrune would write: its own message names the entry and
// the remedy.
const OsError* entry_in_the_way(const IntegrationError& error) {
    const auto* io = error.get<IntegrationError::Io>();
    return io && io->source.code == 0 && io->source.kind == IoKind::AlreadyExists ? &io->source : nullptr;
}

// A file of the agent's that Kestrune will not read as it stands (a fifo, a file over the size it
// reads): its own message names the file and the reason, and only the user can change it.
const OsError* unreadable_as_it_stands(const IntegrationError& error) {
    const OsError* source = nullptr;
    if (const auto* io = error.get<IntegrationError::Io>()) source = &io->source;
    if (const auto* unsafe = error.get<IntegrationError::UnsafePath>();
        unsafe && unsafe->error.kind == integrations::AgentFileError::Kind::Io) {
        source = &unsafe->error.io;
    }
    if (!source || source->code != 0) return nullptr;
    return source->kind == IoKind::NotRegularFile || source->kind == IoKind::TooLarge ? source : nullptr;
}

AppError unreadable_file_refusal(const OsError& source, AgentKind agent, std::string_view act) {
    const std::string_view remedy =
        source.kind == IoKind::TooLarge ? "make it smaller" : "replace it with a plain file";
    return AppError::conflict(fmt::format("{}, so Kestrune left it untouched: {}, then {} {} again", source.message,
                                          remedy, act, integrations::agent_display_name(agent)));
}

AppError install_failure(AgentKind agent, const IntegrationError& error) {
    if (const OsError* unreadable = unreadable_as_it_stands(error)) return unreadable_file_refusal(*unreadable, agent, "connect");
    std::string text = error.display();
    // A link where the agent's folder goes, or a path leading outside the project: the folder is
    // not as the install needs it, and only the user can change that.
    if (const auto* unsafe = error.get<IntegrationError::UnsafePath>();
        unsafe && unsafe->error.kind != integrations::AgentFileError::Kind::Io) {
        return AppError::conflict(fmt::format(
            "{}. Kestrune never writes through a link or outside the project: replace it with a plain folder or "
            "file of the project, then connect {} again",
            text, integrations::agent_display_name(agent)));
    }
    if (const OsError* entry = entry_in_the_way(error)) {
        return AppError::conflict(fmt::format("{}; then connect {} again", entry->display(),
                                              integrations::agent_display_name(agent)));
    }
    if (error.get<IntegrationError::TokenFileTracked>() || error.get<IntegrationError::TrackedTokenPresent>() ||
        error.get<IntegrationError::NotRepositoryRoot>() || error.get<IntegrationError::LeftUntouched>() ||
        refused_shared_file(agent, error)) {
        return AppError::conflict(std::move(text));
    }
    if (error.get<IntegrationError::PermissionDenied>()) return AppError::forbidden(std::move(text));
    // A folder or file the developer made read-only (or immutable): theirs to change, not the
    // program's fault.
    if (const auto* io = error.get<IntegrationError::Io>(); io && io->source.kind == IoKind::PermissionDenied) {
        return AppError::conflict(fmt::format(
            "{}: it is read-only or closed to Kestrune by its permissions, so nothing was connected. Make it "
            "writable (clear the read-only or immutable flag), then connect {} again",
            text, integrations::agent_display_name(agent)));
    }
    return AppError::internal(std::move(text));
}

// Gemini CLI reports context files it could not bring up to date on the side; the first becomes
// the agent's issue although the connect went through.
std::optional<IntegrationError> first_context_problem(const fs::path& root,
                                                      std::vector<integrations::ContextProblem> problems) {
    if (problems.empty()) return std::nullopt;
    return IntegrationError(IntegrationError::Io{root / problems.front().file,
                                                 OsError::raised(IoKind::Other, std::move(problems.front().message))});
}

// The paths of the agent's files in the project.
std::vector<fs::path> managed_paths(const integrations::AgentIntegration& integration, const fs::path& root) {
    std::vector<fs::path> paths;
    for (const auto& file : integration.managed_files(root)) paths.push_back(file.path);
    return paths;
}

// The agent's files and the project's .gitignore, which every disconnect edits.
std::vector<fs::path> edited_by_disconnect(std::vector<fs::path> paths, const fs::path& root) {
    paths.push_back(root / integrations::kGitignore);
    return paths;
}

// What stops a disconnect of the agent before it takes anything out of any file: a file it would
// have to leave as it is (too large to read, a fifo; recorders gone from one file while the server
// stays in another would be half a disconnect; a .gitignore that is not a plain file), a token file
// it cannot read or one hiding a copy of the token under a repeated key, a file reached through a
// link whose copy holds the program's entries or that has other names (a hard link) holding them,
// a file kept out of git made a folder or a link, one
// of the program's Markdown blocks missing its start or end line, one of the program's own files
// in its folder made a link, a fifo or a folder, a .gitignore holding the program's lines made
// read-only, a file the program made whole that the developer edited since, the token staged in
// git's index, or a copy of the token the developer's tools made where git would stage it.
std::optional<IntegrationError> refused_before_any_change(const integrations::AgentIntegration& integration,
                                                          const fs::path& root, const std::string& project_id,
                                                          std::string_view token) {
    const std::vector<fs::path> paths = managed_paths(integration, root);
    if (auto gitignore = integrations::gitignore_not_plain_refusal(root, paths, integration.kind())) return gitignore;
    if (auto own = integrations::program_file_not_plain_refusal(root, integration.kind())) return own;
    if (auto read_only = integrations::read_only_gitignore_refusal(root, integration.kind())) return read_only;
    for (const fs::path& path : edited_by_disconnect(paths, root)) {
        // A hook envelope is deleted, never read: a fifo there goes as the file would.
        if (path.lexically_relative(root).generic_string().starts_with(integrations::kHooksDirEntry)) continue;
        if (auto unreadable = integrations::unreadable_as_it_stands(root, path)) {
            return IntegrationError(IntegrationError::Io{path, std::move(*unreadable)});
        }
    }
    if (auto broken = integrations::broken_token_file_refusal(root, paths, token, integration.kind())) return broken;
    if (auto hidden = integrations::hidden_token_copy_refusal(root, paths, token, integration.kind())) return hidden;
    if (auto linked = integrations::linked_copy_refusal(root, paths, token, integration.kind())) return linked;
    if (auto hard = integrations::hard_link_refusal(root, edited_by_disconnect(paths, root), token, integration.kind())) {
        return hard;
    }
    if (auto standing = integrations::kept_file_not_plain_refusal(root, paths, integration.kind())) return standing;
    if (auto half = integrations::half_block_refusal(root, paths, integration.kind())) return half;
    if (auto edited = integrations::edited_own_file_refusal(root, project_id, integration.kind())) return edited;
    if (auto staged = integrations::staged_token_refusal(root, paths, token, integration.kind())) return staged;
    return integrations::token_copy_refusal(root, token, integration.kind());
}

integrations::ConnectContext context_for(const std::string& project_id, const ResolvedProject& project,
                                         std::uint16_t port) {
    return integrations::ConnectContext{project_id, project.root, project.mcp_token, port,
                                        integrations::default_recorder_events()};
}

// An install or uninstall holds the project's mutex from before it reads the project's root and
// token until its last file is written.
struct ProjectOperation {
    const integrations::AgentIntegration* integration;
    std::unique_lock<std::mutex> held;
    ResolvedProject project;
};

// A folder renamed or moved outside the program keeps the connection where it went: a connect or
// disconnect at the old path could only make a new folder there or answer as if it had released
// what it never reached.
std::optional<AppError> folder_gone(const fs::path& root, AgentKind agent, std::string_view act) {
    std::error_code ec;
    if (fs::is_directory(root, ec)) return std::nullopt;
    const std::string_view name = integrations::agent_display_name(agent);
    return AppError::conflict(fmt::format(
        "The project's folder {0} is not there any more, so {1} was not {2}ed and nothing was changed. If you moved "
        "or renamed the folder, {1}'s files there still hold its connection and the project's token: link the "
        "project to the folder where it is now (Link folder…), then {2} {1} there.",
        root.string(), name, act));
}

// A folder made anew at the connected folder's path (that one renamed away, a fresh clone made
// where it stood) is not where the agents' files are: writing the developer's old files into it
// would give them to a folder that never had them, while the renamed one keeps the token.
// With nothing at the path the folder went away whole, agents' files and all.
AppError not_the_connected_folder(const std::string& project_id, const fs::path& root, std::string_view what) {
    if (auto left_behind = integrations::connected_folder_left_behind(project_id, root)) {
        return AppError::conflict(fmt::format(
            "This project was moved to {0} from {1} while its agents stayed connected in {1}, so {2} and nothing "
            "was written here. {1} still holds their recorders and the project's token: link the project to {1} "
            "again (Link folder…), disconnect them there, then move it.",
            root.string(), left_behind->string(), what));
    }
    std::error_code ec;
    if (fs::symlink_status(root, ec).type() == fs::file_type::not_found) {
        return AppError::conflict(fmt::format(
            "The project's folder {0} is not there any more: it was moved or renamed with this project's agents "
            "connected in it, so {1} and nothing was changed. That folder still holds their recorders and the "
            "project's token: link the project to the folder where it is now (Link folder…), then Kestrune can "
            "disconnect them there.",
            root.string(), what));
    }
    return AppError::conflict(fmt::format(
        "The folder at {0} is not the folder this project's agents were connected in: that one was moved or renamed, "
        "and another folder (a fresh clone, say) now stands at its path, so {1} and nothing was written here. The "
        "folder where the agents are connected still holds their recorders and the project's token: link the project "
        "to the folder where it is now (Link folder…), then disconnect them there.",
        root.string(), what));
}

Result<ProjectOperation> begin_operation(AgentsService& service, AgentKind agent, const std::string& project_id) {
    const integrations::AgentIntegration* integration = service.integration(agent);
    if (!integration) {
        return fail(AppError::unavailable(fmt::format("{} cannot be connected by this version of Kestrune",
                                                      integrations::agent_display_name(agent))));
    }
    auto held = service.lock_project(project_id);
    auto project = service.resolve_project(project_id);
    if (!project) return fail(project.error());
    return ProjectOperation{integration, std::move(held), std::move(*project)};
}

}  // namespace

Result<integrations::AgentInstallResult> AgentsService::install(AgentKind agent, const std::string& project_id,
                                                                std::uint16_t port,
                                                                const ManifestRewrite& rewrite_manifest) {
    auto operation = begin_operation(*this, agent, project_id);
    if (!operation) return fail(operation.error());
    if (auto gone = folder_gone(operation->project.root, agent, "connect")) return fail(std::move(*gone));
    const integrations::AgentIntegration* integration = operation->integration;
    const ResolvedProject* project = &operation->project;
    if (auto edited = integrations::edited_own_file_connect_refusal(project->root, project_id, agent)) {
        return fail(AppError::conflict(std::move(*edited)));
    }
    const auto context = context_for(project_id, *project, port);
    // What the connect makes is noted, so that the disconnect takes away what it left empty; a
    // first connect that is refused puts everything back, so that it has written nothing.
    const std::vector<fs::path> paths = managed_paths(*integration, project->root);
    integrations::AbsentEntries absent;
    std::optional<integrations::ConnectSnapshot> before;
    std::vector<integrations::FileStand> stands;
    {
        const integrations::ReadOnce view;
        absent = integrations::absent_entries(project->root, paths);
        if (!integration->installed(project->root)) before = integrations::snapshot_before_connect(project->root, paths);
        stands = integrations::read_file_stands(project->root, paths);
    }

    std::optional<IntegrationError> side_problem;
    auto connected = [&] {
        if (agent != AgentKind::Gemini) return integration->connect(context);
        integrations::ContextProblemCollector problems;
        auto result = integration->connect(context);
        side_problem = first_context_problem(project->root, problems.take());
        return result;
    }();

    if (connected) {
        integrations::note_made_entries(project->root, absent, connected->warnings);
        integrations::note_connected_folder(project_id, project->root, connected->warnings);
        integrations::keep_originals(project->root, project_id, stands, connected->warnings, /*standing=*/true);
        if (side_problem) {
            issues_.record_integration_issue(project_id, project->root, agent, *side_problem);
        } else {
            issues_.clear(project_id, agent);
        }
        if (auto finished = finish_install(agent, project->root, project_id, rewrite_manifest); !finished) {
            return fail(finished.error());
        }
        watch_project_root(project_id, project->root);
        return std::move(*connected);
    }

    const IntegrationError& error = connected.error();
    if (before) {
        std::optional<fs::path> left_untouched;
        if (const auto* left = error.get<IntegrationError::LeftUntouched>()) left_untouched = project->root / left->file;
        integrations::undo_connect(*before, left_untouched);
    }
    // What a refused connect still wrote (its other files stay in use) can be given back later too.
    std::vector<std::string> unreported;
    integrations::keep_originals(project->root, project_id, stands, unreported);
    issues_.record_integration_issue(project_id, project->root, agent, error);
    const bool still_installed = integration->installed(project->root);
    if ((error.get<IntegrationError::TrackedTokenPresent>() || error.get<IntegrationError::GitUnreadable>()) &&
        still_installed) {
        rebuild_project_session_digest(project->root, project_id);
    }
    // The hooks file was refused, but the rest of the integration is in place and in use.
    if (error.get<IntegrationError::LeftUntouched>() && still_installed) {
        if (auto finished = finish_install(agent, project->root, project_id, rewrite_manifest); !finished) {
            logging::warn(kAgentsTarget, "follow-up after a refused hooks file failed",
                          {{"error", finished.error().to_string()}});
        }
    }
    return fail(install_failure(agent, error));
}

Result<integrations::AgentUninstallResult> AgentsService::uninstall(AgentKind agent, const std::string& project_id,
                                                                    const ManifestRewrite& rewrite_manifest) {
    auto operation = begin_operation(*this, agent, project_id);
    if (!operation) return fail(operation.error());
    if (auto gone = folder_gone(operation->project.root, agent, "disconnect")) return fail(std::move(*gone));
    if (integrations::is_other_than_connected_folder(project_id, operation->project.root)) {
        return fail(not_the_connected_folder(
            project_id, operation->project.root,
            fmt::format("{} was not disconnected", integrations::agent_display_name(agent))));
    }
    const integrations::AgentIntegration* integration = operation->integration;
    const ResolvedProject* project = &operation->project;

    // Antigravity and Gemini CLI can finish while their shared MCP file keeps Kestrune's server;
    // what was left, and a refused Retry of it, are theirs to report.
    const bool checks_left_file = integrations::left_file_target(agent, project->root).has_value();
    const std::vector<fs::path> paths = managed_paths(*integration, project->root);
    std::vector<integrations::FileStand> stands;
    // A token file that cannot be read as JSON cannot lose its entries: forgetting the connection
    // and its ignore line then would leave the token for git to take.
    std::optional<IntegrationError> refused;
    {
        const integrations::ReadOnce view;
        stands = integrations::read_file_stands(project->root, paths);
        refused = refused_before_any_change(*integration, project->root, project_id, project->mcp_token);
    }
    // The disconnect's own read-modify-writes read afresh.
    auto disconnected = [&]() -> integrations::IntegrationResult<integrations::AgentUninstallResult> {
        if (refused) return std::unexpected(std::move(*refused));
        return integration->disconnect(context_for(project_id, *project, 0));
    }();
    if (!disconnected) {
        const IntegrationError& error = disconnected.error();
        if (const OsError* unreadable = unreadable_as_it_stands(error)) {
            return fail(unreadable_file_refusal(*unreadable, agent, "disconnect"));
        }
        if (!error.get<IntegrationError::NotDisconnected>()) return fail(AppError::internal(error.display()));
        if (checks_left_file) {
            return fail(AppError::conflict(issues_.handle_disconnect_refusal(project_id, project->root, agent, error)));
        }
        issues_.record_integration_issue(project_id, project->root, agent, error);
        return fail(AppError::conflict(error.display()));
    }
    // A file the developer left alone gets their bytes back, unless another agent still writes in it.
    std::vector<fs::path> given_back;
    integrations::give_back_originals(
        project->root, project_id, stands, [&](const fs::path& file) { return file_in_use(project->root, file, agent); },
        given_back, disconnected->warnings);
    for (const fs::path& file : given_back) {
        if (std::find(disconnected->files_modified.begin(), disconnected->files_modified.end(), file) ==
            disconnected->files_modified.end()) {
            disconnected->files_modified.push_back(file);
        }
    }
    // A file the developer replaced with a link while connected is theirs: nothing the program
    // noted of the file that stood there stays to re-lay a later one.
    // So is one they deleted (or one that could not be read): what the connect put in it is gone.
    for (const fs::path& path : paths) {
        std::error_code ec;
        const bool deleted = std::any_of(stands.begin(), stands.end(), [&](const integrations::FileStand& stand) {
            return stand.path == path && !stand.bytes;
        });
        if ((!deleted && !fs::is_symlink(fs::symlink_status(path, ec))) || file_in_use(project->root, path, agent)) continue;
        integrations::forget_added_members(project->root, path.lexically_relative(project->root).generic_string());
    }
    integrations::remove_made_and_left_empty(project->root, paths, disconnected->warnings);
    // The backups' .gitignore entry stays only while a backup does.
    if (auto forgotten = integrations::forget_backup_entry_when_unused(project->root); !forgotten) {
        disconnected->warnings.push_back(
            fmt::format(".gitignore cleanup for {} failed: {}", integrations::kBackupIgnoreEntry, forgotten.error().display()));
    } else if (*forgotten) {
        disconnected->gitignore_cleaned = true;
    }
    if (checks_left_file) {
        if (auto left = integrations::check_left_file(agent, project->root)) {
            issues_.record_left_by_disconnect(project_id, agent, std::move(left->file), std::move(left->message));
        } else {
            issues_.clear(project_id, agent);
        }
    } else {
        issues_.clear(project_id, agent);
    }

    // These three agents take the adapter over on install; the others leave it to the user.
    if (agent == AgentKind::Antigravity || agent == AgentKind::Gemini || agent == AgentKind::Copilot) {
        if (!db_) return fail(AppError::unavailable("the main database is not open"));
        auto db_held = db::db_lock_guard(*db_, kUninstallHolder);
        if (db_held.poisoned) return fail(AppError::internal(fmt::format("db lock: {}", core::kPoisonedLockText)));
        auto reset = db::queries::reset_project_adapter(*db_held.guard, project_id, integrations::agent_wire_id(agent));
        if (!reset) return fail(AppError::internal(fmt::format("update adapter: {}", reset.error().to_string())));
    }  // the manifest rewrite below takes the lock itself
    rewrite_manifest_or_warn(rewrite_manifest, "manifest sync after uninstall failed (non-fatal)");
    bool any_held = false;
    {
        const integrations::ReadOnce view;
        for (std::size_t at = 0; at < integrations::kAgentKindCount && !any_held; ++at) {
            any_held = held_under(static_cast<AgentKind>(at), project->root);
        }
    }
    if (!any_held) integrations::forget_connected_folder(project_id);
    // The last step: a step above may have noted something again after the folder was let go (a
    // .gitignore the developer deleted leaves the note's own ignore file written anew), and the
    // program's folder goes when nothing but its own ignore file is left in it. A note the
    // developer broke went unread: it goes first.
    integrations::forget_unreadable_note(project->root);
    integrations::release_program_folder_if_unused(project->root);
    return std::move(*disconnected);
}

Result<void> AgentsService::release_folder(const std::string& project_id, const std::optional<fs::path>& moving_to) {
    auto project = resolve_project(project_id);
    if (!project) {
        // No folder that can be found (or no project): nothing of it can be connected anywhere.
        if (project.error().kind() != AppError::Kind::NotFound) {
            logging::info(kAgentsTarget, "no folder to give back for a project that leaves it",
                          {{"project_id", project_id}, {"reason", project.error().to_string()}});
        }
        return {};
    }
    if (integrations::is_other_than_connected_folder(project_id, project->root)) {
        // Linking the project to the folder its agents went with releases nothing: they stay
        // connected there, where the project now is.
        if (moving_to && !integrations::is_other_than_connected_folder(project_id, *moving_to)) return {};
        return fail(not_the_connected_folder(project_id, project->root, "the project keeps its folder"));
    }
    const auto keeps_folder = [&](AgentKind agent, const AppError& error) {
        std::string text = fmt::format("{} could not be disconnected from {}, so the project keeps its folder: {}",
                                       integrations::agent_display_name(agent), project->root.string(),
                                       error.payload_text());
        // A refusal is the developer's to clear (the text says how); anything else is the program's.
        const bool refused = error.kind() == AppError::Kind::Conflict || error.kind() == AppError::Kind::Forbidden;
        return refused ? AppError::conflict(std::move(text)) : AppError::internal(std::move(text));
    };
    // An agent whose marker file no longer reads is still connected there; and what would refuse
    // any one disconnect refuses before the first, so that a refusal leaves every agent as it was.
    // So is one whose files a clean of the ignored files took: the program's copies of the
    // developer's files are given back as the disconnect gives them.
    std::error_code folder_ec;
    const bool folder_there = fs::is_directory(project->root, folder_ec);
    const auto files_taken = [&](AgentKind agent) {
        const integrations::AgentIntegration* integration = integrations_.find(agent);
        if (!integration || !folder_there) return false;
        for (const fs::path& path : managed_paths(*integration, project->root)) {
            std::error_code ec;
            const bool gone = fs::symlink_status(path, ec).type() == fs::file_type::not_found;
            if (gone && integrations::original_kept(project->root, project_id, path)) return true;
        }
        return false;
    };
    std::vector<AgentKind> held;
    {
        const integrations::ReadOnce view;
        for (std::size_t at = 0; at < integrations::kAgentKindCount; ++at) {
            const auto agent = static_cast<AgentKind>(at);
            if (held_under(agent, project->root) || files_taken(agent)) held.push_back(agent);
        }
    }
    const ManifestRewrite later = [] { return Result<void>{}; };
    std::set<AgentKind> done;
    // Such a disconnect refuses before it changes anything (recording the agent's issue as the
    // disconnect does), and so does one whose file the agent itself no longer reads.
    for (AgentKind agent : held) {
        const integrations::AgentIntegration* integration = integrations_.find(agent);
        if (!integration) continue;
        bool refuses = false;
        {
            const integrations::ReadOnce view;
            refuses = !integration->installed(project->root) ||
                      refused_before_any_change(*integration, project->root, project_id, project->mcp_token).has_value();
        }
        if (!refuses) continue;
        if (auto removed = uninstall(agent, project_id, later); !removed) return fail(keeps_folder(agent, removed.error()));
        done.insert(agent);
    }
    for (AgentKind agent : held) {
        if (done.contains(agent)) continue;
        auto removed = uninstall(agent, project_id, later);
        if (!removed) return fail(keeps_folder(agent, removed.error()));
        logging::info(kAgentsTarget, "agent disconnected from a folder its project leaves",
                      {{"project_id", project_id}, {"agent", std::string(integrations::agent_wire_id(agent))}});
    }
    return {};
}

}  // namespace kestrune::services::agents
