// The recorder hook command: the `node -e` one-liner an agent runs on a hook event, which reads
// the event's JSON on stdin, turns it into a compact payload and posts it to the program's
// internal hook routes (`/api/v1/internal/hook/<route>`).
//
// The command bakes in only the project id, the agent's short name, the canonical event, its
// route and two time-outs; the port and the local token are read from `~/.kestrune/manifest.json`
// and `~/.kestrune/local-api.token` on every run, so a new port or a rotated token needs no
// rewrite of agent files, and no token is ever written into one. A run never blocks or fails the
// agent: it prints nothing (Antigravity's `{}` aside), exits 0 on every error and gives up after
// its deadline.
//
// All builders are pure; they return nothing for an event without a route or an identifier that
// is not 1 to 128 characters of [A-Za-z0-9._-].
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::integrations::recorder {

// The route under /api/v1/internal/hook/ of a canonical event: session_start and subagent_start
// -> "session", user_prompt_submit -> "prompt", post_tool_use -> "tool-use", stop -> "stop".
std::optional<std::string_view> recorder_route(std::string_view event);

// Overall deadline and request time-out in milliseconds: 4500/4000 for claude, codex and cursor;
// 1500/1500 for copilot and antigravity, which give a hook two seconds, so that a recorder waiting
// on a hung program ends before the agent gives up on it; 2000/2000 for every other agent.
struct RecorderDeadlines {
    int deadline_ms;
    int request_timeout_ms;
};
RecorderDeadlines recorder_deadlines(std::string_view agent);
// The call-start recorder's: the agent's command waits for it, so a hung program holds each call
// back one second at most.
inline constexpr RecorderDeadlines kCallStartDeadlines{1000, 900};

// The script without the `node -e` wrapper. The two step texts are fixed script texts that go
// after the agent's own normaliser (@N@) and into the payload slot (@S@).
std::optional<std::string> recorder_script(std::string_view project_id, std::string_view agent,
                                           std::string_view event, std::string_view normaliser_step,
                                           std::string_view payload_step);

// `recorder_script` with the event steps the agent uses for that event.
std::optional<std::string> recorder_script_for(std::string_view project_id, std::string_view agent,
                                               std::string_view event);

// The wrapped command, only for stop, user_prompt_submit and post_tool_use.
std::optional<std::string> recorder_command(std::string_view project_id, std::string_view agent,
                                            std::string_view event);

// The session_start recorder, only for gemini, antigravity and copilot (Claude Code and Codex get
// an envelope reader for that event instead).
std::optional<std::string> session_recorder_command(std::string_view project_id, std::string_view agent);

// The pre_tool_use recorder, for claude and codex (whose hooks file takes a PreToolUse group too),
// posting to "tool-start": it tells the program that a shell call begins, so that a change stored
// before it is never taken for the call's own. It also leaves the start in a small file under
// ~/.kestrune/call-starts/ (named by a hash of the project, session and call ids, holding only the
// time), which the call's post_tool_use recorder sends as `call_start_ms` and removes: the start
// then reaches the program also when this post did not (the program down, restarting or hung).
std::optional<std::string> call_start_recorder_command(std::string_view project_id, std::string_view agent);

// The subagent_start recorder, only for copilot.
std::optional<std::string> subagent_recorder_command(std::string_view project_id, std::string_view agent);

// A gemini recorder for any routed event without the Gemini event steps, by which an older
// recorder is still recognised.
std::optional<std::string> plain_gemini_recorder_command(std::string_view project_id, std::string_view event);

// True when `command` is byte for byte `recorder_command` for the project, the event and one of
// claude, codex, cursor, gemini, copilot, antigravity, or the form of it written before the
// recorder carried the call's start.
bool is_known_recorder_command(std::string_view project_id, std::string_view event, std::string_view command);

}  // namespace kestrune::integrations::recorder
