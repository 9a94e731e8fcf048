#include "integrations/agents/copilot_integration.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "integrations/agent_file_issues.hpp"
#include "integrations/agents/agent_context_files.hpp"
#include "integrations/agents/copilot_hooks.hpp"
#include "integrations/agents/copilot_instructions.hpp"
#include "integrations/digest/session_envelopes.hpp"
#include "integrations/git_tracking.hpp"
#include "integrations/gitignore_entries.hpp"
#include "integrations/hook_envelopes.hpp"
#include "integrations/project_mcp_json.hpp"
#include "logging/log.hpp"
#include "platform/paths.hpp"

namespace kestrune::integrations::agents {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "kestrune_lib::integrations::copilot";
constexpr std::string_view kDetectionNote =
    "Records prompts, edits, shell commands and turn ends for Copilot CLI sessions; recording is not yet verified in a "
    "live session. VS Code agent sessions are untested. Copilot cloud agent sessions run on GitHub and are not "
    "recorded. The folder must be trusted in Copilot.";
constexpr std::string_view kNoDigest =
    "Until it is fixed, a new GitHub Copilot session starts without the Kestrune project digest; fix it and connect "
    "GitHub Copilot again.";
constexpr std::string_view kNoReminder =
    "Until it is fixed, GitHub Copilot does not get the Kestrune reminder on every turn; fix it and connect GitHub "
    "Copilot again.";

bool has_event(const ConnectContext& context, std::string_view event) {
    return std::find(context.events.begin(), context.events.end(), event) != context.events.end();
}

// The envelope beside a reader that prints it, or no envelope without one.
void sync_session_envelope(const ConnectContext& context, AgentInstallResult& result) {
    if (!copilot_hooks_hold_session_reader(context.root)) {
        ContextFilesOutcome outcome;
        remove_context_envelope(context.root, "copilot", false, outcome, result.warnings);
        result.gitignore_updated = result.gitignore_updated || outcome.gitignore_updated;
        return;
    }
    ContextFilesOutcome outcome;
    ignore_hooks_dir(context.root, "copilot", outcome, result.warnings);
    result.gitignore_updated = result.gitignore_updated || outcome.gitignore_updated;
    auto envelope = digest::ensure_copilot_session_envelope(context.root);
    if (!envelope) {
        report_context_problem("copilot", ".kestrune/hooks/copilot-session-start.json",
                               hook_envelope_path(context.root, "copilot", "session_start"), envelope.error(), kNoDigest,
                               result.warnings);
    } else if (*envelope) {
        result.files_written.push_back(**envelope);
    }
}

void sync_instructions(const ConnectContext& context, AgentInstallResult& result) {
    const fs::path path = context.root / kCopilotInstructionsFile;
    if (has_event(context, "user_prompt_submit")) {
        auto written = write_copilot_instructions(context.root);
        if (!written) {
            report_context_problem("copilot", kCopilotInstructionsFile, path, written.error(), kNoReminder, result.warnings);
        } else if (*written) {
            result.files_written.push_back(**written);
        }
        return;
    }
    auto removed = remove_copilot_instructions(context.root);
    if (!removed) {
        report_context_problem("copilot", kCopilotInstructionsFile, path, removed.error(), kNoReminder, result.warnings);
    } else if (*removed) {
        result.files_written.push_back(path);
    }
}

void remove_gitignore_line(const fs::path& root, std::string_view entry, AgentUninstallResult& result) {
    auto removed = remove_gitignore_entry(root, entry);
    if (!removed) {
        result.warnings.push_back(fmt::format(".gitignore cleanup for {} failed: {}", entry, removed.error().display()));
    } else if (*removed == GitignoreOutcome::Written) {
        result.gitignore_cleaned = true;
    }
}

}  // namespace

std::vector<ManagedFile> CopilotIntegration::managed_files(const fs::path& root) const {
    return {{root / kProjectMcpJson, ManagedFileRole::McpConfig},
            {copilot_hooks_path(root), ManagedFileRole::Hooks},
            {root / kCopilotInstructionsFile, ManagedFileRole::Context}};
}

