#include "integrations/agents/codex_integration.hpp"

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "integrations/added_members.hpp"
#include "integrations/agent_file_edit.hpp"
#include "integrations/agent_file_issues.hpp"
#include "integrations/agent_json_file.hpp"
#include "integrations/agents/claude_codex_steps.hpp"
#include "integrations/agents/claude_hook_entries.hpp"
#include "integrations/agents/codex_toml.hpp"
#include "integrations/agents/codex_user_hooks.hpp"
#include "integrations/managed_blocks.hpp"
#include "integrations/managed_markers.hpp"
#include "integrations/recorder/node_command.hpp"
#include "integrations/recorder_detection.hpp"
#include "integrations/text_lines.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace kestrune::integrations::agents {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kConfig = ".codex/config.toml";
constexpr std::string_view kHooks = ".codex/hooks.json";
constexpr std::string_view kAgent = "codex";
constexpr std::string_view kDisplay = "Codex";
constexpr int kBlockVersion = 1;

IntegrationError unsafe(AgentFileError error) { return IntegrationError::UnsafePath{std::move(error)}; }

// A config.toml the connect cannot edit as it stands: the developer must change it first.
IntegrationError config_left_untouched(std::string reason) {
    return IntegrationError::LeftUntouched{std::string(kConfig), std::string(kDisplay), std::move(reason)};
}

// The new config.toml text, or the refusal. A malformed file is backed up first (a warning).
IntegrationResult<std::string> new_config_text(const ConnectContext& context, std::vector<std::string>& warnings) {
    const fs::path path = context.root / kConfig;
    if (auto inside = ensure_inside_root(context.root, path); !inside) return std::unexpected(unsafe(inside.error()));
    auto read = read_file_inside_root(context.root, path);
    if (!read) {
        const OsError io = agent_file_error_to_io(read.error());
        return std::unexpected(IntegrationError::Io{path, io});
    }
    std::string text = read->value_or("");
    const std::string ending(line_ending_of(text));
    if (!util::text::trim_ascii(text).empty() && toml_parse_error(text)) {
        auto backup = back_up_file_as_is(context.root, path, text);
        if (!backup) return std::unexpected(std::move(backup.error()));
        warnings.push_back(fmt::format("{} was malformed; backed up to {}", path.string(), backup->string()));
        text.clear();
    }
    // A connect before this one left its block and its switch: both are made anew. The switch has
    // one owner: the developer's own `features` when there is one, else this block, which takes it
    // over from the project's user-hook block.
    std::string rest = without_switch_edits(without_managed_block(text));
    if (std::string taken = without_fenced_switch(rest); taken != rest) rest = with_line_ending(taken, ending);
    auto developer = with_developer_switch_on(rest);
    if (!developer) return std::unexpected(config_left_untouched(developer.error()));
    std::string assembled = with_managed_block(
        developer->text, codex_managed_block(context.project_id, context.port, context.mcp_token, developer->needs_table));
    // A `kestrune` server of the developer's beside the block would make a file Codex cannot read;
    // refuse rather than write it.
    if (auto error = toml_parse_error(assembled)) {
        return std::unexpected(config_left_untouched(
            fmt::format("with Kestrune's `[mcp_servers.kestrune]` block added it would not be TOML ({})", *error)));
    }
    if (!codex_hooks_enabled(assembled)) {
        return std::unexpected(config_left_untouched("Kestrune cannot turn on `codex_hooks` in its `features`"));
    }
    return assembled;
}

// The marker's stamp says when the entries were put in: a connect that changes nothing else keeps
// the stamp it finds, so the file is not rewritten for it.
void keep_stamp_when_unchanged(const json& before, json& after) {
    const std::string key(kManagedMarkerKey);
    const auto marker = before.is_object() ? before.find(key) : before.end();
    if (marker == before.end() || !marker->is_object() || !marker->contains("installed_at")) return;
    json stamped = after;
    stamped[key]["installed_at"] = (*marker)["installed_at"];
    if (stamped == before) after = std::move(stamped);
}

