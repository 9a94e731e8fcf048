#include "integrations/agents/opencode_integration.hpp"

#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "integrations/added_members.hpp"
#include "integrations/agent_file_edit.hpp"
#include "integrations/agent_file_issues.hpp"
#include "integrations/agent_json_file.hpp"
#include "integrations/agents/opencode_config.hpp"
#include "integrations/agents/opencode_plugin.hpp"
#include "integrations/digest/session_envelopes.hpp"
#include "integrations/gitignore_entries.hpp"
#include "integrations/hook_envelopes.hpp"
#include "platform/paths.hpp"

namespace kestrune::integrations::agents {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kOpenCodeName = "OpenCode";
constexpr std::string_view kDetectionNote =
    "OpenCode: MCP tools, startup digest and per-turn reminder, plus plugin recorders for edits, shell and turn ends. "
    "No user-authored hooks and no PreToolUse gate. Needs OpenCode 1.19.4 or newer.";

fs::path config_path(const fs::path& root) { return root / ".opencode" / "opencode.json"; }

bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

IntegrationResult<std::string> render(const json& config) {
    try {
        return config.dump(2);
    } catch (const json::exception& e) {
        return std::unexpected(IntegrationError::Serialize{e.what()});
    }
}

template <typename Result>
void add_ignore(const fs::path& root, std::string_view entry, Result& result) {
    auto added = add_gitignore_entry(root, entry);
    if (!added) {
        result.warnings.push_back(fmt::format(".gitignore update for {} failed: {}", entry, added.error().display()));
    } else if (*added == GitignoreOutcome::Written) {
        result.gitignore_updated = true;
    }
}

void drop_ignore(const fs::path& root, std::string_view entry, AgentUninstallResult& result) {
    auto removed = remove_gitignore_entry(root, entry);
    if (!removed) {
        result.warnings.push_back(fmt::format(".gitignore cleanup for {} failed: {}", entry, removed.error().display()));
    } else if (*removed == GitignoreOutcome::Written) {
        result.gitignore_cleaned = true;
    }
}

// Takes Kestrune's members out of the configuration as read: true when the file changed, false
// when it holds none; none, with nothing written, when OpenCode replaced it since the read.
IntegrationResult<std::optional<bool>> release_config_as_read(const fs::path& root, AgentUninstallResult& result) {
    const fs::path path = config_path(root);
    AgentJsonForm form;
    auto read = read_agent_json_for_disconnect(root, path, form, result.warnings);
    if (!read) return false;
    json& config = *read;
    if (!release_opencode_config(config, root)) return false;
    // What the connects put in besides Kestrune's entries goes too (added_members.hpp), the file
    // only when they made it.
    const AddedMembers added = added_members(root, kOpenCodeConfigFile);
    drop_added_members(config, added);
    if (added.created_file && config.is_object() && config.empty()) {
        auto removed = remove_file_inside_root(root, path);
        if (!removed) return std::unexpected(std::move(removed.error()));
        forget_added_members(root, kOpenCodeConfigFile);
        return true;
    }
    // The `$schema` a fresh file gets is Kestrune's too: the developer's own file, if Kestrune moved
    // it aside as unreadable, goes back once nothing else is left.
    json without_schema = config;
    if (without_schema.is_object()) without_schema.erase("$schema");
    auto plain = render(config);
    if (!plain) return std::unexpected(std::move(plain.error()));
    auto rendered = released_agent_json(root, path, form, config, without_schema, std::move(*plain), result.warnings);
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    if (*rendered) {
        auto written =
            write_token_file_if_unchanged(root, kOpenCodeConfigFile, form.read, **rendered, TokenContent::Removed);
        if (!written) return std::unexpected(std::move(written.error()));
        if (!*written) return std::nullopt;
    }
    forget_added_members(root, kOpenCodeConfigFile);
    return true;
}

// `release_config_as_read`, read again and redone while OpenCode writes the file meanwhile.
IntegrationResult<bool> release_config(const fs::path& root, AgentUninstallResult& result) {
    return edit_until_done(kOpenCodeConfigFile, kOpenCodeName, EditRoad::Disconnect, false,
                           [&] { return release_config_as_read(root, result); });
}

}  // namespace

std::vector<ManagedFile> OpenCodeIntegration::managed_files(const fs::path& root) const {
    return {{config_path(root), ManagedFileRole::McpConfig},
            {opencode_plugin_path(root), ManagedFileRole::Hooks},
            {digest::opencode_instructions_path(root), ManagedFileRole::Context}};
}

