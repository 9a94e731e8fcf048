// Gemini CLI's project settings file `.gemini/settings.json`, shared with the developer: the checks
// before Kestrune edits it, its `kestrune` MCP server entry, its hook groups under `hooks`, and the
// render that writes an edit back into the developer's own text.
//
// The file is edited only when it is strict JSON with an object root, no repeated key where
// Kestrune edits, and a `kestrune` server (if any) that carries Kestrune's marker. Kestrune's hook
// groups are tagged `"_kestrune": "system"`. A lookup by key always takes the last occurrence.
//
// `EntryPlaces` ties the edited `hooks` object to the file as read: one record per member (where it
// stood in the file, and where each of its items stood), kept in step with every edit, so the
// render copies the developer's groups byte for byte. The render refuses when the result does not
// read back as the edit or would change the text of any group Kestrune does not own.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "integrations/agent_integration.hpp"
#include "integrations/ordered_json.hpp"
#include "integrations/strict_json.hpp"

namespace kestrune::integrations::agents {

inline constexpr std::string_view kGeminiSettings = ".gemini/settings.json";
inline constexpr std::string_view kGeminiDisplay = "Gemini CLI";
inline constexpr std::string_view kSystemTag = "system";

struct GeminiPlace {
    std::string_view canonical_event;
    std::string_view gemini_event;
    std::string_view recorder_name;
    std::string_view reader_name;  // empty: no reader at this place
};
inline constexpr std::array<GeminiPlace, 4> kGeminiPlaces = {{
    {"session_start", "SessionStart", "kestrune-session-recorder", "kestrune-session-reader"},
    {"user_prompt_submit", "BeforeAgent", "kestrune-prompt-recorder", "kestrune-prompt-reader"},
    {"post_tool_use", "AfterTool", "kestrune-tool-recorder", ""},
    {"stop", "AfterAgent", "kestrune-stop-recorder", ""},
}};
inline constexpr std::string_view kAfterToolMatcher = "^(write_file|replace|run_shell_command)$";

// The places whose canonical event is chosen, in table order.
std::vector<GeminiPlace> gemini_places_for_events(const std::vector<std::string>& events);

// The text as read; none when the file does not exist. Refusals: UnsafePath, PermissionDenied,
// Io, and the not-strict-JSON errors (Gemini's own words for comments).
IntegrationResult<std::optional<JsonText>> read_gemini_settings(const std::filesystem::path& root);

// The refusal (Serialize, its message ending "connect Gemini CLI again.") of a file Kestrune will
// not edit as it stands; none when it may.
std::optional<IntegrationError> check_gemini_settings(const OrderedJson& root);

// {url, type "http", headers {Authorization, X-Kestrune-Managed "1"}}.
OrderedJson new_gemini_server_entry(const ConnectContext& context);
// Brings a Kestrune-owned entry up to date: transport members replaced, the developer's others kept.
void refresh_kestrune_server_entry(OrderedJson& entry, const ConnectContext& context);
bool is_kept_server_field(std::string_view name);

// The warning when `hooks` cannot take the chosen places; none when it can (or none is chosen).
std::optional<std::string> gemini_hooks_problem(const OrderedJson& root, const std::vector<GeminiPlace>& places);

struct EntryPlaces {
    std::optional<std::size_t> from;               // position in the file's `hooks`; none: added
    std::vector<std::optional<std::size_t>> items;  // per item: its index in the file's array
};
std::vector<EntryPlaces> hooks_file_places(const OrderedJson& root);

// One keep-or-remove pass over the groups of every array under the root's `hooks`, keeping the
// place list in step. A member left with an empty array stays, unless its key occurs once and
// `drop_emptied` (when given) says it goes: an empty array reads the same whether the developer
// wrote it or Kestrune did, and only the caller knows which (added_members.hpp). True when a group
// or a member went.
using GroupFilter = std::function<bool(std::string_view event, const OrderedJson& group)>;
using EmptiedMemberFilter = std::function<bool(std::string_view event)>;
bool strip_hook_groups(OrderedJson& root, std::vector<EntryPlaces>& places, const GroupFilter& remove,
                       const EmptiedMemberFilter& drop_emptied = {});

// Groups tagged `true` made only of Kestrune recorder commands (older connects wrote them).
bool is_legacy_recorder_group(std::string_view project_id, std::string_view gemini_event, const OrderedJson& group);
// A "system" group whose definitions all bear the place's recorder or reader name.
bool is_kestrune_group_for_place(const GeminiPlace& place, const OrderedJson& group);
bool is_system_group(const OrderedJson& group);

// Every "system" group where the developer put definitions of their own beside Kestrune's becomes
// theirs: Kestrune's definitions and its tag go, theirs stay where they stand (the group is then
// rendered anew). True when one changed.
bool release_developer_definitions(OrderedJson& root, std::vector<EntryPlaces>& places);

// Kestrune's group for a place; none when the recorder command cannot be built (unsafe id).
std::optional<OrderedJson> gemini_place_group(const GeminiPlace& place, const ConnectContext& context);

// Puts `group` into the place's array: the first Kestrune group for the place is kept when equal,
// else replaced in place; later ones go; without one it is appended. Adds `hooks` and the event
// member when missing.
void place_gemini_group(OrderedJson& root, std::vector<EntryPlaces>& places, const GeminiPlace& place,
                        OrderedJson group);

// The texts of the groups under `hooks` that Kestrune does not own, in order. An edit keeps them
// when the file's stand, in order, among the edited text's (a released group joins them).
std::vector<std::string> foreign_group_texts(const JsonText& text);

// A repeated event key whose copies can no longer be told apart once Kestrune's groups are gone.
std::optional<std::string> ambiguous_hooks_key(const OrderedJson& file, const OrderedJson& edited);

// The new file text (pretty JSON for a new file), or the refusal: `conflict` when the file's own
// text cannot be kept, `internal` when the edit did not read back as intended.
Result<std::string> render_gemini_settings(const std::optional<JsonText>& file, const OrderedJson& edited,
                                           const std::vector<EntryPlaces>& places);

}  // namespace kestrune::integrations::agents
