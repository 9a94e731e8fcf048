// Kestrune's integrations in the agents' configurations, per project: installing and removing one
// agent, the agents list, and re-synchronising every installed integration to the current MCP
// port and token.
//
// State: the table of integrations (built once), the registry of configuration issues, and one
// mutex per project. That mutex serialises everything that writes a project's agent files
// (install, uninstall, re-synchronisation, and the hook install, which takes it through
// `lock_project`), and each of them reads the project's root and token only once it holds it, so
// a write can never put back an older token over a newer one. Re-synchronisation runs one pass at
// a time. Lock order: the re-synchronisation mutex, then a project's mutex, then the database
// locks; the main database lock is never held while an agent's files are read or written, nor
// across the registry database's lock or a manifest rewrite.
//
// Every member may be called from any thread once the service is shared; `set_digest_writer` is
// called before that. Logs use the target "kestrune_lib::services::agents" (re-synchronisation:
// "kestrune_lib::services::agents::resync"); no token is ever logged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/app_error.hpp"
#include "integrations/agent_integrations.hpp"
#include "integrations/agent_issues.hpp"
#include "services/monitor/project_root.hpp"

namespace kestrune::core {
template <typename Owed>
class OwedWork;
class WorkerSet;
}  // namespace kestrune::core
namespace kestrune::db {
class Connection;
class DbMutex;
}  // namespace kestrune::db
namespace kestrune::platform {
class DirWatcher;
}  // namespace kestrune::platform

namespace kestrune::services::agents {

using integrations::AgentKind;

// Re-writes the per-user manifest after an install or uninstall changed a project's adapter. The
// caller lends it; a failure is logged and never changes an answer.
using ManifestRewrite = std::function<Result<void>()>;

// Writes a project's session digest into its installed hook envelopes, under the main lock the
// caller holds; logs its own failures. The flag asks it to warn when no envelope is installed.
using SessionDigestWriter = std::function<void(db::Connection& connection, const std::filesystem::path& root,
                                               const std::string& project_id, bool warn_when_no_envelope)>;

struct ResolvedProject {
    std::filesystem::path root;  // as stored, not made canonical
    std::string mcp_token;
};

struct AgentListEntry {
    AgentKind agent = AgentKind::ClaudeCode;
    integrations::AgentDetection detection;
    bool installed = false;
    std::optional<integrations::AgentConfigIssue> issue;
    // Installed only: the agent's files Kestrune manages that exist now, and when a hook command of
    // that agent last reached the program for the project (its newest session's last_seen).
    std::vector<std::filesystem::path> files;
    std::optional<std::string> last_hook_at;
};

// What one of Kestrune's hooks does for the agent: records its work on the hook intake, hands it
// its Kestrune context (an envelope reader), asks before a production-class shell command, or is
// a plugin the agent loads instead of hook commands.
enum class RecorderPurpose { Records, Context, Guard, Plugin };
std::string_view recorder_purpose_text(RecorderPurpose purpose);  // "records", "context", "guard", "plugin"

// One hook Kestrune installed in an agent's file: the event and matcher as the file files it,
// and the command. A hooks file that is not JSON (a plugin) is one entry with neither event nor
// command.
struct InstalledRecorderHook {
    AgentKind agent = AgentKind::ClaudeCode;
    std::filesystem::path file;
    RecorderPurpose purpose = RecorderPurpose::Records;
    std::optional<std::string> event, matcher, command;
};

struct ResyncReport {
    std::vector<std::string> warnings;  // one per problem that stopped a project or the run
    std::uint64_t resynced = 0;         // integrations whose connect succeeded
    std::uint64_t drift_repaired = 0;   // of those, MCP files that changed although nothing was expected to
};

class AgentsService {
public:
    AgentsService(std::shared_ptr<db::DbMutex> db, monitor::RegistryHandle registry,
                  integrations::AgentIntegrations integrations);
    ~AgentsService();

    void set_digest_writer(SessionDigestWriter writer) { digest_writer_ = std::move(writer); }

    // Null when the agent's integration is not in this build.
    const integrations::AgentIntegration* integration(AgentKind agent) const { return integrations_.find(agent); }
    integrations::AgentIssueRegistry& issues() { return issues_; }

    // Whether an agent connected under `root` (other than `leaving`) writes into `file`.
    bool file_in_use(const std::filesystem::path& root, const std::filesystem::path& file,
                     std::optional<AgentKind> leaving = std::nullopt) const;

    // Holds the project's mutex until the lock goes.
    std::unique_lock<std::mutex> lock_project(const std::string& project_id);

    // The project's root (its first repository connection, else its registry entry) and MCP token;
    // remembers the root. A project that has no token yet is given one first. Errors: NotFound "project not found: <id>" / "registry entry not found
    // for project: <id>", Internal otherwise.
    Result<ResolvedProject> resolve_project(const std::string& project_id);

    // Connects the agent with the MCP port `port`, then stores its adapter, rewrites the manifest
    // and rebuilds the session digest. A refused connect (a file the agent's own rules refuse, a
    // link where the agent's folder goes, an entry of the user's in the way) is Conflict with the
    // remedy in words (Forbidden when the system denied a write), any other failure Internal; the
    // agent's issue is recorded first.
    Result<integrations::AgentInstallResult> install(AgentKind agent, const std::string& project_id,
                                                     std::uint16_t port, const ManifestRewrite& rewrite_manifest);
    // Disconnects the agent; Antigravity, Gemini CLI and GitHub Copilot then hand the project's
    // adapter back to "generic-mcp" while it still names them. A refusal is Conflict.
    Result<integrations::AgentUninstallResult> uninstall(AgentKind agent, const std::string& project_id,
                                                         const ManifestRewrite& rewrite_manifest);