// The hooks file's new text; the file is not written yet. A file with comments keeps them. `before`
// gets the value read (none when there was no file) and `after` the value written, for the note of
// what the connect added; `form` how the file was read, for the write.
IntegrationResult<std::string> hooks_with_recorders(const ConnectContext& context, AgentJsonForm& form,
                                                    std::optional<json>& before, json& after,
                                                    std::vector<std::string>& warnings) {
    const fs::path path = context.root / kHooks;
    if (auto inside = ensure_inside_root(context.root, path); !inside) return std::unexpected(unsafe(inside.error()));
    before.reset();
    auto read = read_agent_json(context.root, path, form, warnings);
    if (!read) return std::unexpected(std::move(read.error()));
    if (!read->is_object()) {
        return std::unexpected(IntegrationError::Serialize{".codex/hooks.json root must be an object"});
    }
    json value = *read;
    value[std::string(kManagedMarkerKey)] =
        json{{"installed_at", util::time::format_rfc3339_seconds(util::time::Clock::now())},
             {"project_id", context.project_id},
             {"version", kBlockVersion}};
    json& hooks = value["hooks"];
    if (hooks.is_null()) hooks = json::object();
    if (!hooks.is_object()) return std::unexpected(IntegrationError::Serialize{"hooks must be an object"});
    if (auto installed = install_recorder_hooks(context, kAgent, hooks); !installed) {
        return std::unexpected(std::move(installed.error()));
    }
    keep_stamp_when_unchanged(*read, value);
    if (form.existed) before = *read;
    after = value;
    auto plain = render_hooks_file(value);
    if (!plain) return std::unexpected(std::move(plain.error()));
    return render_agent_json(context.root, path, form, value, std::move(*plain), warnings);
}

}  // namespace

std::string codex_managed_block(std::string_view project_id, std::uint16_t port, std::string_view token,
                                bool with_switch) {
    return fmt::format(
        "{} v={} project={}\n{}[mcp_servers.kestrune]\nurl = {}\nhttp_headers = {{ Authorization = {} }}\n{}\n",
        kHashManagedStart, kBlockVersion, project_id, with_switch ? "[features]\ncodex_hooks = true\n\n" : "",
        toml_basic_string(fmt::format("http://127.0.0.1:{}/mcp", port)),
        toml_basic_string(fmt::format("Bearer {}", token)), kHashManagedEnd);
}

std::vector<ManagedFile> CodexIntegration::managed_files(const fs::path& root) const {
    return {{root / kConfig, ManagedFileRole::McpConfig}, {root / kHooks, ManagedFileRole::Hooks}};
}