IntegrationResult<AgentInstallResult> CopilotIntegration::connect(const ConnectContext& context) const {
    using Verdict = McpJsonInspection::Verdict;
    if (auto folder = folder_inside_repo(context.root)) {
        return std::unexpected(IntegrationError::NotRepositoryRoot{std::string(kCopilotHooksFile),
                                                                   std::string(kCopilotName), std::move(*folder)});
    }
    if (auto inside = ensure_inside_root(context.root, copilot_hooks_path(context.root)); !inside) {
        return std::unexpected(IntegrationError::UnsafePath{std::move(inside.error())});
    }
    AgentInstallResult result;
    result.agent = AgentKind::Copilot;

    McpJsonInspection inspection = inspect_project_mcp_json(context, kCopilotMcpJsonAgent);
    if (inspection.verdict == Verdict::Refused) return std::unexpected(std::move(*inspection.error));
    if (inspection.verdict == Verdict::Write) {
        auto upserted = upsert_project_mcp_json(context, kCopilotMcpJsonAgent, result.warnings);
        if (!upserted) return std::unexpected(std::move(upserted.error()));
        if (upserted->written) result.files_written.push_back(context.root / kProjectMcpJson);
        result.gitignore_updated = upserted->gitignore_updated;
    }

    // The developer's own file of that name stays visible to git: it is theirs to commit.
    if (!copilot_hooks_file_is_foreign(context.root)) {
        auto added = add_gitignore_entry(context.root, kCopilotHooksFile);
        if (!added) {
            result.warnings.push_back(
                fmt::format(".gitignore update for {} failed: {}", kCopilotHooksFile, added.error().display()));
        } else if (*added == GitignoreOutcome::Written) {
            result.gitignore_updated = true;
        }
    }

    auto hooks = write_copilot_hooks(context, result.warnings);
    if (hooks) {
        if (*hooks != HooksWrite::Unchanged) result.files_written.push_back(copilot_hooks_path(context.root));
        sync_session_envelope(context, result);
    }
    sync_instructions(context, result);

    if (inspection.verdict == Verdict::Deferred) {
        if (!hooks) {
            logging::warn(kLogTarget, "copilot: hooks not refreshed beside an entry that could not be written",
                          {{"error", hooks.error().display()}});
        }
        return std::unexpected(std::move(*inspection.error));
    }
    if (!hooks) {
        if (hooks.error().get<IntegrationError::LeftUntouched>()) return std::unexpected(std::move(hooks.error()));
        return std::unexpected(IntegrationError::LeftUntouched{
            std::string(kCopilotHooksFile), std::string(kCopilotName),
            file_problem_text(copilot_hooks_path(context.root), hooks.error())});
    }
    return result;
}

IntegrationResult<AgentUninstallResult> CopilotIntegration::disconnect(const ConnectContext& context) const {
    if (auto refusal = copilot_disconnect_check(context.root)) return std::unexpected(std::move(*refusal));
    AgentUninstallResult result;
    result.agent = AgentKind::Copilot;
    const fs::path mcp_json = context.root / kProjectMcpJson;
    const AgentFileSnapshot snapshot = snapshot_agent_file(context.root, mcp_json);

    std::vector<std::string> release_notes;
    auto released = release_project_mcp_json(context.root, kCopilotMcpJsonAgent, release_notes);
    if (!released) {
        if (auto issue = write_failure_issue(released.error(), kProjectMcpJson, kCopilotName)) {
            return std::unexpected(std::move(*issue));
        }
        return std::unexpected(std::move(released.error()));
    }
    auto hooks = remove_copilot_hooks(context.root, result.warnings);
    if (!hooks) {
        return std::unexpected(restore_after_failed_disconnect(snapshot, released->changed, kCopilotHooksFile,
                                                               kCopilotName, std::move(hooks.error())));
    }
    if (*hooks) result.files_modified.push_back(copilot_hooks_path(context.root));
    result.warnings.insert(result.warnings.end(), release_notes.begin(), release_notes.end());
    if (released->changed) result.files_modified.push_back(mcp_json);

    ContextFilesOutcome outcome;
    // Also when the envelope is gone already (a clean of the ignored files, the program's folder
    // deleted): the hooks folder's ignore line is the disconnect's to take.
    remove_context_envelope(context.root, "copilot", true, outcome, result.warnings);
    result.files_modified.insert(result.files_modified.end(), outcome.files.begin(), outcome.files.end());
    result.gitignore_cleaned = outcome.gitignore_updated;

    auto instructions = remove_copilot_instructions(context.root);
    if (!instructions) {
        result.warnings.push_back(fmt::format("{} was left as it is: {}. The Kestrune reminder may still be in it.",
                                              kCopilotInstructionsFile,
                                              file_problem_text(context.root / kCopilotInstructionsFile,
                                                                instructions.error())));
    } else if (*instructions) {
        result.files_modified.push_back(context.root / kCopilotInstructionsFile);
    }

    remove_gitignore_line(context.root, kCopilotHooksFile, result);
    // While Claude Code still relies on the entry, the token stays and so does its ignore line.
    if (!released->still_managed) remove_gitignore_line(context.root, kProjectMcpJson, result);
    return result;
}

AgentDetection CopilotIntegration::detect(const fs::path& root) const {
    AgentDetection detection;
    std::vector<fs::path> candidates;
    if (const auto profile = platform::profile_dir()) candidates.push_back(*profile / ".copilot");
    candidates.push_back(root / ".github" / "copilot-instructions.md");
    candidates.push_back(root / ".github" / "hooks");
    for (const fs::path& path : candidates) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(path, ec))) detection.detected_paths.push_back(path);
    }
    detection.detected = !detection.detected_paths.empty();
    detection.note = std::string(kDetectionNote);
    return detection;
}

}  // namespace kestrune::integrations::agents
