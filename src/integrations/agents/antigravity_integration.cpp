/*
 * Carries out connect, disconnect and detection for Antigravity. A connect writes the MCP config,
 * then the hooks, then the context files, and the context step reads the hooks file back to decide
 * whether a session digest is needed. A disconnect makes its refusal checks first, removes the
 * config entry and then the hooks, and puts the config back if the hooks fail. Problems with
 * context files become notes or warnings and do not fail either operation.
 */
#include "integrations/agents/antigravity_integration.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "integrations/added_members.hpp"
#include "integrations/agent_file_issues.hpp"
#include "integrations/agents/antigravity_hooks.hpp"
#include "integrations/agents/antigravity_mcp_config.hpp"
#include "integrations/agents/antigravity_rules.hpp"
#include "integrations/digest/session_envelopes.hpp"
#include "integrations/git_tracking.hpp"
#include "integrations/gitignore_entries.hpp"
#include "integrations/hook_envelopes.hpp"
#include "integrations/json_layout.hpp"
#include "integrations/managed_markers.hpp"
#include "logging/log.hpp"
#include "platform/paths.hpp"

namespace kestrune::integrations::agents {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "kestrune_lib::integrations::antigravity";
constexpr std::string_view kDetectionNote =
    "Antigravity: built for the Antigravity desktop app; recording is not yet verified in a live session. The agy CLI "
    "and the IDE extension are untested. The workspace may need to be trusted.";
// This text and the next one tell the user what is lost while a context file cannot be updated;
// they are passed on as the consequence of the reported problem.
constexpr std::string_view kNoDigest =
    "Until it is fixed, a new Antigravity conversation starts without the Kestrune project digest; fix it and connect "
    "Antigravity again.";
constexpr std::string_view kNoReminder =
    "Until it is fixed, Antigravity does not get the Kestrune reminder on every turn; fix it and connect Antigravity "
    "again.";

bool has_event(const ConnectContext& context, std::string_view event) {
    return std::find(context.events.begin(), context.events.end(), event) != context.events.end();
}

// The two flags are independent: an unchanged config can still gain a missing .gitignore entry.
struct McpConfigStep {
    bool written = false;
    bool gitignore_added = false;
};

// Whether the file on disk still holds Kestrune's marked server (a connection already in place).
bool config_still_managed(const fs::path& root) {
    // Any failure to read or parse counts as not managed, so the caller does not refresh hooks for
    // a connection it cannot confirm.
    auto text = read_file_inside_root(root, antigravity_mcp_config_path(root));
    if (!text || !*text) return false;
    auto strict = strict_json_check(**text);
    return strict && kestrune_server_is_managed(strict->value());
}

// Works on a copy of the parsed config and decides afterwards whether a write is needed. The order
// matters: git tracking check, then .gitignore entry, then the file that holds the token.
IntegrationResult<McpConfigStep> write_mcp_config(const ConnectContext& context, std::vector<std::string>& warnings) {
    const fs::path path = antigravity_mcp_config_path(context.root);
    if (auto inside = ensure_inside_root(context.root, path); !inside) {
        return std::unexpected(IntegrationError::UnsafePath{std::move(inside.error())});
    }
    auto text = read_file_inside_root(context.root, path);
    if (!text) return std::unexpected(IntegrationError::Io{path, agent_file_error_to_io(text.error())});
    std::optional<JsonText> existing;
    OrderedJson value(OrderedJson::Object{});
    if (*text) {
        auto strict = strict_json_check(**text);
        // A file that is not strict JSON stops the connect before .gitignore or the config is
        // touched.
        if (!strict) return std::unexpected(not_strict_json_issue(strict.error(), path, kAntigravityName));
        value = strict->value();
        existing = std::move(*strict);
    }
    if (auto upserted = upsert_mcp_config_entry(value, context); !upserted) {
        return std::unexpected(std::move(upserted.error()));
    }
    // A missing file is always written; an existing one only if the upsert changed its parsed
    // value.
    const bool write = !existing || !(value == existing->value());
    if (write) {
        auto tracked = refuse_tracked_token_file(context.root, kAntigravityMcpConfigFile, kAntigravityName);
        if (!tracked) {
            // Separates two cases of a config tracked by git. If the file already holds the
            // managed server, the error becomes `TrackedTokenPresent`, which `connect` treats as a
            // connection still in place; otherwise the first error is passed on.
            if (tracked.error().get<IntegrationError::TokenFileTracked>() && existing &&
                kestrune_server_is_managed(existing->value())) {
                return std::unexpected(IntegrationError::TrackedTokenPresent{std::string(kAntigravityMcpConfigFile),
                                                                             std::string(kAntigravityName)});
            }
            return std::unexpected(std::move(tracked.error()));
        }
    }
    McpConfigStep step;
    // Done before the token is written, so the token does not reach a file that git has not yet
    // been told to ignore. A failure here ends the step with the config unwritten. It also runs
    // for an unchanged config, which restores a lost entry.
    auto added = add_gitignore_entry(context.root, kAntigravityMcpConfigFile);
    if (!added) return std::unexpected(std::move(added.error()));
    step.gitignore_added = *added == GitignoreOutcome::Written;
    if (!write) return step;
    std::string rendered;
    // An existing file is rendered over its own text to keep its layout; a new one gets the
    // default layout.
    if (existing) {
        auto over = render_json_text(*existing, value);
        if (!over) return std::unexpected(IntegrationError::Serialize{over.error().payload_text()});
        rendered = std::move(*over);
    } else {
        rendered = to_pretty_json(value);
    }
    auto written = write_token_file(context.root, kAntigravityMcpConfigFile, rendered, kAntigravityName,
                                    TokenContent::Holds);
    if (!written) return std::unexpected(std::move(written.error()));
    // Recorded only after a successful write, against the earlier value, or a null pointer when
    // the file is new.
    note_added_members(context.root, kAntigravityMcpConfigFile, existing ? &existing->value() : nullptr, value, warnings);
    step.written = true;
    return step;
}

// Gives hook failures one form for the user: an error that is already `LeftUntouched` keeps its
// own reason, and other errors are wrapped with a text describing the file's problem.
IntegrationError hooks_left_untouched(const fs::path& root, IntegrationError error) {
    if (error.get<IntegrationError::LeftUntouched>()) return error;
    return IntegrationError::LeftUntouched{std::string(kAntigravityHooksFile), std::string(kAntigravityName),
                                           file_problem_text(antigravity_hooks_path(root), error)};
}

}  // namespace