IntegrationResult<AgentInstallResult> CodexIntegration::connect(const ConnectContext& context) const {
    AgentInstallResult result;
    result.agent = AgentKind::Codex;
    // The project id lands in the block's header line and in every recorder command.
    if (!recorder::is_embeddable_id(context.project_id)) {
        return std::unexpected(IntegrationError::Serialize{
            "the project id cannot be written into Codex's files: it must be 1 to 128 characters of A-Z, a-z, "
            "0-9, '.', '_' or '-'"});
    }
    auto config = new_config_text(context, result.warnings);
    if (!config) return std::unexpected(std::move(config.error()));
    AgentJsonForm hooks_form;
    std::optional<json> hooks_before;
    json hooks_after;
    auto hooks_text = hooks_with_recorders(context, hooks_form, hooks_before, hooks_after, result.warnings);
    if (!hooks_text) return std::unexpected(std::move(hooks_text.error()));

    auto config_written = write_token_file(context.root, kConfig, *config, kDisplay, TokenContent::Holds);
    if (!config_written) return std::unexpected(std::move(config_written.error()));
    result.gitignore_updated = *config_written;
    result.files_written.push_back(context.root / kConfig);

    // The config's write asks git first; a hooks file Codex wrote meanwhile is read and edited again.
    bool first = true;
    auto edited = edit_while_unchanged(kHooks, kDisplay, EditRoad::Connect, [&]() -> IntegrationResult<bool> {
        if (!std::exchange(first, false)) {
            hooks_text = hooks_with_recorders(context, hooks_form, hooks_before, hooks_after, result.warnings);
            if (!hooks_text) return std::unexpected(std::move(hooks_text.error()));
        }
        return write_file_when_changed_if_unchanged(context.root, context.root / kHooks, hooks_form.read, *hooks_text);
    });
    if (!edited) return std::unexpected(std::move(edited.error()));
    note_added_members(context.root, kHooks, hooks_before ? &*hooks_before : nullptr, hooks_after, result.warnings);
    result.files_written.push_back(context.root / kHooks);

    if (auto envelopes = write_connect_envelopes(context, kAgent, result.files_written); !envelopes) {
        return std::unexpected(std::move(envelopes.error()));
    }
    for (std::string_view entry : {kConfig, kHooks}) {
        add_ignore_entry(context.root, entry, fmt::format(".gitignore update for {} failed: ", entry), result);
    }
    ensure_hooks_dir_entry(context.root, result);
    return result;
}

IntegrationResult<AgentUninstallResult> CodexIntegration::disconnect(const ConnectContext& context) const {
    const fs::path& root = context.root;
    AgentUninstallResult result;
    result.agent = AgentKind::Codex;
    if (auto refusal =
            unremovable_recorders(root, kHooks, kDisplay, [](json& value) { strip_hooks_json_managed(value); })) {
        return std::unexpected(std::move(*refusal));
    }

    const fs::path config_path = root / kConfig;
    const AgentFileSnapshot snapshot = snapshot_agent_file(root, config_path);
    bool config_changed = false;
    std::optional<std::string> text;
    if (auto inside = ensure_inside_root(root, config_path); !inside) {
        result.warnings.push_back(fmt::format("could not read {}: {}", config_path.string(), inside.error().display()));
    } else if (auto read = read_file_inside_root(root, config_path); !read) {
        result.warnings.push_back(fmt::format("could not read {}: {}", config_path.string(), read.error().display()));
    } else {
        text = std::move(*read);
    }
    if (text) {
        // User hooks left behind keep their switch: the developer's stays on for them, or it goes
        // back into their own block.
        std::string stripped = without_managed_block(*text);
        if (!holds_user_hook_block(stripped)) stripped = without_switch_edits(stripped);
        if (std::string handed = with_fenced_switch_when_needed(stripped); handed != stripped) {
            stripped = with_line_ending(handed, line_ending_of(*text));
        }
        if (stripped != *text) {
            auto written = write_token_file(root, kConfig, stripped, kDisplay, TokenContent::Removed);
            if (!written) {
                if (auto issue = write_failure_issue(written.error(), kConfig, kDisplay)) {
                    return std::unexpected(std::move(*issue));
                }
                return std::unexpected(std::move(written.error()));
            }
            config_changed = true;
            result.files_modified.push_back(config_path);
        }
    }

    const fs::path hooks_path = root / kHooks;
    auto written = release_hooks_file(root, kHooks, kDisplay, strip_hooks_json_managed, result.warnings);
    if (!written) {
        return std::unexpected(restore_after_failed_disconnect(snapshot, config_changed, kHooks, kDisplay, written.error()));
    }
    if (*written) result.files_modified.push_back(hooks_path);

    remove_envelopes(root, kAgent, result);
    remove_ignore_entry(root, kConfig, result);
    remove_ignore_entry(root, kHooks, result);
    remove_hooks_dir_entries(root, result);
    return result;
}

AgentDetection CodexIntegration::detect(const fs::path& root) const { return detect_dot_folder(root, ".codex"); }

}  // namespace kestrune::integrations::agents
