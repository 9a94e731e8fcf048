// The agents' JSON files a developer edits by hand (`.claude/settings.json`, `.mcp.json`,
// `.codex/hooks.json`, `.cursor/hooks.json`, `.cursor/mcp.json`, `.opencode/opencode.json`), read
// for an edit of Kestrune's entries and written back.
//
// Editors let developers write these files as JSON with comments: `//` and `/* */` comments, a
// comma after the last item, a byte order mark. Such a file is read as it is and the edit is
// rendered into the developer's own text by the format-keeping renderer (json_layout.hpp), so every
// developer entry and comment stays where it was. A strict JSON file is edited as a plain value and
// written in the caller's plain form, with the file's own line ending. Only a file that does not
// parse even as JSON with comments is moved aside (`back_up_malformed_json`); a disconnect that
// leaves the active file holding nothing of the developer's puts the moved-aside copy back byte for
// byte (`released_agent_json`).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/app_error.hpp"
#include "integrations/agent_file_writer.hpp"
#include "integrations/strict_json.hpp"

namespace kestrune::integrations {

// Strict JSON or JSON with comments as a plain value (objects keyed once, the last repeat winning);
// the reader's error when it is neither.
std::expected<nlohmann::json, core::JsonError> parse_agent_json(std::string_view text);

// How a file read for an edit was written, for the write that follows.
struct AgentJsonForm {
    std::optional<JsonText> commented;  // JSON with comments: the text the edit is rendered into
    // A strict file as read: an edit that changes nothing keeps it as it stands, and a disconnect
    // renders its release into it, so that what the developer wrote keeps its order and its numbers
    // as written.
    std::optional<JsonText> strict;
    bool byte_order_mark = false;
    std::string_view line_ending = "\n";  // the file's (text_lines.hpp); "\n" for a new file
    bool existed = false;                 // a file was there (one moved aside included)
    // The bytes as read (none: the file was missing), for a write that must not drop another
    // writer's since.
    std::optional<std::string> read;
};

// The value of a text that is strict JSON or JSON with comments, noting which in `form` (and the
// text as read); none when it is neither.
std::optional<nlohmann::json> agent_json_value(std::string_view text, AgentJsonForm& form);

// The developer's text with comments (`form.commented`, which must be set) with `edited` rendered
// in; the renderer's refusal ("… the file is left as it is") when the edit cannot be placed.
Result<std::string> render_in_commented_text(const AgentJsonForm& form, const nlohmann::json& edited);

// The file's value for an edit: an empty object when it is missing; its value (and form) when it
// is strict JSON or JSON with comments; anything else is moved aside as `back_up_malformed_json`
// does (with its warning) and gives an empty object.
IntegrationResult<nlohmann::json> read_agent_json(const std::filesystem::path& root,
                                                  const std::filesystem::path& path, AgentJsonForm& form,
                                                  std::vector<std::string>& warnings);

// For a disconnect: the value (and form) of an existing file; none when it is missing, and none
// with the warning "could not read <path>: <error>" or "<path> unparseable; left untouched" when it
// is refused, unreadable or not JSON even with comments (`left_unread`, when given, then says so).
std::optional<nlohmann::json> read_agent_json_for_disconnect(const std::filesystem::path& root,
                                                             const std::filesystem::path& path,
                                                             AgentJsonForm& form,
                                                             std::vector<std::string>& warnings,
                                                             bool* left_unread = nullptr);

// The text to write for `edited`: the strict file's own text when `edited` reads as its value;
// `plain` (the caller's rendering, lines ended by "\n") with the file's line ending for another
// edit of a strict file or a new file; for a file with comments, its text with the edit
// rendered in. An edit the renderer cannot place (a key the developer repeated was changed, say)
// backs the developer's text up as it is first, with the warning "<path> could not be edited in
// place (<reason>); its text was backed up to <backup>", and gives `plain`.
IntegrationResult<std::string> render_agent_json(const std::filesystem::path& root, const std::filesystem::path& path,
                                                 const AgentJsonForm& form, const nlohmann::json& edited,
                                                 std::string plain, std::vector<std::string>& warnings);

// True when the value holds nothing of the developer's: null, or objects and arrays that hold
// nothing at any depth (what a disconnect leaves of a file Kestrune wrote alone).
bool holds_nothing(const nlohmann::json& value);

// What a disconnect leaves of a file once Kestrune's entries are out of `released`: when nothing
// of the developer's is left (`holds_nothing` of `bare`, the value without members Kestrune adds
// to a file of its own making) and Kestrune once moved the developer's unreadable file aside, that
// copy is put back in the file's place, byte for byte, with the warning "<path> was put back from
// <backup>", and none is returned; otherwise (or when the file no longer holds `form.read`: the
// caller's write then finds it changed) the text to write: a strict file's own text with the
// release rendered in (the plain form only when the renderer refuses), else `render_agent_json`.
IntegrationResult<std::optional<std::string>> released_agent_json(const std::filesystem::path& root,
                                                                  const std::filesystem::path& path,
                                                                  const AgentJsonForm& form,
                                                                  const nlohmann::json& released,
                                                                  const nlohmann::json& bare, std::string plain,
                                                                  std::vector<std::string>& warnings);

}  // namespace kestrune::integrations