// Call it after the hooks step. Pass false for `handle_envelope` when that step failed, so the
// digest envelope is neither created nor removed; the rules file is brought up to date either way.
ContextFilesOutcome sync_antigravity_context(const ConnectContext& context, bool handle_envelope,
                                             std::vector<std::string>& notes) {
    ContextFilesOutcome outcome;
    if (handle_envelope) {
        if (antigravity_hooks_hold_session_reader(context.root)) {
            // The ignore entry goes in before the envelope is created, so the generated digest
            // does not show up in git in between.
            ignore_hooks_dir(context.root, "antigravity", outcome, notes);
            auto envelope = digest::ensure_antigravity_session_envelope(context.root);
            if (!envelope) {
                report_context_problem("antigravity", ".kestrune/hooks/antigravity-session-start.json",
                                       hook_envelope_path(context.root, "antigravity", "session_start"),
                                       envelope.error(), kNoDigest, notes);
            } else if (*envelope) {
                // A success without a path means there is no file to report.
                outcome.files.push_back(**envelope);
            }
        } else {
            // No reader in the hooks means nothing would read the envelope, so it is removed. With
            // false, the folder and .gitignore are left alone when there was no envelope.
            remove_context_envelope(context.root, "antigravity", false, outcome, notes);
        }
    }
    // Both branches are reduced to one value: true if the rules file changed, false if not, or the
    // error. Without the prompt event the reminder block is taken out.
    IntegrationResult<bool> rules = false;
    if (has_event(context, "user_prompt_submit")) {
        auto written = write_rules_file(context.root);
        rules = written ? IntegrationResult<bool>(written->has_value())
                        : IntegrationResult<bool>(std::unexpected(std::move(written.error())));
    } else {
        rules = remove_rules_file_block(context.root);
    }
    if (!rules) {
        report_context_problem("antigravity", kAntigravityRulesFile, rules_file_path(context.root), rules.error(),
                               kNoReminder, notes);
    } else if (*rules) {
        outcome.files.push_back(rules_file_path(context.root));
    }
    return outcome;
}

