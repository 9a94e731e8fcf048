// The risky-command confirmation hook for Claude Code: a PreToolUse hook on the Bash tool whose
// command checks the shell command the agent is about to run against the nine risky-command
// patterns and, on a match, answers with the permission decision "ask", so that the developer
// confirms the command first. It records nothing. A git alias is checked as what git runs for it.
//
// The answer is one line of JSON: {"hookSpecificOutput":{"hookEventName":"PreToolUse",
// "permissionDecision":"ask","permissionDecisionReason":"Kestrune: production-class command
// (<label>); confirm before running"}}. Sessions the local API reports as GitHub Copilot's (which
// reads Claude Code's hook files too) get no answer. Every failure exits 0; a 400 ms deadline
// bounds the run.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace kestrune::integrations::recorder {

// The nine risky-command patterns of the program's own shell risk scan (same texts, labels and
// order), as a JavaScript array of case-insensitive regular expression literals.
std::string risky_patterns_js();

// The script (without the `node -e` wrapper).
const std::string& risky_command_gate_script();

// The Claude Code hook group: {"matcher":"Bash","hooks":[{"type":"command","command":<the
// wrapped script>,"timeout":2}]}.
nlohmann::json risky_command_gate_group();

// The Copilot check shared with the Claude Code envelope readers: defines `cp(j)` (the input looks
// like GitHub Copilot's) and `ck(session_id)`, which asks the session-agent route and ends the run
// silently for a Copilot session, else calls the script's `done`. Uses the script's `fin` flag.
const std::string& copilot_check_script();

}  // namespace kestrune::integrations::recorder
