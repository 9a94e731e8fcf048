// The files through which the digest reaches agents at session start, besides Claude Code's and
// Codex's envelopes: the Gemini CLI, GitHub Copilot and Antigravity session-start envelopes under
// `.kestrune/hooks/`, each in its agent's own shape, and the OpenCode instructions file
// `.kestrune/hooks/opencode-session-start.md` (the digest followed by a fixed "## Every turn" tail).
//
// Connect-time writers put a file with the initial text in place only when none exists;
// digest-time refreshers rewrite a file only when it exists and its bytes change. Every read and
// write goes through the agent-file writer, confined to the project root.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "integrations/agent_file_writer.hpp"

namespace kestrune::integrations::digest {

namespace fs = std::filesystem;

// The text a session-start envelope holds from the connect until the first digest replaces it.
std::string_view initial_context_text();

// Whether the file's own metadata can be read below the root (a refused path counts as absent).
bool present_in_root(const fs::path& root, const fs::path& path);

// Connect-time writers: the path written, or none when the file already existed.
IntegrationResult<std::optional<fs::path>> ensure_gemini_envelope(const fs::path& root, std::string_view event);
IntegrationResult<std::optional<fs::path>> ensure_copilot_session_envelope(const fs::path& root);
IntegrationResult<std::optional<fs::path>> ensure_antigravity_session_envelope(const fs::path& root);

// Digest-time refreshers: whether the agent counts as installed. A failed write is logged and
// still counts. Gemini CLI without its session-start envelope counts as installed when its prompt
// envelope exists.
bool refresh_gemini_session_envelope(const fs::path& root, const std::string& project_id,
                                     const nlohmann::json& session_envelope);
bool refresh_copilot_session_envelope(const fs::path& root, const std::string& project_id, std::string_view digest);
bool refresh_antigravity_session_envelope(const fs::path& root, const std::string& project_id, std::string_view digest);

// `.kestrune/hooks/opencode-session-start.md` under the root.
fs::path opencode_instructions_path(const fs::path& root);
// "## Every turn", two line feeds, the governance text, a line feed.
std::string opencode_instructions_tail();
// True for a line that reads "## Every turn" once its final line feeds and carriage returns go.
bool is_every_turn_heading(std::string_view line);
// The digest without its final white space (any "## Every turn" line in it indented by one space,
// so that heading only starts the tail), two line feeds and the tail.
std::string compose_opencode_instructions(std::string_view digest);
// The file's text with its tail (from the first "## Every turn" line) written anew.
std::string rewrite_opencode_tail(std::string_view text);

IntegrationResult<fs::path> write_opencode_instructions(const fs::path& root, std::string_view content);
// Whether it wrote: equal bytes on disk mean no write.
IntegrationResult<bool> write_opencode_instructions_if_changed(const fs::path& root, std::string_view content);

}  // namespace kestrune::integrations::digest
