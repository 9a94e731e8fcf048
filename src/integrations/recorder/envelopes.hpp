// The contents of hook envelopes (the files under a project's `.kestrune/hooks/` folder whose text
// the reader hooks print into an agent's context, integrations/hook_envelopes.hpp): the governance
// reminder on every prompt and the shapes each agent reads. An envelope file holds one compact
// JSON value with every object's members in ascending byte order and no final line feed, exactly
// `render_envelope`, so that refreshers can compare bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kestrune::integrations::recorder {

// The governance reminder (640 bytes of UTF-8).
std::string_view governance_text();

// {"hookSpecificOutput":{"additionalContext":<governance>,"hookEventName":"BeforeAgent" for gemini,
// else "UserPromptSubmit"}}.
nlohmann::json governance_prompt_envelope(std::string_view agent);
// The governance text, followed by two line feeds and `extra` when given; "UserPromptSubmit".
nlohmann::json prompt_envelope(std::optional<std::string_view> extra = std::nullopt);
// {"hookSpecificOutput":{"additionalContext":text,"hookEventName":"SessionStart"}}.
nlohmann::json session_start_envelope(std::string_view text);
// {"additionalContext":text}.
nlohmann::json additional_context_envelope(std::string_view text);
// {"injectSteps":[{"systemMessage":{"systemMessage":text}}]}.
nlohmann::json inject_steps_envelope(std::string_view text);

// The file's exact bytes.
std::string render_envelope(const nlohmann::json& envelope);

}  // namespace kestrune::integrations::recorder
