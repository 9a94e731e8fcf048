// Which per-agent script texts go into the recorder template's slots: the output slot (@O@), the
// agent's normaliser and the event step (together @N@), the payload step (@S@) and the call-start
// step (@C@). Every text
// keeps the hook quoting rule and is empty when nothing applies.
#pragma once

#include <string_view>

namespace kestrune::integrations::recorder {

// The empty `{}` answer for Antigravity's stop, post_tool_use and user_prompt_submit.
std::string_view output_slot(std::string_view agent, std::string_view event);

// Chosen by the agent alone: Antigravity's and Copilot's input normalisers.
std::string_view agent_normaliser(std::string_view agent);

struct EventSteps {
    std::string_view normaliser;  // after the agent's normaliser in @N@
    std::string_view payload;     // @S@
};

// Antigravity's prompt step, Copilot's sub-agent step, Gemini CLI's prompt clean-up and shell
// steps.
EventSteps event_steps(std::string_view agent, std::string_view event);

// Claude Code's and Codex's shell call starts, kept on disk under ~/.kestrune/call-starts/ for
// the call's report: pre_tool_use leaves the start there (and clears day-old ones), post_tool_use
// takes it into the payload as `call_start_ms`. Empty for every other agent and event.
std::string_view call_start_slot(std::string_view agent, std::string_view event);

}  // namespace kestrune::integrations::recorder