IntegrationResult<AgentInstallResult> OpenCodeIntegration::connect(const ConnectContext& context) const {
    const fs::path& root = context.root;
    const fs::path jsonc = root / ".opencode" / "opencode.jsonc";
    for (const fs::path& path : {config_path(root), jsonc, opencode_plugin_path(root), digest::opencode_instructions_path(root)}) {
        if (auto inside = ensure_inside_root(root, path); !inside) {
            return std::unexpected(IntegrationError::UnsafePath{std::move(inside.error())});
        }
    }
    if (entry_exists(jsonc)) {
        return std::unexpected(IntegrationError::Io{
            jsonc, OsError::raised(IoKind::AlreadyExists,
                                   ".opencode/opencode.jsonc exists; Kestrune writes JSON only — rename it to "
                                   "opencode.json or add the entry by hand")});
    }
    AgentInstallResult result;
    result.agent = AgentKind::OpenCode;
    AgentJsonForm form;
    json before;
    json after;
    // A token file: private, ignored by git before it is written, never written while tracked.
    auto written = connect_token_file(root, kOpenCodeConfigFile, kOpenCodeName, [&]() -> IntegrationResult<AgentFileEdit> {
        auto config = read_agent_json(root, config_path(root), form, result.warnings);
        if (!config) return std::unexpected(std::move(config.error()));
        before = *config;
        const bool fresh = config->is_object() && config->empty();
        if (auto edited = upsert_opencode_config(*config, context, fresh); !edited) {
            return std::unexpected(std::move(edited.error()));
        }
        auto plain = render(*config);
        if (!plain) return std::unexpected(std::move(plain.error()));
        auto rendered = render_agent_json(root, config_path(root), form, *config, std::move(*plain), result.warnings);
        if (!rendered) return std::unexpected(std::move(rendered.error()));
        after = std::move(*config);
        return AgentFileEdit{form.read, std::move(*rendered)};
    });
    if (!written) return std::unexpected(std::move(written.error()));
    note_added_members(root, kOpenCodeConfigFile, form.existed ? &before : nullptr, after, result.warnings);
    result.gitignore_updated = written->gitignore_updated;
    result.files_written.push_back(config_path(root));

    auto plugin = write_opencode_plugin(context);
    if (!plugin) return std::unexpected(std::move(plugin.error()));
    result.files_written.push_back(*plugin);

    // The digest rebuild keeps this file current; a connect only puts the first text in place, so
    // a re-synchronisation does not wipe the digest until the next rebuild.
    const fs::path instructions = digest::opencode_instructions_path(root);
    auto existing = read_file_inside_root(root, instructions);
    if (!existing || !*existing) {
        auto placed = digest::write_opencode_instructions(
            root, digest::compose_opencode_instructions(digest::initial_context_text()));
        if (!placed) return std::unexpected(std::move(placed.error()));
        result.files_written.push_back(*placed);
    }

    add_ignore(root, kOpenCodeConfigFile, result);
    add_ignore(root, kOpenCodePluginFile, result);
    auto hooks_dir = ensure_hooks_dir_ignored(root);
    if (!hooks_dir) {
        result.warnings.push_back(fmt::format(".gitignore update for hooks dir failed: {}", hooks_dir.error().display()));
    } else if (*hooks_dir == GitignoreOutcome::Written) {
        result.gitignore_updated = true;
    }
    return result;
}

IntegrationResult<AgentUninstallResult> OpenCodeIntegration::disconnect(const ConnectContext& context) const {
    const fs::path& root = context.root;
    AgentUninstallResult result;
    result.agent = AgentKind::OpenCode;
    const AgentFileSnapshot snapshot = snapshot_agent_file(root, config_path(root));

    auto released = release_config(root, result);
    if (!released) {
        if (auto issue = write_failure_issue(released.error(), kOpenCodeConfigFile, kOpenCodeName)) {
            return std::unexpected(std::move(*issue));
        }
        return std::unexpected(std::move(released.error()));
    }
    if (*released) result.files_modified.push_back(config_path(root));

    auto plugin = remove_opencode_plugin(root);
    if (!plugin) {
        std::error_code ec;
        const auto status = fs::symlink_status(opencode_plugin_path(root), ec);
        const bool plain_file = !ec && fs::is_regular_file(status);
        if (plain_file) {
            if (write_failure_issue(plugin.error(), kOpenCodePluginFile, kOpenCodeName)) {
                return std::unexpected(restore_after_failed_disconnect(snapshot, *released, kOpenCodePluginFile,
                                                                       kOpenCodeName, std::move(plugin.error())));
            }
        }
        result.warnings.push_back(fmt::format("plugin removal failed: {}", plugin.error().display()));
    } else if (*plugin) {
        result.files_modified.push_back(opencode_plugin_path(root));
    }

    auto instructions = remove_file_inside_root(root, digest::opencode_instructions_path(root));
    if (!instructions) {
        result.warnings.push_back(fmt::format("instructions file removal failed: {}", instructions.error().display()));
    } else if (*instructions) {
        result.files_modified.push_back(digest::opencode_instructions_path(root));
    }
    auto envelope = remove_hook_envelope(root, "opencode", "user_prompt_submit");
    if (!envelope) {
        result.warnings.push_back(fmt::format("envelope removal failed: {}", envelope.error().display()));
    } else if (*envelope) {
        result.files_modified.push_back(hook_envelope_path(root, "opencode", "user_prompt_submit"));
    }
    if (auto pruned = remove_empty_hooks_dir(root); !pruned) {
        result.warnings.push_back(fmt::format("prune .kestrune/hooks/ failed: {}", pruned.error().display()));
    }

    drop_ignore(root, kOpenCodeConfigFile, result);
    drop_ignore(root, kOpenCodePluginFile, result);
    if (!entry_exists(root / ".kestrune" / "hooks")) {
        for (std::string_view entry : {kHooksDirEntry, kOldHooksDirEntry}) {
            auto removed = remove_gitignore_entry(root, entry);
            if (!removed) {
                result.warnings.push_back(
                    fmt::format(".gitignore cleanup for hooks dir failed: {}", removed.error().display()));
                break;
            }
            if (*removed == GitignoreOutcome::Written) result.gitignore_cleaned = true;
        }
    }
    return result;
}

AgentDetection OpenCodeIntegration::detect(const fs::path& root) const {
    AgentDetection detection;
    std::vector<fs::path> candidates = {root / ".opencode", root / "opencode.json", root / "opencode.jsonc"};
    if (const auto profile = platform::profile_dir()) {
        candidates.push_back(*profile / ".config" / "opencode");
        candidates.push_back(*profile / ".local" / "share" / "opencode");
        candidates.push_back(*profile / ".opencode" / "bin");
    }
    for (const fs::path& path : candidates) {
        if (entry_exists(path)) detection.detected_paths.push_back(path);
    }
    detection.detected = !detection.detected_paths.empty();
    detection.note = std::string(kDetectionNote);
    return detection;
}

}  // namespace kestrune::integrations::agents
