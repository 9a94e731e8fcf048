#include "integrations/agents/claude_hook_entries.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "integrations/recorder/envelope_readers.hpp"
#include "integrations/recorder/recorder_command.hpp"
#include "integrations/recorder/risky_command_gate.hpp"
#include "integrations/recorder_detection.hpp"
#include "logging/log.hpp"

namespace kestrune::integrations::agents {
namespace {

using nlohmann::json;

constexpr std::string_view kLogTarget = "kestrune_lib::integrations::hook_templates::claude";
constexpr std::string_view kUnsafeIdWarning = "recorder hook skipped: project id is not shell-safe";

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kNativeEvents = {{
    {"session_start", "SessionStart"},
    {"user_prompt_submit", "UserPromptSubmit"},
    {"post_tool_use", "PostToolUse"},
    {"stop", "Stop"},
    {"pre_tool_use", "PreToolUse"},
}};

// The tool both agents report their shell calls under.
constexpr std::string_view kShellToolMatcher = "Bash";
// The call-start recorder holds the agent's command back: a short deadline of the agent's own.
constexpr int kCallStartTimeoutSeconds = 2;

// The agents that read `timeout` as a generous five seconds; the others get two.
bool has_long_timeout(std::string_view agent) { return agent == "claude" || agent == "codex" || agent == "cursor"; }

json reader_entry(const ConnectContext& context, std::string_view agent, std::string_view event) {
    return json{{"type", "command"},
                {"command", recorder::envelope_reader_command(context.root, agent, event, agent == "claude")}};
}

json reader_group(json entries) { return json{{"matcher", ""}, {"hooks", std::move(entries)}}; }

void warn_skipped(std::string_view event) {
    logging::warn(kLogTarget, kUnsafeIdWarning, {{"event", std::string(event)}});
}

// The group Kestrune writes for the event; none when the event gets nothing for this agent.
std::optional<json> group_for(const ConnectContext& context, std::string_view agent, std::string_view event) {
    if (event == "stop" || event == "post_tool_use") {
        auto group = recorder_hook_group(context.project_id, agent, event);
        if (!group) warn_skipped(event);
        return group;
    }
    if (event == "pre_tool_use") {
        if (agent != "claude" && agent != "codex") return std::nullopt;
        // The recorder of the shell call's start: Claude Code's beside the confirmation gate,
        // Codex's alone (Codex asks for no confirmation).
        auto start = recorder::call_start_recorder_command(context.project_id, agent);
        if (!start) warn_skipped(event);
        std::optional<json> entry;
        if (start) entry = json{{"type", "command"}, {"command", std::move(*start)}, {"timeout", kCallStartTimeoutSeconds}};
        if (agent == "codex") {
            if (!entry) return std::nullopt;
            return json{{"matcher", kShellToolMatcher}, {"hooks", json::array({std::move(*entry)})}};
        }
        json group = recorder::risky_command_gate_group();
        if (entry) group["hooks"].push_back(std::move(*entry));
        return group;
    }
    if (event == "session_start") return reader_group(json::array({reader_entry(context, agent, event)}));
    json entries = json::array({reader_entry(context, agent, event)});
    if (auto recorder = recorder_hook_entry(context.project_id, agent, event)) {
        entries.push_back(std::move(*recorder));
    } else {
        warn_skipped(event);
    }
    return reader_group(std::move(entries));
}

// Takes the integration's earlier entries out, keeping the rest in order. A group that held them
// alone goes; a group where the developer put commands of their own beside them stays, and the
// first such group whose matcher is the fresh group's gets the fresh entries back where the old
// ones stood, so that their commands keep running beside the recorder. True when it took them.
// (A group tagged `"_kestrune": true` was written from the project's own hook definitions and is
// left alone.)
bool replace_recorder_entries(json& groups, const json& fresh) {
    auto& items = groups.get_ref<json::array_t&>();
    bool placed = false;
    for (auto group = items.begin(); group != items.end();) {
        std::size_t at = 0;
        if (!take_recorder_entries(*group, &at)) {
            ++group;
            continue;
        }
        json& entries = (*group)["hooks"];
        if (entries.empty()) {
            group = items.erase(group);
            continue;
        }
        if (!placed && group->value("matcher", json()) == fresh.value("matcher", json())) {
            const json& fresh_entries = fresh["hooks"];
            entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(std::min(at, entries.size())),
                           fresh_entries.begin(), fresh_entries.end());
            placed = true;
        }
        ++group;
    }
    return placed;
}

}  // namespace

std::string_view claude_native_event(std::string_view event) {
    for (const auto& [canonical, native] : kNativeEvents) {
        if (canonical == event) return native;
    }
    return {};
}

std::optional<json> recorder_hook_entry(std::string_view project_id, std::string_view agent, std::string_view event) {
    auto command = recorder::recorder_command(project_id, agent, event);
    if (!command) return std::nullopt;
    return json{{"type", "command"}, {"command", std::move(*command)}, {"timeout", has_long_timeout(agent) ? 5 : 2}};
}

std::optional<json> recorder_hook_group(std::string_view project_id, std::string_view agent, std::string_view event) {
    auto entry = recorder_hook_entry(project_id, agent, event);
    if (!entry) return std::nullopt;
    json group{{"hooks", json::array({std::move(*entry)})}};
    if (event == "post_tool_use") group["matcher"] = kEditToolMatcher;
    return group;
}

IntegrationResult<void> install_recorder_hooks(const ConnectContext& context, std::string_view agent, json& hooks) {
    for (const std::string& event : context.events) {
        const std::string_view native = claude_native_event(event);
        if (native.empty()) continue;
        auto group = group_for(context, agent, event);
        if (!group) continue;
        const std::string key(native);
        if (!hooks.contains(key)) hooks[key] = json::array();
        json& groups = hooks[key];
        if (!groups.is_array()) {
            return std::unexpected(IntegrationError::Serialize{fmt::format("hooks.{} must be an array", native)});
        }
        if (!replace_recorder_entries(groups, *group)) groups.push_back(std::move(*group));
    }
    return {};
}

IntegrationResult<std::string> render_hooks_file(const json& value) {
    try {
        return value.dump(2);
    } catch (const json::exception& error) {
        return std::unexpected(IntegrationError::Serialize{error.what()});
    }
}

}  // namespace kestrune::integrations::agents
