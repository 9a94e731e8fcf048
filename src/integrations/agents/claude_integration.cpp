#include "integrations/agents/claude_integration.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "integrations/added_members.hpp"
#include "integrations/agent_file_edit.hpp"
#include "integrations/agent_file_issues.hpp"
#include "integrations/agent_json_file.hpp"
#include "integrations/agents/claude_codex_steps.hpp"
#include "integrations/agents/claude_hook_entries.hpp"
#include "integrations/managed_markers.hpp"
#include "integrations/project_mcp_json.hpp"

namespace kestrune::integrations::agents {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kSettings = ".claude/settings.json";
constexpr std::string_view kAgent = "claude";
constexpr std::string_view kDisplay = "Claude Code";

// The settings value with Kestrune's hooks put in; the file is not written yet. `form` tells how
// the developer wrote it (JSON with comments keeps them).
IntegrationResult<json> settings_with_hooks(const ConnectContext& context, AgentJsonForm& form, json& before,
                                            std::vector<std::string>& warnings) {
    const fs::path path = context.root / kSettings;
    if (auto inside = ensure_inside_root(context.root, path); !inside) {
        return std::unexpected(IntegrationError::UnsafePath{std::move(inside.error())});
    }
    auto settings = read_agent_json(context.root, path, form, warnings);
    if (!settings) return std::unexpected(std::move(settings.error()));
    if (!settings->is_object()) {
        return std::unexpected(IntegrationError::Serialize{".claude/settings.json root must be an object"});
    }
    before = *settings;
    json& hooks = (*settings)["hooks"];
    if (hooks.is_null()) hooks = json::object();
    if (!hooks.is_object()) return std::unexpected(IntegrationError::Serialize{"hooks must be an object"});
    // This file carries no marker: Kestrune's groups are known by their commands.
    hooks.erase("_kestrune_managed");
    if (auto installed = install_recorder_hooks(context, kAgent, hooks); !installed) {
        return std::unexpected(std::move(installed.error()));
    }
    return settings;
}

}  // namespace

std::vector<ManagedFile> ClaudeIntegration::managed_files(const fs::path& root) const {
    return {{root / kProjectMcpJson, ManagedFileRole::McpConfig}, {root / kSettings, ManagedFileRole::Hooks}};
}

IntegrationResult<AgentInstallResult> ClaudeIntegration::connect(const ConnectContext& context) const {
    using Verdict = McpJsonInspection::Verdict;
    AgentInstallResult result;
    result.agent = AgentKind::ClaudeCode;

    McpJsonInspection inspection = inspect_project_mcp_json(context, kClaudeMcpJsonAgent);
    if (inspection.verdict == Verdict::Refused) return std::unexpected(std::move(*inspection.error));
    if (inspection.verdict == Verdict::Write) {
        auto upserted = upsert_project_mcp_json(context, kClaudeMcpJsonAgent, result.warnings);
        if (!upserted) return std::unexpected(std::move(upserted.error()));
        if (upserted->written) result.files_written.push_back(context.root / kProjectMcpJson);
        result.gitignore_updated = upserted->gitignore_updated;
    }

    AgentJsonForm form;
    json before;
    json after;
    auto edited = edit_while_unchanged(kSettings, kDisplay, EditRoad::Connect, [&]() -> IntegrationResult<bool> {
        auto settings = settings_with_hooks(context, form, before, result.warnings);
        if (!settings) return std::unexpected(std::move(settings.error()));
        auto plain = render_hooks_file(*settings);
        if (!plain) return std::unexpected(std::move(plain.error()));
        auto text = render_agent_json(context.root, context.root / kSettings, form, *settings, std::move(*plain),
                                      result.warnings);
        if (!text) return std::unexpected(std::move(text.error()));
        after = std::move(*settings);
        return write_file_when_changed_if_unchanged(context.root, context.root / kSettings, form.read, *text);
    });
    if (!edited) return std::unexpected(std::move(edited.error()));
    note_added_members(context.root, kSettings, form.existed ? &before : nullptr, after, result.warnings);
    result.files_written.push_back(context.root / kSettings);

    if (auto envelopes = write_connect_envelopes(context, kAgent, result.files_written); !envelopes) {
        return std::unexpected(std::move(envelopes.error()));
    }
    add_ignore_entry(context.root, kSettings, ".gitignore update for settings failed: ", result);
    ensure_hooks_dir_entry(context.root, result);

    // A deferred refusal of .mcp.json ends the connect only after everything else it does.
    if (inspection.verdict == Verdict::Deferred) return std::unexpected(std::move(*inspection.error));
    return result;
}

IntegrationResult<AgentUninstallResult> ClaudeIntegration::disconnect(const ConnectContext& context) const {
    const fs::path& root = context.root;
    AgentUninstallResult result;
    result.agent = AgentKind::ClaudeCode;
    if (auto refusal = unremovable_recorders(root, kSettings, kDisplay,
                                             [](json& value) { strip_settings_kestrune_server(value); })) {
        return std::unexpected(std::move(*refusal));
    }

    const fs::path mcp_path = root / kProjectMcpJson;
    const AgentFileSnapshot snapshot = snapshot_agent_file(root, mcp_path);
    auto released = release_project_mcp_json(root, kClaudeMcpJsonAgent, result.warnings);
    if (!released) {
        if (auto issue = write_failure_issue(released.error(), kProjectMcpJson, kDisplay)) {
            return std::unexpected(std::move(*issue));
        }
        return std::unexpected(std::move(released.error()));
    }
    if (released->changed) result.files_modified.push_back(mcp_path);

    const fs::path settings_path = root / kSettings;
    auto written = release_hooks_file(root, kSettings, kDisplay, strip_settings_kestrune_server, result.warnings);
    if (!written) {
        return std::unexpected(
            restore_after_failed_disconnect(snapshot, released->changed, kSettings, kDisplay, written.error()));
    }
    if (*written) result.files_modified.push_back(settings_path);

    remove_envelopes(root, kAgent, result);
    // While another agent (GitHub Copilot) still relies on the server entry, its ignore line stays.
    if (!released->still_managed) remove_ignore_entry(root, kProjectMcpJson, result);
    remove_ignore_entry(root, kSettings, result);
    remove_hooks_dir_entries(root, result);
    return result;
}

AgentDetection ClaudeIntegration::detect(const fs::path& root) const { return detect_dot_folder(root, ".claude"); }

}  // namespace kestrune::integrations::agents
