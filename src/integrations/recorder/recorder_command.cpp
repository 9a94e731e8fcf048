#include "integrations/recorder/recorder_command.hpp"

#include <array>

#include <fmt/format.h>

#include "integrations/recorder/agent_steps.hpp"
#include "integrations/recorder/node_command.hpp"
#include "integrations/recorder/recorder_template.hpp"

namespace kestrune::integrations::recorder {

namespace {

constexpr std::array<std::string_view, 6> kRecorderAgents = {"claude", "codex", "cursor", "gemini", "copilot",
                                                             "antigravity"};

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
        if (value == name) return true;
    }
    return false;
}

std::optional<std::string> wrapped(std::optional<std::string> script) {
    if (!script) return std::nullopt;
    return wrap_node_command(*script);
}

}  // namespace

std::optional<std::string_view> recorder_route(std::string_view event) {
    if (event == "session_start" || event == "subagent_start") return "session";
    if (event == "user_prompt_submit") return "prompt";
    if (event == "post_tool_use") return "tool-use";
    if (event == "stop") return "stop";
    return std::nullopt;
}

RecorderDeadlines recorder_deadlines(std::string_view agent) {
    if (is_one_of(agent, {"claude", "codex", "cursor"})) return {4500, 4000};
    if (is_one_of(agent, {"copilot", "antigravity"})) return {1500, 1500};
    return {2000, 2000};
}

namespace {

constexpr std::string_view kCallStartRoute = "tool-start";

std::optional<std::string> script_with_deadlines(std::string_view project_id, std::string_view agent,
                                                 std::string_view event, std::optional<std::string_view> route,
                                                 std::string_view normaliser_step, std::string_view payload_step,
                                                 std::string_view call_start_step, RecorderDeadlines deadlines) {
    if (!route || !is_embeddable_id(project_id) || !is_embeddable_id(agent)) return std::nullopt;

    std::string normaliser(agent_normaliser(agent));
    normaliser += normaliser_step;

    // The slots go first: they are fixed texts and must not see the substituted identifiers.
    std::string script = recorder_template();
    replace_all(script, "@O@", output_slot(agent, event));
    replace_all(script, "@N@", normaliser);
    replace_all(script, "@S@", payload_step);
    replace_all(script, "@C@", call_start_step);
    replace_all(script, "@P@", project_id);
    replace_all(script, "@A@", agent);
    replace_all(script, "@E@", event);
    replace_all(script, "@R@", *route);
    replace_all(script, "@K@", fmt::format("{:04}", deadlines.deadline_ms));
    replace_all(script, "@H@", fmt::format("{:04}", deadlines.request_timeout_ms));
    return script;
}

}  // namespace

std::optional<std::string> recorder_script(std::string_view project_id, std::string_view agent,
                                           std::string_view event, std::string_view normaliser_step,
                                           std::string_view payload_step) {
    return script_with_deadlines(project_id, agent, event, recorder_route(event), normaliser_step, payload_step,
                                 call_start_slot(agent, event), recorder_deadlines(agent));
}

std::optional<std::string> recorder_script_for(std::string_view project_id, std::string_view agent,
                                               std::string_view event) {
    const EventSteps steps = event_steps(agent, event);
    return recorder_script(project_id, agent, event, steps.normaliser, steps.payload);
}

std::optional<std::string> recorder_command(std::string_view project_id, std::string_view agent,
                                            std::string_view event) {
    if (!is_one_of(event, {"stop", "user_prompt_submit", "post_tool_use"})) return std::nullopt;
    return wrapped(recorder_script_for(project_id, agent, event));
}

std::optional<std::string> session_recorder_command(std::string_view project_id, std::string_view agent) {
    if (!is_one_of(agent, {"gemini", "antigravity", "copilot"})) return std::nullopt;
    return wrapped(recorder_script_for(project_id, agent, "session_start"));
}

std::optional<std::string> call_start_recorder_command(std::string_view project_id, std::string_view agent) {
    if (agent != "claude" && agent != "codex") return std::nullopt;
    return wrapped(script_with_deadlines(project_id, agent, "pre_tool_use", kCallStartRoute, {}, {},
                                         call_start_slot(agent, "pre_tool_use"), kCallStartDeadlines));
}

std::optional<std::string> subagent_recorder_command(std::string_view project_id, std::string_view agent) {
    if (agent != "copilot") return std::nullopt;
    return wrapped(recorder_script_for(project_id, agent, "subagent_start"));
}

std::optional<std::string> plain_gemini_recorder_command(std::string_view project_id, std::string_view event) {
    return wrapped(recorder_script(project_id, "gemini", event, {}, {}));
}

bool is_known_recorder_command(std::string_view project_id, std::string_view event, std::string_view command) {
    for (std::string_view agent : kRecorderAgents) {
        const auto built = recorder_command(project_id, agent, event);
        if (!built) continue;
        if (*built == command) return true;
        // The form written before the recorder carried the call's start: agent files and stored
        // definitions of an older install still hold it, and it is ours to replace or take out.
        if (call_start_slot(agent, event).empty()) continue;
        const EventSteps steps = event_steps(agent, event);
        const auto earlier = wrapped(script_with_deadlines(project_id, agent, event, recorder_route(event),
                                                           steps.normaliser, steps.payload, {},
                                                           recorder_deadlines(agent)));
        if (earlier && *earlier == command) return true;
    }
    return false;
}

}  // namespace kestrune::integrations::recorder
