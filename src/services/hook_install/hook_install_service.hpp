// Installing a project's own hook definitions into one agent's configuration file, removing them
// again, and re-checking them at re-synchronisation.
//
// A definition's command reaches an agent's file only after the developer approved that exact text
// on this device: an install lists the commands the file does not hold yet (`new_commands`), and
// refuses (ApprovalMismatch) unless each is among the request's `approved_commands`; the approved
// texts are then remembered by hash for the project. An uninstall takes the definitions out of the
// agent's file and leaves their targets as the developer set them. Re-synchronisation rewrites each
// agent file that holds what an install wrote (its `"_kestrune": true` entries, its fenced block),
// leaving out every command that is neither in the file nor approved here, so a definition changed
// by another member of a shared project never runs unseen, and a changed, deactivated or deleted
// definition leaves the file. A rewrite touches only what an install wrote: the agent
// integrations' own recorders stay.
//
// The project's folder is used as stored; one that is now reached through a link is refused.
//
// Every operation holds the project's mutex of the agents service for its whole work (so it never
// runs beside a connect, disconnect or re-sync of that project), takes the main database lock only
// to read the definitions and to store targets and approvals, and reads and writes the agent's
// file with no database lock held. Log target "kestrune_lib::api::handlers::hook_install".
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "hook_install/emitters.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::agents {
class AgentsService;
}

namespace kestrune::services::hook_install {

using kestrune::hook_install::EmitResult;
using kestrune::hook_install::InstallTarget;

struct InstallRequest {
    std::string project_id;
    std::string agent_id;
    std::vector<std::string> approved_commands;
};

struct InstallPreview {
    bool dry_run = false;
    std::string agent_id;
    std::string file_path;
    std::string format;
    std::string merged_content;
    std::vector<std::string> warnings;
    bool commit_viable = true;
    bool best_effort = false;
    std::vector<std::string> new_commands;
};

struct InstallFailure {
    enum class Kind : std::uint8_t {
        App,               // `error` says what and carries its kind
        ApprovalMismatch,  // a new command was not among the approved ones
    };
    Kind kind = Kind::App;
    AppError error = AppError::internal("");
};

template <typename T>
using InstallResult = std::expected<T, InstallFailure>;

using Emitter = std::function<EmitResult(InstallTarget, const std::vector<db::queries::Hook>&, const std::string&,
                                         const kestrune::hook_install::EmitContext&)>;

// What one project's re-check did.
struct HookResyncReport {
    std::vector<std::string> files_written;
    // "<agent id>: <command hash>" per command left out for want of approval.
    std::vector<std::string> awaiting_approval;
    std::vector<std::string> warnings;
};

class HookInstallService {
public:
    // `emitter` turns definitions into an agent's text; tests lend their own.
    HookInstallService(std::shared_ptr<db::DbMutex> db, std::shared_ptr<agents::AgentsService> agents,
                       Emitter emitter = kestrune::hook_install::emit_user_hooks);

    InstallResult<InstallPreview> run(bool dry_run, bool uninstall, const InstallRequest& request);

    // Re-checks and rewrites the agent files the project's definitions are installed into.
    Result<HookResyncReport> resync_project(const std::string& project_id);
    // The same, its problems logged: after the project's definitions changed.
    void refresh_project(const std::string& project_id);
    // Every project, one after the other; problems are logged.
    void resync_all();

private:
    std::shared_ptr<db::DbMutex> db_;
    std::shared_ptr<agents::AgentsService> agents_;
    Emitter emitter_;
};

}  // namespace kestrune::services::hook_install
