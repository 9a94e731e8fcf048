#include "integrations/agents/cursor_hooks.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "integrations/agent_file_issues.hpp"
#include "integrations/recorder/recorder_command.hpp"
#include "integrations/recorder_detection.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace kestrune::integrations::agents {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kRecorderMark = "kestrune-hook";
constexpr std::string_view kCursorAgent = "cursor";
constexpr std::string_view kCursorDisplay = "Cursor";
// Seconds; Cursor's unit. The recorder itself gives up well inside it.
constexpr int kRecorderTimeoutSeconds = 5;

struct CursorRecorderEvent {
    std::string_view cursor_event;
    std::string_view canonical_event;
};
constexpr std::array<CursorRecorderEvent, 3> kCursorRecorderEvents = {{
    {"afterFileEdit", "post_tool_use"},
    {"afterShellExecution", "post_tool_use"},
    {"stop", "stop"},
}};

std::string hand_removal_text() {
    return fmt::format("the Kestrune recorders from that file by hand (every hook whose command contains {})",
                       kRecorderMark);
}

std::optional<json> parse_plain(std::string_view text) {
    auto value = util::json::parse(text, util::json::ReadOptions{.last_duplicate_wins = true});
    if (!value) return std::nullopt;
    return std::move(*value);
}

std::string render(const json& value) { return util::json::write(value, util::json::Style::Pretty); }

}  // namespace

bool mentions_cursor_recorder(std::string_view command) { return command.find(kRecorderMark) != std::string_view::npos; }

bool strip_cursor_recorders(json& hooks) {
    if (!hooks.is_object()) return false;
    bool removed = false;
    for (auto& [event, entries] : hooks.items()) {
        if (!entries.is_array()) continue;
        const auto before = entries.size();
        json kept = json::array();
        for (auto& entry : entries) {
            const bool recorder = entry.is_object() && entry.contains("command") && entry["command"].is_string() &&
                                  mentions_cursor_recorder(entry["command"].get_ref<const std::string&>());
            if (!recorder) kept.push_back(std::move(entry));
        }
        removed = removed || kept.size() != before;
        entries = std::move(kept);
    }
    for (auto it = hooks.begin(); it != hooks.end();) {
        it = it->is_array() && it->empty() ? hooks.erase(it) : std::next(it);
    }
    return removed;
}

IntegrationResult<std::optional<fs::path>> install_cursor_recorders(const ConnectContext& context,
                                                                   std::vector<std::string>& warnings) {
    std::vector<std::pair<std::string_view, std::string>> entries;
    for (const auto& row : kCursorRecorderEvents) {
        if (std::find(context.events.begin(), context.events.end(), row.canonical_event) == context.events.end()) continue;
        // An id that may not be embedded gives no command, and so no entry.
        if (auto command = recorder::recorder_command(context.project_id, kCursorAgent, row.canonical_event)) {
            entries.emplace_back(row.cursor_event, std::move(*command));
        }
    }
    if (entries.empty()) {
        auto removed = remove_cursor_recorders(context.root, warnings);
        if (!removed) return std::unexpected(removed.error());
        return std::optional<fs::path>{};
    }

    const fs::path path = context.root / kCursorHooksJson;
    if (auto inside = ensure_inside_root(context.root, path); !inside) {
        return std::unexpected(IntegrationError::UnsafePath{inside.error()});
    }
    auto read = back_up_malformed_json(context.root, path, warnings);
    if (!read) return std::unexpected(read.error());
    json value = std::move(*read);
    if (!value.is_object()) return std::unexpected(IntegrationError::Serialize{".cursor/hooks.json root must be an object"});
    if (!value.contains("version")) value["version"] = 1;
    json& hooks = value["hooks"];
    if (hooks.is_null()) hooks = json::object();
    if (!hooks.is_object()) return std::unexpected(IntegrationError::Serialize{".cursor/hooks.json hooks must be an object"});
    strip_cursor_recorders(hooks);
    for (auto& [event, command] : entries) {
        json& list = hooks[std::string(event)];
        if (list.is_null()) list = json::array();
        if (!list.is_array()) return std::unexpected(IntegrationError::Serialize{fmt::format("hooks.{} must be an array", event)});
        list.push_back(json{{"command", std::move(command)}, {"timeout", kRecorderTimeoutSeconds}});
    }
    if (auto written = write_file_atomic(context.root, path, render(value)); !written) {
        return std::unexpected(written.error());
    }
    return std::optional<fs::path>{path};
}

IntegrationResult<bool> remove_cursor_recorders(const fs::path& root, std::vector<std::string>& warnings) {
    const fs::path path = root / kCursorHooksJson;
    auto text = read_file_inside_root(root, path);
    if (!text) {
        const std::string why = text.error().kind == AgentFileError::Kind::Io ? text.error().io.display()
                                                                              : text.error().display();
        warnings.push_back(fmt::format("could not read {}: {}", path.string(), why));
        return false;
    }
    if (!*text) return false;
    auto value = parse_plain(**text);
    if (!value) {
        warnings.push_back(fmt::format("{} unparseable; left untouched", path.string()));
        return false;
    }
    if (!value->is_object() || !value->contains("hooks")) return false;
    json& hooks = (*value)["hooks"];
    if (!hooks.is_object() || !strip_cursor_recorders(hooks)) return false;

    const bool only_ours = std::all_of(value->items().begin(), value->items().end(), [](const auto& member) {
        return member.key() == "hooks" || member.key() == "version";
    });
    if (only_ours && hooks.empty()) {
        auto removed = remove_file_inside_root(root, path);
        if (!removed) return std::unexpected(removed.error());
        return true;
    }
    if (auto written = write_file_atomic(root, path, render(*value)); !written) return std::unexpected(written.error());
    return true;
}

std::optional<IntegrationError> check_cursor_hooks_removable(const fs::path& root) {
    auto text = read_file_inside_root(root, root / kCursorHooksJson);
    if (!text || !*text) return std::nullopt;
    auto value = parse_plain(**text);
    if (!value) {
        if (!mentions_cursor_recorder(**text)) return std::nullopt;
        return new_agent_issue(kCursorHooksJson, kCursorDisplay, "holds Kestrune's recorders and is not valid JSON",
                               fmt::format("Make it valid JSON again (no comments, no trailing commas, no byte order "
                                           "mark), or remove {}",
                                           hand_removal_text()));
    }
    if (value->is_object() && value->contains("hooks") && (*value)["hooks"].is_object()) {
        strip_cursor_recorders((*value)["hooks"]);
    }
    if (any_hook_command(*value, mentions_cursor_recorder)) {
        return new_agent_issue(kCursorHooksJson, kCursorDisplay,
                               "holds Kestrune's recorders in a place Kestrune did not write them",
                               fmt::format("Remove {}", hand_removal_text()));
    }
    return std::nullopt;
}

}  // namespace kestrune::integrations::agents
