/*
 * Keeps the recorder entries in Cursor's hooks file in step with the events a connect asks for,
 * and takes them out again. Install and removal both start by stripping every recorder from the
 * event arrays, so an old entry is replaced rather than edited. Install notes which members it
 * added beside the recorders, and removal reads those notes to decide what else may go and whether
 * the file itself does. The removability check runs the same strip on a parsed copy and writes
 * nothing.
 */
#include "integrations/agents/cursor_hooks.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "integrations/added_members.hpp"
#include "integrations/agent_file_edit.hpp"
#include "integrations/agent_file_issues.hpp"
#include "integrations/agent_json_file.hpp"
#include "integrations/recorder/recorder_command.hpp"
#include "integrations/recorder_detection.hpp"
#include "util/json/writer.hpp"

namespace kestrune::integrations::agents {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Entries already on disk are recognised by this text alone, so changing it would leave them
// unrecognised by later connects and disconnects.
constexpr std::string_view kRecorderMark = "kestrune-hook";
constexpr std::string_view kCursorAgent = "cursor";
constexpr std::string_view kCursorDisplay = "Cursor";
// Seconds; Cursor's unit. The recorder itself gives up well inside it.
constexpr int kRecorderTimeoutSeconds = 5;

// Pairs the key used under `hooks` in Cursor's file with the event name that is looked up in the
// context and passed to the recorder command.
struct CursorRecorderEvent {
    std::string_view cursor_event;
    std::string_view canonical_event;
};
// Two Cursor events share `post_tool_use`: a context that asks for just that event gets two
// entries, under `afterFileEdit` and `afterShellExecution`, and none under `stop`.
constexpr std::array<CursorRecorderEvent, 3> kCursorRecorderEvents = {{
    {"afterFileEdit", "post_tool_use"},
    {"afterShellExecution", "post_tool_use"},
    {"stop", "stop"},
}};

// Completes a sentence that begins with "remove", so it has to stay a noun phrase.
std::string hand_removal_text() {
    return fmt::format("the Kestrune recorders from that file by hand (every hook whose command contains {})",
                       kRecorderMark);
}

std::string render(const json& value) { return util::json::write(value, util::json::Style::Pretty); }

}  // namespace

// A plain substring search, used both on single commands and on the raw text of a file that does
// not parse.
bool mentions_cursor_recorder(std::string_view command) { return command.find(kRecorderMark) != std::string_view::npos; }

bool strip_cursor_recorders(json& hooks) {
    if (!hooks.is_object()) return false;
    bool removed = false;
    // Works on the caller's object in place. An event whose value is not an array is passed over,
    // which the removability check relies on to find recorders in odd places.
    for (auto& [event, entries] : hooks.items()) {
        if (!entries.is_array()) continue;
        // The erase stands left of `||` on purpose: with `removed` first, the short circuit would
        // skip the erase in every array after the first one that held a recorder.
        removed = std::erase_if(entries.get_ref<json::array_t&>(), [](const json& entry) {
                      // Entries that are not objects, or whose `command` is absent or not a
                      // string, end up at `end()` or fail the string test and are kept.
                      const auto command = entry.is_object() ? entry.find("command") : entry.end();
                      return command != entry.end() && command->is_string() &&
                             mentions_cursor_recorder(command->get_ref<const std::string&>());
                  }) > 0 ||
                  removed;
    }
    return removed;
}