std::vector<ManagedFile> AntigravityIntegration::managed_files(const fs::path& root) const {
    return {{antigravity_mcp_config_path(root), ManagedFileRole::McpConfig},
            {antigravity_hooks_path(root), ManagedFileRole::Hooks},
            {rules_file_path(root), ManagedFileRole::Context}};
}

IntegrationResult<AgentInstallResult> AntigravityIntegration::connect(const ConnectContext& context) const {
    AgentInstallResult result;
    result.agent = AgentKind::Antigravity;
    auto config = write_mcp_config(context, result.warnings);
    if (!config) {
        // Only these two git-related errors leave room for an earlier connection that still works;
        // after other config errors the hooks and context files stay untouched.
        const bool kept = config.error().get<IntegrationError::TrackedTokenPresent>() ||
                          config.error().get<IntegrationError::GitUnreadable>();
        if (kept && config_still_managed(context.root)) {
            // The connection already in place keeps recording while the developer sorts out git.
            std::vector<std::string> unreported;
            auto hooks = write_antigravity_hooks(context, unreported);
            if (!hooks) {
                logging::warn(kLogTarget, "antigravity: hooks not refreshed beside a config that could not be written",
                              {{"error", hooks.error().display()}});
            }
            // Here too the envelope is handled only if the hooks step succeeded.
            sync_antigravity_context(context, hooks.has_value(), unreported);
        }
        return std::unexpected(std::move(config.error()));
    }
    if (config->written) result.files_written.push_back(antigravity_mcp_config_path(context.root));
    result.gitignore_updated = config->gitignore_added;

    auto hooks = write_antigravity_hooks(context, result.warnings);
    // Runs before the hooks error is returned, so the reminder is brought up to date even when the
    // hooks file could not be.
    ContextFilesOutcome outcome = sync_antigravity_context(context, hooks.has_value(), result.warnings);
    if (!hooks) return std::unexpected(hooks_left_untouched(context.root, std::move(hooks.error())));
    // `Removed` counts as a change as well, so the hooks path is also listed when the chosen
    // events led to the hook being taken out.
    if (*hooks != HooksOutcome::Unchanged) result.files_written.push_back(antigravity_hooks_path(context.root));
    result.files_written.insert(result.files_written.end(), outcome.files.begin(), outcome.files.end());
    result.gitignore_updated = result.gitignore_updated || outcome.gitignore_updated;
    return result;
}