    // Before a project goes or leaves its folder: disconnects every agent connected in its folder,
    // so that the folder's agent files are given back while the project can still take its entries
    // out. Nothing to do for a project without a folder it can find. The first refused or failed disconnect
    // stops it and is returned (the agents before it stay disconnected), saying the project keeps
    // its folder until it goes; the manifest is left for the caller to rewrite. A folder made anew
    // at the connected folder's path (connected_folder.hpp) is refused with nothing written, unless
    // the project is `moving_to` the folder its agents are connected in.
    Result<void> release_folder(const std::string& project_id,
                                const std::optional<std::filesystem::path>& moving_to = std::nullopt);

    // The seven agents in list order, for the active project (none: every entry asks the user to
    // open one). Never fails: a project whose folder cannot be found lists like no project.
    std::vector<AgentListEntry> list(const std::optional<std::string>& active_project_id);

    // The recorder hooks in the hook files of the agents installed in the project's folder, agents
    // in list order; none while no folder is linked. Files are read beneath the folder without
    // following a link, and a file that cannot be read or parsed lists nothing. Errors: the root
    // lookup's.
    Result<std::vector<InstalledRecorderHook>> recorder_hooks(const std::string& project_id);

    // Runs every installed integration's connect again with `port` and each project's current
    // token. Rewrites that were expected (a new port or token) are not counted as drift.
    ResyncReport resync_all(std::uint16_t port, bool change_expected);
    // After the project was linked to another folder (one renamed outside the program takes the
    // agent files with it): every agent connected there is connected again with `port`, so that
    // the commands the agents run read the project's context from where the folder is now, the
    // folder is noted as the one they are connected in, and the session digest is rebuilt there.
    // Nothing is written in a folder where no agent is connected; problems are logged.
    ResyncReport follow_linked_folder(const std::string& project_id, std::uint16_t port);
    // Writes every reachable project's session digest once; problems are logged.
    void rebuild_all_session_digests();
    // Writes the project's session digest into the agents' envelopes under `root`, under the main
    // lock (label "agents::install"); problems are logged. The caller holds no database lock.
    void rebuild_project_session_digest(const std::filesystem::path& root, const std::string& project_id);

    // The project's root .gitignore changed while its watcher ran (the developer's edit, a pull):
    // the ignore-line keeper, once it runs, checks the project's token files. Never waits.
    void root_gitignore_changed(const std::string& project_id);
    // Starts the worker "kestrune-ignore-lines", which runs `keep_token_files_ignored` for each
    // project `root_gitignore_changed` named, after the exit teardown's stop too for what is owed;
    // and a watch of the root folder of every project with an agent connected, so that a project
    // nobody selected (the selected one's watcher sees its own) has its ignore lines kept too.
    Result<void> start_ignore_line_keeper(core::WorkerSet& workers);
    // Tells whether the change consumer watches a project's whole tree (the selected one): its
    // .gitignore reaches the keeper through `root_gitignore_changed` once the developer's edit is
    // on the record, so the root watch leaves it to that road. Set before the keeper starts.
    void set_tree_watched(std::function<bool(const std::string& project_id)> watched) {
        tree_watched_ = std::move(watched);
    }
    // Watches the project's root folder for its .gitignore from now on; nothing
    // before the keeper started. Never fails: a watch that cannot be set is logged.
    void watch_project_root(const std::string& project_id, const std::filesystem::path& root);
    // Puts back at once the managed .gitignore entry of each token file a connected agent of the
    // project keeps its token in, when the entry is gone (the program's own write, as every write
    // of the .gitignore is); problems are logged.
    void keep_token_files_ignored(const std::string& project_id);

private:
    Result<void> finish_install(AgentKind agent, const std::filesystem::path& root, const std::string& project_id,
                                const ManifestRewrite& rewrite_manifest);
    bool installed_under(AgentKind agent, const std::filesystem::path& root) const;
    // Installed, or its marker file no longer reads while it still carries the program's marks
    // (integration_presence.hpp), or one of its files is reached through a link whose copy holds
    // the program's entries (linked_copies.hpp): connected all the same for every road out.
    bool held_under(AgentKind agent, const std::filesystem::path& root) const;
    // The reachable projects with an agent connected in their folder, and those folders.
    std::vector<std::pair<std::string, std::filesystem::path>> connected_project_roots();
    // One integration of one project during re-synchronisation; true when the project's digest
    // should be rewritten afterwards.
    bool resync_integration(AgentKind agent, const std::string& project_id, const ResolvedProject& project,
                            std::uint16_t port, bool change_expected, ResyncReport& report);

    std::shared_ptr<db::DbMutex> db_;
    monitor::RegistryHandle registry_;
    integrations::AgentIntegrations integrations_;
    integrations::AgentIssueRegistry issues_;
    SessionDigestWriter digest_writer_;

    std::mutex project_locks_mutex_;
    // Entries are never removed, so a mutex handed out stays where it is.
    std::unordered_map<std::string, std::unique_ptr<std::mutex>> project_locks_;
    std::mutex resync_mutex_;
    std::shared_ptr<core::OwedWork<std::set<std::string>>> ignore_checks_;
    // The root folders watched for their .gitignore, by watch tag (the project and its folder).
    std::mutex watched_roots_mutex_;
    std::unordered_map<std::size_t, std::pair<std::string, std::filesystem::path>> watched_roots_;
    std::unique_ptr<platform::DirWatcher> root_watcher_;
    std::function<bool(const std::string&)> tree_watched_;
};

}  // namespace kestrune::services::agents
