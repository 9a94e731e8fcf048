// Reader commands: the hook commands that print a hook envelope into the agent's context. Each
// names its envelope file only base64-encoded (so the path's characters never meet a shell), and
// each ends with status 0 and prints nothing an agent would misread when something fails, the
// envelope file gone included. The commands depend only on their arguments, so building one again
// for the same project gives the same text, and a digest update needs no edit of any agent file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrune::integrations::recorder {

// The reader for one envelope: the session reader for session_start (it appends the session-id
// line when the input carries a plain session id), the prompt reader for Claude Code's
// user_prompt_submit, and the plain reader otherwise. The Claude Code readers stay silent for
// sessions the local API reports as GitHub Copilot's.
std::string envelope_reader_command(const std::filesystem::path& root, std::string_view agent, std::string_view event,
                                    bool claude_code);

// The two tails of the Gemini CLI reader: the prompt tail prints the envelope's text as Gemini's
// own envelope; the session tail also appends the session-id line for a JSON-object input with a
// plain session id, and prints nothing for input that is not a JSON object.
std::string_view gemini_reader_prompt_tail();
std::string_view gemini_reader_session_tail();

// The Gemini CLI reader of the `gemini` envelope for `envelope_event`, answering as
// `hook_event_name` ("SessionStart" or "BeforeAgent"). Gemini gets every character outside
// printable ASCII as a \uXXXX escape.
std::string gemini_envelope_reader_command(const std::filesystem::path& root, std::string_view envelope_event,
                                           std::string_view hook_event_name, std::string_view tail);

}  // namespace kestrune::integrations::recorder