IntegrationResult<AgentUninstallResult> AntigravityIntegration::disconnect(const ConnectContext& context) const {
    // Both refusal checks come before the first change, so a refused disconnect leaves the config
    // and the hooks as they were.
    if (auto refusal = mcp_config_disconnect_check(context.root)) return std::unexpected(std::move(*refusal));
    // A `.agents` folder that is a link (or leads outside) is not followed: its files are skipped.
    const bool folder_safe = ensure_inside_root(context.root, context.root / ".agents").has_value();
    if (folder_safe) {
        if (auto refusal = check_antigravity_hooks_removable(context.root)) return std::unexpected(std::move(*refusal));
    }
    AgentUninstallResult result;
    result.agent = AgentKind::Antigravity;
    const fs::path config_path = antigravity_mcp_config_path(context.root);
    // Taken before the config entry is removed; it is what the config is restored from if the
    // hooks step fails.
    const AgentFileSnapshot snapshot = snapshot_agent_file(context.root, config_path);

    // Kept apart from the result's warnings so that the config notes come after those of the hooks
    // step.
    std::vector<std::string> config_notes;
    auto removal = remove_mcp_config_entry(context.root, config_notes);
    if (!removal) {
        // Some write failures have a message of their own for the user; the rest are passed on
        // unchanged.
        if (auto issue = write_failure_issue(removal.error(), kAntigravityMcpConfigFile, kAntigravityName)) {
            return std::unexpected(std::move(*issue));
        }
        return std::unexpected(std::move(removal.error()));
    }
    if (folder_safe) {
        auto hooks = remove_antigravity_recorders(context.root, result.warnings);
        if (!hooks) {
            // Without this the server entry would be gone while the recorders stay. The flag tells
            // the restore whether the config was really changed.
            return std::unexpected(restore_after_failed_disconnect(snapshot, *removal == McpConfigRemoval::Removed,
                                                                   kAntigravityHooksFile, kAntigravityName,
                                                                   std::move(hooks.error())));
        }
        if (*hooks == HooksOutcome::Removed) result.files_modified.push_back(antigravity_hooks_path(context.root));
    }
    result.warnings.insert(result.warnings.end(), config_notes.begin(), config_notes.end());
    if (*removal == McpConfigRemoval::Removed) result.files_modified.push_back(config_path);

    // The ignore entry goes only when no `kestrune` server is left that could hold a token. A
    // failed cleanup is just a warning, as the connection is already removed.
    if (*removal == McpConfigRemoval::Removed || *removal == McpConfigRemoval::NothingToRemove) {
        auto cleaned = remove_gitignore_entry(context.root, kAntigravityMcpConfigFile);
        if (!cleaned) {
            result.warnings.push_back(fmt::format(".gitignore cleanup for {} failed: {}", kAntigravityMcpConfigFile,
                                                  cleaned.error().display()));
        } else if (*cleaned == GitignoreOutcome::Written) {
            result.gitignore_cleaned = true;
        }
    } else if (*removal == McpConfigRemoval::ForeignLeft &&
               gitignore_has_managed_entry(context.root, kAntigravityMcpConfigFile)) {
        result.warnings.push_back(fmt::format(
            "{} still has a `kestrune` server without the X-Kestrune-Managed marker, so Kestrune did not remove it "
            "and the file stays in .gitignore: it may hold the access token",
            kAntigravityMcpConfigFile));
    }

    ContextFilesOutcome outcome;
    // True asks for the tidying even when no envelope exists, so an empty hooks folder left from
    // earlier goes too. It is not tied to `folder_safe`, which only concerns `.agents`.
    remove_context_envelope(context.root, "antigravity", true, outcome, result.warnings);
    if (folder_safe) {
        // By now the config and the hooks have been dealt with, so a rules file that cannot be
        // edited gives a warning and not an error.
        auto rules = remove_rules_file_block(context.root);
        if (!rules) {
            result.warnings.push_back(fmt::format("{} was left as it is: {}. The Kestrune reminder may still be in it.",
                                                  kAntigravityRulesFile,
                                                  file_problem_text(rules_file_path(context.root), rules.error())));
        } else if (*rules) {
            outcome.files.push_back(rules_file_path(context.root));
        }
    }
    result.files_modified.insert(result.files_modified.end(), outcome.files.begin(), outcome.files.end());
    result.gitignore_cleaned = result.gitignore_cleaned || outcome.gitignore_updated;
    return result;
}

// One existing folder is enough, either the project's `.agents` or one of four under `.gemini` in
// the user's profile. Without a profile folder only the project is checked.
AgentDetection AntigravityIntegration::detect(const fs::path& root) const {
    AgentDetection detection;
    std::vector<fs::path> candidates{root / ".agents"};
    if (const auto profile = platform::profile_dir()) {
        for (const char* folder : {"antigravity", "antigravity-cli", "antigravity-ide", "config"}) {
            candidates.push_back(*profile / ".gemini" / folder);
        }
    }
    for (const fs::path& path : candidates) {
        std::error_code ec;
        // The `error_code` overload keeps a path that cannot be examined from throwing and ending
        // the detection.
        if (fs::exists(fs::status(path, ec))) detection.detected_paths.push_back(path);
    }
    detection.detected = !detection.detected_paths.empty();
    // Set whether or not anything was found.
    detection.note = std::string(kDetectionNote);
    return detection;
}

}  // namespace kestrune::integrations::agents