IntegrationResult<std::optional<fs::path>> install_cursor_recorders(const ConnectContext& context,
                                                                   std::vector<std::string>& warnings) {
    std::vector<std::pair<std::string_view, std::string>> entries;
    for (const auto& row : kCursorRecorderEvents) {
        if (std::find(context.events.begin(), context.events.end(), row.canonical_event) == context.events.end()) continue;
        // An id that may not be embedded gives no command, and so no entry.
        if (auto command = recorder::recorder_command(context.project_id, kCursorAgent, row.canonical_event)) {
            entries.emplace_back(row.cursor_event, std::move(*command));
        }
    }
    // Reached when no asked-for event is in the table or no command could be built. The bool from
    // the removal is dropped, so the caller gets an empty path even if the file was changed.
    if (entries.empty()) {
        auto removed = remove_cursor_recorders(context.root, warnings);
        if (!removed) return std::unexpected(removed.error());
        return std::optional<fs::path>{};
    }

    const fs::path path = context.root / kCursorHooksJson;
    if (auto inside = ensure_inside_root(context.root, path); !inside) {
        return std::unexpected(IntegrationError::UnsafePath{inside.error()});
    }
    // These live outside the callback because the note of added members, taken after the write,
    // needs them. Each run of the callback fills them again from the file.
    AgentJsonForm form;
    json before;
    json value;
    auto edited = edit_while_unchanged(kCursorHooksJson, kCursorDisplay, EditRoad::Connect, [&]() -> IntegrationResult<bool> {
        auto read = read_agent_json(context.root, path, form, warnings);
        if (!read) return std::unexpected(read.error());
        // Copied before the move below, so the state ahead of the edit survives for the comparison
        // afterwards.
        before = *read;
        value = std::move(*read);
        if (!value.is_object()) {
            return std::unexpected(IntegrationError::Serialize{".cursor/hooks.json root must be an object"});
        }
        if (!value.contains("version")) value["version"] = 1;
        // Indexing inserts a null when the key is absent, so a missing `hooks` and an explicit
        // null both become an empty object. Any other type is refused rather than overwritten.
        json& hooks = value["hooks"];
        if (hooks.is_null()) hooks = json::object();
        if (!hooks.is_object()) {
            return std::unexpected(IntegrationError::Serialize{".cursor/hooks.json hooks must be an object"});
        }
        // Stripping before appending keeps a second connect from doubling entries: one old `stop`
        // recorder goes, one new is added, and the array still holds one. Recorders for events no
        // longer asked for go as well.
        strip_cursor_recorders(hooks);
        for (const auto& [event, command] : entries) {
            json& list = hooks[std::string(event)];
            if (list.is_null()) list = json::array();
            if (!list.is_array()) {
                return std::unexpected(IntegrationError::Serialize{fmt::format("hooks.{} must be an array", event)});
            }
            list.push_back(json{{"command", command}, {"timeout", kRecorderTimeoutSeconds}});
        }
        auto text = render_agent_json(context.root, path, form, value, render(value), warnings);
        if (!text) return std::unexpected(text.error());
        return write_file_when_changed_if_unchanged(context.root, path, form.read, *text);
    });
    if (!edited) return std::unexpected(std::move(edited.error()));
    // Runs only after the edit succeeded. A null `before` tells that there was no file, as opposed
    // to one that held an empty object.
    note_added_members(context.root, kCursorHooksJson, form.existed ? &before : nullptr, value, warnings);
    return std::optional<fs::path>{path};
}

IntegrationResult<bool> remove_cursor_recorders(const fs::path& root, std::vector<std::string>& warnings) {
    const fs::path path = root / kCursorHooksJson;
    AgentJsonForm form;
    auto value = read_agent_json_for_disconnect(root, path, form, warnings);
    if (!value || !value->is_object() || !value->contains("hooks")) return false;
    json& hooks = (*value)["hooks"];
    // The strip runs as part of this test, and a file without recorders returns here before
    // anything is written.
    if (!hooks.is_object() || !strip_cursor_recorders(hooks)) return false;

    // What the connects put in besides the recorders goes too; the file only when they made it.
    const AddedMembers added = added_members(root, kCursorHooksJson);
    // Must follow the strip, since an event array counts as empty only once its recorder is out.
    // If `{}` is left of a file a connect made, the file is deleted; one member added by the
    // developer is enough to keep it.
    drop_added_members(*value, added);
    if (added.created_file && value->empty()) {
        auto removed = remove_file_inside_root(root, path);
        if (!removed) return std::unexpected(removed.error());
    } else {
        // A `version` alone is what Kestrune gives a file of its own making.
        json bare = *value;
        bare.erase("version");
        auto text = released_agent_json(root, path, form, *value, bare, render(*value), warnings);
        if (!text) return std::unexpected(text.error());
        // Without a text there is nothing to write here, but the removal still counts: the notes
        // are dropped and the result is true.
        if (*text) {
            if (auto written = write_file_atomic(root, path, **text); !written) return std::unexpected(written.error());
        }
    }
    // Comes last, so a failed write or delete above keeps the notes and a later attempt can still
    // tell which members were added.
    forget_added_members(root, kCursorHooksJson);
    return true;
}

std::optional<IntegrationError> check_cursor_hooks_removable(const fs::path& root) {
    auto text = read_file_inside_root(root, root / kCursorHooksJson);
    // A missing or unreadable file gives no refusal.
    if (!text || !*text) return std::nullopt;
    auto value = parse_agent_json(**text);
    if (!value) {
        // With no parsed value to search, the raw text decides: broken JSON that never names the
        // recorder does not hold up a disconnect.
        if (!mentions_cursor_recorder(**text)) return std::nullopt;
        return new_agent_issue(kCursorHooksJson, kCursorDisplay, "holds Kestrune's recorders and is not valid JSON",
                               fmt::format("Make it valid JSON again (no comments, no trailing commas, no byte order "
                                           "mark), or remove {}",
                                           hand_removal_text()));
    }
    // Strips the local copy as a removal would, so what is left shows what a removal would miss. A
    // recorder in the array `hooks.stop` disappears here, while one in a `stop` that is an object
    // stays and is found by the search below.
    if (value->is_object() && value->contains("hooks") && (*value)["hooks"].is_object()) {
        strip_cursor_recorders((*value)["hooks"]);
    }
    if (any_hook_command(*value, mentions_cursor_recorder)) {
        return new_agent_issue(kCursorHooksJson, kCursorDisplay,
                               "holds Kestrune's recorders in a place Kestrune did not write them",
                               fmt::format("Remove {}", hand_removal_text()));
    }
    return std::nullopt;
}

}  // namespace kestrune::integrations::agents
