/*
 * Merges a project's hook definitions into agents' configuration files, either for one agent on
 * request or as a re-check of files that already hold installed entries. Both paths take the
 * project lock, check the root, read the definitions, let the emitter compute the whole new text
 * and hand it to write_config. A request compares new commands with those its caller approved and
 * stores their hashes after the write; the re-check compares with the stored hashes and drops what
 * is not among them. A request stops at its first problem, while the re-check notes an agent's
 * problem and moves on to the next.
 */
#include "services/hook_install/hook_install_service.hpp"

#include <algorithm>
#include <functional>
#include <set>

#include <fmt/format.h>

#include "db/lock_guard.hpp"
#include "db/queries/agents.hpp"
#include "db/queries/hook_approvals.hpp"
#include "db/queries/hooks.hpp"
#include "hook_install/command_hash.hpp"
#include "hook_install/conflicts.hpp"
#include "hook_install/hook_selection.hpp"
#include "integrations/agent_file_writer.hpp"
#include "integrations/developer_originals.hpp"
#include "integrations/git_tracking.hpp"
#include "integrations/managed_blocks.hpp"
#include "integrations/managed_markers.hpp"
#include "integrations/strict_json.hpp"
#include "logging/log.hpp"
#include "services/agents/agents_service.hpp"

namespace kestrune::services::hook_install {

namespace fs = std::filesystem;
namespace hi = kestrune::hook_install;
using db::queries::Hook;
using integrations::IntegrationError;

namespace {

constexpr const char* kTarget = "kestrune_lib::api::handlers::hook_install";
constexpr const char* kRunHolder = "hook_install::run";
constexpr const char* kResyncHolder = "hook_install::resync";
// Relative to the project root, because the git check and the token writer take the root
// separately.
constexpr std::string_view kGeminiSettings = ".gemini/settings.json";

// Wraps an ordinary error for callers that return InstallResult. ApprovalMismatch is the one
// failure built elsewhere, directly in run.
InstallFailure app_failure(AppError error) { return InstallFailure{InstallFailure::Kind::App, std::move(error)}; }

bool lists_target(const Hook& hook, std::string_view id) {
    return std::find(hook.install_targets.begin(), hook.install_targets.end(), id) != hook.install_targets.end();
}

// The project's folder as it was stored (a canonical path), refused when a link now stands
// anywhere on its way: resolving links here would follow a project folder swapped for one.
Result<fs::path> checked_root(const fs::path& root) {
    fs::path normal = root.lexically_normal();
    // Normalising works on the text alone and leaves a trailing separator: "/work/app/" has an
    // empty filename, and parent_path makes it "/work/app". A bare "/" has no filename either and
    // is kept as it is.
    if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
    if (auto reached = integrations::ensure_inside_root(normal, normal); !reached) {
        // Io means the folder could not be examined, which is answered as not found; any other
        // kind is a refusal of the path itself and is answered as invalid.
        if (reached.error().kind == integrations::AgentFileError::Kind::Io) {
            return fail(AppError::not_found(
                fmt::format("project root not accessible: {} ({})", root.string(), reached.error().display())));
        }
        return fail(AppError::invalid(fmt::format("agent config path refused: {}", reached.error().display())));
    }
    return normal;
}

// Both parts are read under one hold of the database lock, so no other holder can change the
// approvals between the two reads.
struct ProjectHooks {
    std::vector<Hook> rows;
    // Consulted by the re-check only; a request is judged by its own approved_commands.
    std::set<std::string> approved;  // hashes
};

// The result owns its data and the guard ends on return, so callers can emit and touch files
// without holding the lock.
Result<ProjectHooks> read_project_hooks(db::DbMutex& db, const char* holder, const std::string& project_id) {
    auto guard = db::lock_db(db, holder);
    if (!guard) return fail(AppError::internal(fmt::format("db lock: {}", guard.error().payload_text())));
    auto rows = db::queries::list_project_hooks(**guard, project_id);
    if (!rows) return fail(std::move(rows.error()));
    auto approved = db::queries::approved_command_hashes(**guard, project_id);
    if (!approved) return fail(std::move(approved.error()));
    return ProjectHooks{std::move(*rows), std::move(*approved)};
}

// The current text of the agent's file: none when it does not exist.
Result<std::optional<std::string>> read_existing(const fs::path& root, const fs::path& path) {
    auto read = integrations::read_file_inside_root(root, path);
    if (!read) {
        // A refused path is reported as invalid, while a read that failed on a permitted path is
        // an internal error.
        if (read.error().kind != integrations::AgentFileError::Kind::Io) {
            return fail(AppError::invalid(fmt::format("agent config path refused: {}", read.error().display())));
        }
        return fail(AppError::internal(fmt::format("read {}: {}", path.string(), read.error().display())));
    }
    return std::move(*read);
}

// ParseExisting and Unsupported pass the emitter's text on unchanged as an invalid request;
// anything else becomes internal with an "emit: " prefix. The re-check does not come through here
// and puts the raw text into its warnings.
InstallFailure emit_failure(hi::EmitFailure failure) {
    switch (failure.kind) {
        case hi::EmitFailure::Kind::ParseExisting:
        case hi::EmitFailure::Kind::Unsupported: return app_failure(AppError::invalid(std::move(failure.text)));
        case hi::EmitFailure::Kind::Other: break;
    }
    return app_failure(AppError::internal(fmt::format("emit: {}", failure.text)));
}

// A Gemini CLI settings text that carries Kestrune's MCP entry (and so the project's token) is
// never written into a file git tracks: the token would be one commit away from being shared.
Result<void> refuse_tracked_gemini_token(InstallTarget target, const fs::path& root, const std::string& merged) {
    if (target != InstallTarget::Gemini) return {};
    auto parsed = integrations::parse_ordered_json(merged);
    // Text that does not parse, or that parses without the managed server entry, is not held back
    // by this check.
    if (!parsed || !integrations::kestrune_server_is_managed(*parsed)) return {};
    auto tracked = integrations::is_tracked_by_git(root, kGeminiSettings);
    // If git's answer cannot be had, the write is refused; an unknown state is not taken for
    // untracked.
    if (!tracked) return fail(AppError::internal(tracked.error().display()));
    if (!*tracked) return {};
    // The normalised path serves only the message, with the constant itself as the fallback.
    const auto relative = integrations::normalize_repo_path(kGeminiSettings).value_or(std::string(kGeminiSettings));
    return fail(AppError::conflict(
        IntegrationError(IntegrationError::TrackedTokenPresent{relative, "Gemini CLI"}).display()));
}

// Keeps the kinds a caller can act on: an unsafe path is invalid and a token file tracked by git
// is a conflict. Everything else is internal and names the file.
AppError write_failure(const fs::path& path, const IntegrationError& error) {
    if (const auto* unsafe = error.get<IntegrationError::UnsafePath>()) {
        return AppError::invalid(fmt::format("agent config path refused: {}", unsafe->error.display()));
    }
    if (error.get<IntegrationError::TokenFileTracked>() || error.get<IntegrationError::TrackedTokenPresent>()) {
        return AppError::conflict(error.display());
    }
    return AppError::internal(fmt::format("write {}: {}", path.string(), error.display()));
}

// Writes the merged text, or deletes the file when there is none. Every write goes through the
// confined writer (exclusive temporary file with an unpredictable name, fsync, rename); the
// Gemini CLI settings hold the project's token and keep its 0600 mode and .gitignore entry.
constexpr std::string_view kCodexConfig = ".codex/config.toml";

Result<void> write_merged(InstallTarget target, const fs::path& root, const fs::path& path, const std::string& merged) {
    // Runs ahead of both the delete and the write, so a refusal leaves the file as it was.
    if (auto guarded = refuse_tracked_gemini_token(target, root, merged); !guarded) return guarded;
    // An empty string means "no file", so it is never written out as a zero-length file.
    if (merged.empty()) {
        auto removed = integrations::remove_file_inside_root(root, path);
        if (!removed) return fail(AppError::internal(fmt::format("delete {}: {}", path.string(), removed.error().display())));
        return {};
    }
    // This is the path the emitter returned, not the one run checked before reading, so it needs
    // its own check.
    if (auto inside = integrations::ensure_inside_root(root, path); !inside) {
        return fail(AppError::invalid(fmt::format("agent config path refused: {}", inside.error().display())));
    }
    if (target == InstallTarget::Gemini) {
        auto parsed = integrations::parse_ordered_json(merged);
        // The merged text decides, not whether this is an install or an uninstall: taking the
        // hooks out can leave the MCP entry behind, and then the file still holds the token.
        const auto content = parsed && integrations::kestrune_server_is_managed(*parsed) ? integrations::TokenContent::Holds
                                                                                        : integrations::TokenContent::Removed;
        // The writer gets the fixed relative name; `path` is used here only in the error text.
        auto written = integrations::write_token_file(root, kGeminiSettings, merged, "Gemini CLI", content);
        if (!written) return fail(write_failure(path, written.error()));
        return {};
    }
    // The TOML is not parsed: finding the managed block's start marker in the merged text is what
    // counts as holding the token.
    if (target == InstallTarget::Codex) {
        // The file also carries the integration's MCP block with the project's token.
        const auto content = merged.find(integrations::kHashManagedStart) != std::string::npos
                                 ? integrations::TokenContent::Holds
                                 : integrations::TokenContent::Removed;
        auto written = integrations::write_token_file(root, kCodexConfig, merged, "Codex", content);
        if (!written) return fail(write_failure(path, written.error()));
        return {};
    }
    auto written = integrations::write_file_atomic(root, path, merged);
    if (!written) return fail(write_failure(path, written.error()));
    return {};
}

// Whether a connected agent still writes into a file.
using StillUsed = std::function<bool(const fs::path&)>;

// `write_merged`, keeping what gives the developer's file back later: an install keeps the
// developer's original; an uninstall (`released`) gives it back when nothing else of the program's
// is left in it and the developer has not touched it since.
Result<void> write_config(InstallTarget target, const std::string& project_id, const fs::path& root, const fs::path& path,
                          const std::string& merged, const StillUsed* released = nullptr) {
    // Must come before write_merged, which replaces or deletes the very file these stands
    // describe.
    const std::vector<integrations::FileStand> stands = integrations::read_file_stands(root, {path});
    if (auto written = write_merged(target, root, path, merged); !written) return written;
    std::vector<std::string> warnings;
    // The pointer selects the branch. The re-check passes none, so it keeps originals even when
    // its rewrite takes out the last installed entry.
    if (released) {
        std::vector<fs::path> given_back;
        integrations::give_back_originals(root, project_id, stands, *released, given_back, warnings);
    } else {
        integrations::keep_originals(root, project_id, stands, warnings);
    }
    // The agent's file is already written at this point, so these problems are logged and the call
    // still succeeds.
    for (const auto& warning : warnings) {
        logging::warn(kTarget, "an agent file's original could not be kept", {{"problem", warning}});
    }
    return {};
}

// Command texts in hook order, duplicates included, as the collision search takes them.
std::vector<std::string> actions_of(const std::vector<Hook>& hooks) {
    std::vector<std::string> actions;
    actions.reserve(hooks.size());
    for (const auto& hook : hooks) actions.push_back(hook.action);
    return actions;
}

}  // namespace

HookInstallService::HookInstallService(std::shared_ptr<db::DbMutex> db, std::shared_ptr<agents::AgentsService> agents,
                                       Emitter emitter)
    : db_(std::move(db)), agents_(std::move(agents)), emitter_(std::move(emitter)) {}

// A caller normally makes a dry run first, shows new_commands to the developer and sends the
// accepted texts back in approved_commands. Neither the agent's file nor the database is written
// before write_config, so each earlier return, preview or failure, leaves both as they were.
InstallResult<InstallPreview> HookInstallService::run(bool dry_run, bool uninstall, const InstallRequest& request) {
    const auto target = hi::install_target_from_str(request.agent_id);
    if (!target) return std::unexpected(app_failure(AppError::invalid(fmt::format("unknown agent_id '{}'", request.agent_id))));
    if (!db_) return std::unexpected(app_failure(AppError::unavailable("the main database is not open")));
    const std::string_view target_id = hi::install_target_id(*target);

    // `held` is not read again; it keeps the project locked until the function returns. It is
    // taken before the project is resolved so that the root, the rows and the file are all read
    // within one locked stretch.
    auto held = agents_->lock_project(request.project_id);
    auto project = agents_->resolve_project(request.project_id);
    if (!project) return std::unexpected(app_failure(std::move(project.error())));
    auto root = checked_root(project->root);
    if (!root) return std::unexpected(app_failure(std::move(root.error())));

    auto hooks = read_project_hooks(*db_, kRunHolder, request.project_id);
    if (!hooks) return std::unexpected(app_failure(std::move(hooks.error())));
    // An uninstall is treated as an install of no hooks: the emitter gets an empty list and the
    // current text, and what it returns is the file without the installed entries.
    const std::vector<Hook> selected = uninstall ? std::vector<Hook>{} : hi::hooks_for_target(hooks->rows, *target, *root);

    const fs::path path = hi::hook_config_path(*target, *root);
    if (auto inside = integrations::ensure_inside_root(*root, path); !inside) {
        return std::unexpected(
            app_failure(AppError::invalid(fmt::format("agent config path refused: {}", inside.error().display()))));
    }
    auto existing = read_existing(*root, path);
    if (!existing) return std::unexpected(app_failure(std::move(existing.error())));
    const bool exists = existing->has_value();
    // The emitter sees a missing file as empty text; `exists` keeps the difference for the early
    // return further down.
    const std::string current = existing->value_or("");

    auto emitted = emitter_(*target, selected, current, hi::EmitContext{request.project_id, *root});
    if (!emitted) return std::unexpected(emit_failure(std::move(emitted.error())));

    InstallPreview preview;
    preview.dry_run = dry_run;
    preview.agent_id = std::string(target_id);
    preview.file_path = emitted->path.string();
    preview.format = std::string(hi::format_name(emitted->format));
    preview.merged_content = emitted->merged;
    preview.best_effort = emitted->best_effort;
    if (!uninstall) {
        // Only JSON files are searched for collisions, so in other formats the warnings stay empty
        // and commit_viable stays true. The search reads the current text, because the merged one
        // contains the hooks' own commands as well.
        if (emitted->format == hi::FileFormat::Json) {
            for (auto& collision : hi::find_user_hook_collisions(current, actions_of(selected))) {
                preview.warnings.push_back("user-authored entry collides with Kestrune command: " + collision);
            }
        }
        // Left empty for an uninstall, which therefore passes the approval check without any
        // approved commands.
        preview.new_commands = hi::new_hook_commands(emitted->format, current, selected);
    }
    // Collisions are the only source of warnings here, so a single one blocks the write.
    preview.commit_viable = preview.warnings.empty();

    if (!dry_run) {
        // Texts must match exactly, and approved entries that are not new are ignored. With new
        // commands "a" and "b" and only "a" approved, "b" fails the whole request and "a" is not
        // installed either. The error text is empty because the kind alone carries the meaning.
        for (const auto& command : preview.new_commands) {
            const auto& approved = request.approved_commands;
            if (std::find(approved.begin(), approved.end(), command) == approved.end()) {
                return std::unexpected(InstallFailure{InstallFailure::Kind::ApprovalMismatch, AppError::conflict("")});
            }
        }
    }

    // Nothing is written when there are neither hooks nor a file, on a dry run, or after a
    // collision. An empty selection with an existing file goes on, since entries from an earlier
    // install may have to come out.
    if ((selected.empty() && !exists) || dry_run || !preview.commit_viable) return preview;
    // An uninstall from a file that holds none of the hooks' entries has nothing to take out: the
    // developer's file stays exactly as it is rather than being rewritten in the plain form.
    if (uninstall && !hi::holds_emitted_entries(*target, current)) return preview;

    // Handed over by address and only for an uninstall, where its presence makes write_config give
    // originals back. It must stay alive until that call returns.
    const StillUsed still_used = [&](const fs::path& file) { return agents_->file_in_use(*root, file); };
    if (auto written = write_config(*target, request.project_id, *root, emitted->path, emitted->merged, uninstall ? &still_used : nullptr);
        !written) {
        return std::unexpected(app_failure(std::move(written.error())));
    }

    // An uninstall takes the hooks out of the agent's file and leaves the definitions' targets as
    // the developer set them, so that installing again brings the same hooks back.
    if (uninstall) return preview;
    {
        // A second, separate hold of the lock; the first ended inside read_project_hooks. Targets
        // and approvals are stored only after the file was written, so a failed write records
        // neither.
        auto guard = db::lock_db(*db_, kRunHolder);
        if (!guard) {
            return std::unexpected(app_failure(AppError::internal(fmt::format("db lock: {}", guard.error().payload_text()))));
        }
        // A row gains the target only if it is not of system origin, does not list it yet and was
        // among the emitted hooks. If such a row lists "codex" and this run installs
        // "claude-code", it is stored as "codex", "claude-code".
        for (const Hook& row : hooks->rows) {
            if (row.system_origin || lists_target(row, target_id)) continue;
            const bool emitted_row = std::any_of(selected.begin(), selected.end(), [&](const Hook& h) { return h.id == row.id; });
            if (!emitted_row) continue;
            std::vector<std::string> targets = row.install_targets;
            targets.emplace_back(target_id);
            if (auto stored = db::queries::set_hook_install_targets(**guard, row.id, targets); !stored) {
                return std::unexpected(app_failure(std::move(stored.error())));
            }
        }
        // Each of these commands passed the approval check above. The hash function is the one the
        // re-check uses, so the same text is recognised there later.
        if (!preview.new_commands.empty()) {
            std::vector<std::string> hashes;
            for (const auto& command : preview.new_commands) hashes.push_back(hi::command_hash(command));
            if (auto stored = db::queries::approve_command_hashes(**guard, request.project_id, hashes); !stored) {
                return std::unexpected(app_failure(std::move(stored.error())));
            }
        }
    }
    // As after an agent's install, the session digest goes into the envelopes under the root.
    agents_->rebuild_project_session_digest(*root, request.project_id);
    return preview;
}

// Only the steps all agents share, such as resolving the project or reading its rows, fail the
// call. A returned report can still carry warnings for single agents, so callers have to look at
// them.
Result<HookResyncReport> HookInstallService::resync_project(const std::string& project_id) {
    if (!db_) return fail(AppError::unavailable("the main database is not open"));
    auto held = agents_->lock_project(project_id);
    auto project = agents_->resolve_project(project_id);
    if (!project) return fail(std::move(project.error()));
    auto root = checked_root(project->root);
    if (!root) return fail(std::move(root.error()));
    auto hooks = read_project_hooks(*db_, kResyncHolder, project_id);
    if (!hooks) return fail(std::move(hooks.error()));

    HookResyncReport report;
    // Walks the enumerators by number, which relies on their values running from 0 without gaps
    // and on Copilot being the last. An agent added after it would be left out of the re-check.
    for (std::uint8_t value = 0; value <= static_cast<std::uint8_t>(InstallTarget::Copilot); ++value) {
        const auto target = static_cast<InstallTarget>(value);
        const std::string_view target_id = hi::install_target_id(target);
        // Only a file that holds what an install wrote is rewritten: one the developer uninstalled
        // from stays as it is, and one whose last definition was deleted loses its command.
        const fs::path path = hi::hook_config_path(target, *root);
        auto existing = read_existing(*root, path);
        if (!existing) {
            report.warnings.push_back(fmt::format("{}: {}", target_id, existing.error().payload_text()));
            continue;
        }
        // The missing-file test has to come first, because the second one dereferences the
        // optional.
        if (!*existing || !hi::holds_emitted_entries(target, **existing)) continue;
        const std::string current = **existing;
        std::vector<Hook> selected = hi::hooks_for_target(hooks->rows, target, *root);
        // Commands already in the file are not fresh and need no stored approval. If the file
        // holds "a" and the definitions now say "a" and "b", only "b" is looked up; without a
        // stored hash for it, the file is emitted with "a" alone.
        const auto fresh = hi::new_hook_commands(hi::hook_config_format(target), current, selected);
        // Holds command texts, not hashes, because the removal below compares them with each
        // hook's action.
        std::set<std::string> unseen;
        for (const auto& command : fresh) {
            const std::string hash = hi::command_hash(command);
            if (hooks->approved.contains(hash)) continue;
            unseen.insert(command);
            // The report and the log name the command by its hash and do not show its text.
            report.awaiting_approval.push_back(fmt::format("{}: {}", target_id, hash));
            logging::warn(kTarget, "hook command awaiting approval; left out of the agent file",
                          {{"project_id", project_id}, {"agent_id", target_id}, {"command_hash", hash}});
        }
        // Commands the program built itself stay even when their text is unseen. Of the others,
        // every hook sharing an unseen text goes, so two definitions with the same action are left
        // out together.
        std::erase_if(selected, [&](const Hook& hook) { return !hi::is_kestrune_built_command(hook) && unseen.contains(hook.action); });

        auto emitted = emitter_(target, selected, current, hi::EmitContext{project_id, *root});
        if (!emitted) {
            report.warnings.push_back(fmt::format("{}: {}", target_id, emitted.error().text));
            continue;
        }
        // Equal text means no write, so repeating the re-check on unchanged definitions leaves the
        // file alone and out of files_written.
        if (emitted->merged == current) continue;
        // A developer's own entry with the same command: leave the file for the developer to settle.
        if (emitted->format == hi::FileFormat::Json && !hi::find_user_hook_collisions(current, actions_of(selected)).empty()) {
            continue;
        }
        if (auto written = write_config(target, project_id, *root, emitted->path, emitted->merged); !written) {
            report.warnings.push_back(fmt::format("{}: {}", target_id, written.error().payload_text()));
            continue;
        }
        report.files_written.push_back(emitted->path.string());
    }
    return report;
}

// For callers that cannot act on a result: a project that could not be checked at all is logged at
// debug level, and single agents' warnings at warn level. Commands awaiting approval are not
// logged again, since resync_project has already done so.
void HookInstallService::refresh_project(const std::string& project_id) {
    auto report = resync_project(project_id);
    if (!report) {
        logging::debug(kTarget, "hook re-check skipped a project",
                       {{"project_id", project_id}, {"error", report.error().payload_text()}});
        return;
    }
    for (const auto& warning : report->warnings) {
        logging::warn(kTarget, "hook re-check warning", {{"project_id", project_id}, {"warning", warning}});
    }
}

void HookInstallService::resync_all() {
    if (!db_) return;
    std::vector<std::string> projects;
    {
        // The guard must end with this block. Each refresh below takes the project lock and then
        // this one; keeping it through the loop would ask for a lock already held and reverse that
        // order.
        auto guard = db::lock_db(*db_, kResyncHolder);
        if (!guard) return;
        auto ids = db::queries::list_project_ids(**guard);
        if (!ids) {
            logging::warn(kTarget, "hook re-check could not list projects", {{"error", ids.error().payload_text()}});
            return;
        }
        projects = std::move(*ids);
    }
    // refresh_project returns nothing and logs its own failures, so one project that cannot be
    // checked does not stop the rest.
    for (const auto& project_id : projects) refresh_project(project_id);
}

}  // namespace kestrune::services::hook_install
