// The checks a hook definition's fields pass before anything is written: the event it fires on,
// its name, its action and tool filter, its two stored settings and the agents it was installed
// into.
//
// Each check is a pure function of its argument and fails with an Invalid error (answered 400
// VALIDATION_ERROR) whose text names the field; only the first problem is reported. Byte limits
// count UTF-8 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::services::hook_definitions {

// The agent events a definition can fire on, in the order the refusal lists them.
inline constexpr std::array<std::string_view, 7> kTriggerEvents = {
    "session_start", "user_prompt_submit", "pre_tool_use", "post_tool_use", "stop", "pre_compact", "pre_shell_execution",
};

inline constexpr std::size_t kHookNameMaxBytes = 255;
inline constexpr std::size_t kHookTextMaxBytes = 50000;


// "unknown trigger_event '<name>' (allowed: session_start, …, pre_shell_execution)".
Result<void> validate_trigger_event(std::string_view name);

// Not empty ("name must not be empty"), at most 255 bytes ("name exceeds maximum size of 255
// bytes").
Result<void> validate_hook_name(std::string_view name);

// At most 50000 bytes ("action exceeds maximum size of 50000 bytes", checked first), and no
// control character but tab: "action contains control character (U+000A) at byte 7; only tab is
// allowed" names the first one (below U+0020 or U+007F-U+009F) and its byte offset. Invalid UTF-8
// is refused as "action is not valid UTF-8".
Result<void> validate_hook_action(std::string_view action);
// The same rules, naming "tool_filter".
Result<void> validate_hook_tool_filter(std::string_view tool_filter);

// "low", "medium" or "high": "unknown drift_threshold '<value>' (allowed: low, medium, high)".
Result<void> validate_drift_threshold(std::string_view value);
// "open" or "closed": "unknown fail_mode '<value>' (allowed: open, closed)".
Result<void> validate_fail_mode(std::string_view value);

// An agent id as the agent operations know it ("claude-code", "codex", …, exact case):
// "invalid install_targets entry: <entry>".
Result<void> validate_install_target(std::string_view entry);

}  // namespace kestrune::services::hook_definitions
