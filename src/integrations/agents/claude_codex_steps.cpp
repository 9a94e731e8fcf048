#include "integrations/agents/claude_codex_steps.hpp"

#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "integrations/added_members.hpp"
#include "integrations/agent_file_edit.hpp"
#include "integrations/agent_file_issues.hpp"
#include "integrations/agent_json_file.hpp"
#include "integrations/agents/claude_hook_entries.hpp"
#include "integrations/digest/session_envelopes.hpp"
#include "integrations/gitignore_entries.hpp"
#include "integrations/hook_envelopes.hpp"
#include "integrations/recorder/envelopes.hpp"
#include "integrations/recorder_detection.hpp"
#include "platform/paths.hpp"

namespace kestrune::integrations::agents {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kByHand =
    "the Kestrune recorders from that file by hand (every hook whose command contains kestrune-hook or "
    ".kestrune/hooks/)";

bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Escaped JSON text spells a backslash twice; the recorder texts are looked for in both spellings.
bool text_mentions_recorder(std::string_view text) {
    if (mentions_recorder(text)) return true;
    std::string unescaped;
    unescaped.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        unescaped.push_back(text[i]);
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') ++i;
    }
    return mentions_recorder(unescaped);
}

// Developers may keep comments in these files; they read as JSON all the same.
std::optional<json> parse_json(std::string_view text) {
    auto value = parse_agent_json(text);
    if (!value) return std::nullopt;
    return std::move(*value);
}

}  // namespace

IntegrationResult<bool> write_released_hooks_file(const fs::path& root, std::string_view relative,
                                                  const AgentJsonForm& form, const json& value,
                                                  std::vector<std::string>& warnings) {
    const fs::path path = root / relative;
    // The containers the connects put in (`hooks`, its event arrays) go too once they hold nothing.
    json released = value;
    const AddedMembers added = added_members(root, relative);
    drop_added_members(released, added);
    auto plain = render_hooks_file(released);
    if (!plain) return std::unexpected(std::move(plain.error()));
    auto text = released_agent_json(root, path, form, released, released, std::move(*plain), warnings);
    if (!text) return std::unexpected(std::move(text.error()));
    if (*text) {
        auto written = write_file_if_unchanged(root, path, form.read, **text);
        if (!written || !*written) return written;
    }
    // A file the connects made keeps its note: the disconnect's last step deletes it once it holds
    // nothing, and forgets it then.
    if (!added.created_file) forget_added_members(root, relative);
    return true;
}

IntegrationResult<bool> release_hooks_file(const fs::path& root, std::string_view relative,
                                           std::string_view agent_display, const std::function<bool(json&)>& strip,
                                           std::vector<std::string>& warnings) {
    const fs::path path = root / relative;
    bool rewritten = false;
    auto released = edit_while_unchanged(relative, agent_display, EditRoad::Disconnect, [&]() -> IntegrationResult<bool> {
        AgentJsonForm form;
        bool unread = false;
        auto value = read_agent_json_for_disconnect(root, path, form, warnings, &unread);
        if (!value || !strip(*value)) {
            if (!unread) forget_hooks_file_left_alone(root, relative);
            return true;
        }
        auto written = write_released_hooks_file(root, relative, form, *value, warnings);
        rewritten = written && *written;
        return written;
    });
    if (!released) return std::unexpected(std::move(released.error()));
    return rewritten;
}

void forget_hooks_file_left_alone(const fs::path& root, std::string_view relative) {
    if (!added_members(root, relative).created_file) forget_added_members(root, relative);
}

AgentDetection detect_dot_folder(const fs::path& root, std::string_view folder) {
    AgentDetection detection;
    if (entry_exists(root / folder)) detection.detected_paths.push_back(root / folder);
    if (auto profile = platform::profile_dir(); profile && entry_exists(*profile / folder)) {
        detection.detected_paths.push_back(*profile / folder);
    }
    detection.detected = !detection.detected_paths.empty();
    return detection;
}

std::optional<IntegrationError> unremovable_recorders(const fs::path& root, std::string_view relative,
                                                      std::string_view agent_display,
                                                      const std::function<void(json&)>& strip) {
    const fs::path path = root / relative;
    if (!ensure_inside_root(root, path)) return std::nullopt;
    auto text = read_file_inside_root(root, path);
    if (!text || !*text) return std::nullopt;
    auto value = parse_json(**text);
    if (!value) {
        if (!text_mentions_recorder(**text)) return std::nullopt;
        return new_agent_issue(relative, agent_display, "holds Kestrune's recorders and is not valid JSON",
                               fmt::format("Make it valid JSON again (no comments, no trailing commas, no byte order "
                                           "mark), or remove {}",
                                           kByHand));
    }
    strip(*value);
    if (!any_hook_command(*value, [](std::string_view command) { return mentions_recorder(command); })) {
        return std::nullopt;
    }
    return new_agent_issue(relative, agent_display, "holds Kestrune's recorders in a place Kestrune did not write them",
                           fmt::format("Remove {}", kByHand));
}

IntegrationResult<void> write_connect_envelopes(const ConnectContext& context, std::string_view agent,
                                                std::vector<fs::path>& written) {
    for (const std::string& event : context.events) {
        std::optional<json> envelope;
        // The session digest takes the session-start envelope over once it is there: a connect
        // (every start runs one) only puts the first text in.
        if (event == "session_start" && digest::present_in_root(context.root, hook_envelope_path(context.root, agent, event))) {
            written.push_back(hook_envelope_path(context.root, agent, event));
            continue;
        }
        if (event == "session_start") envelope = recorder::session_start_envelope(digest::initial_context_text());
        if (event == "user_prompt_submit") envelope = recorder::prompt_envelope();
        if (!envelope) continue;
        auto path = write_hook_envelope(context.root, agent, event, *envelope);
        if (!path) return std::unexpected(std::move(path.error()));
        written.push_back(std::move(*path));
    }
    return {};
}

void remove_envelopes(const fs::path& root, std::string_view agent, AgentUninstallResult& result) {
    for (std::string_view event : {"session_start", "user_prompt_submit"}) {
        auto removed = remove_hook_envelope(root, agent, event);
        if (!removed) {
            result.warnings.push_back(fmt::format("envelope removal failed: {}", removed.error().display()));
        } else if (*removed) {
            result.files_modified.push_back(hook_envelope_path(root, agent, event));
        }
    }
    if (auto pruned = remove_empty_hooks_dir(root); !pruned) {
        result.warnings.push_back(fmt::format("prune .kestrune/hooks/ failed: {}", pruned.error().display()));
    }
}

void remove_hooks_dir_entries(const fs::path& root, AgentUninstallResult& result) {
    if (entry_exists(root / ".kestrune" / "hooks")) return;
    for (std::string_view entry : {kHooksDirEntry, kOldHooksDirEntry}) {
        auto removed = remove_gitignore_entry(root, entry);
        if (!removed) {
            result.warnings.push_back(
                fmt::format(".gitignore cleanup for hooks dir failed: {}", removed.error().display()));
            return;
        }
        if (*removed == GitignoreOutcome::Written) result.gitignore_cleaned = true;
    }
}

void add_ignore_entry(const fs::path& root, std::string_view entry, std::string_view warning_prefix,
                      AgentInstallResult& result) {
    auto added = add_gitignore_entry(root, entry);
    if (!added) {
        result.warnings.push_back(fmt::format("{}{}", warning_prefix, added.error().display()));
    } else if (*added == GitignoreOutcome::Written) {
        result.gitignore_updated = true;
    }
}

void remove_ignore_entry(const fs::path& root, std::string_view entry, AgentUninstallResult& result) {
    auto removed = remove_gitignore_entry(root, entry);
    if (!removed) {
        result.warnings.push_back(fmt::format(".gitignore cleanup for {} failed: {}", entry, removed.error().display()));
    } else if (*removed == GitignoreOutcome::Written) {
        result.gitignore_cleaned = true;
    }
}

void ensure_hooks_dir_entry(const fs::path& root, AgentInstallResult& result) {
    auto ensured = ensure_hooks_dir_ignored(root);
    if (!ensured) {
        result.warnings.push_back(fmt::format(".gitignore update for hooks dir failed: {}", ensured.error().display()));
    } else if (*ensured == GitignoreOutcome::Written) {
        result.gitignore_updated = true;
    }
}

}  // namespace kestrune::integrations::agents
