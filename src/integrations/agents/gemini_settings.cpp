/*
 * Edits Gemini's settings as an ordered JSON value while keeping the text of whatever Kestrune did
 * not write. A list of place records runs beside the `hooks` object, one record per member and one
 * mark per group: a number is the group's index in the file, an empty mark means its text must be
 * written anew. The list is built from the unedited value, each step that removes, releases or
 * places groups changes both together, and the render uses the marks to carry old text over. The
 * render then parses its own output and gives an error unless the value and the foreign groups
 * came through.
 */
#include "integrations/agents/gemini_settings.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "integrations/json_layout.hpp"
#include "integrations/left_file.hpp"
#include "integrations/managed_markers.hpp"
#include "integrations/recorder/envelope_readers.hpp"
#include "integrations/recorder/recorder_command.hpp"
#include "integrations/recorder_detection.hpp"
#include "util/case_map.hpp"
#include "util/text.hpp"

namespace kestrune::integrations::agents {
namespace {

namespace fs = std::filesystem;
using Object = OrderedJson::Object;

constexpr std::string_view kGeminiAgent = "gemini";
constexpr std::int64_t kDefinitionTimeoutMs = 5000;
// Compared with names that were lowercased and stripped of `-` and `_`, so an entry written here
// with a capital, dash or underscore would never match.
constexpr std::array<std::string_view, 9> kTransportNames = {"httpurl", "headers", "command", "type", "args",
                                                             "url",     "env",     "cwd",     "tcp"};
constexpr std::string_view kUnmatched = "the hook definitions could not be matched to the file, so Kestrune left it untouched";
constexpr std::string_view kNoReadBack =
    "the edited text did not read back as the intended settings, so Kestrune left the file untouched";
constexpr std::string_view kForeignChanged =
    "a hook definition Kestrune did not write would not have kept its own text, so Kestrune left the file untouched";

// Counts exact, case-sensitive matches. More than one means the key is repeated, which a lookup of
// the last copy would hide.
std::size_t count_key(const Object& object, std::string_view key) {
    return static_cast<std::size_t>(
        std::count_if(object.begin(), object.end(), [&](const OrderedJson::Entry& entry) { return entry.key == key; }));
}

// Whether every text of `before` stands in `after`, in the same order.
bool kept_in_order(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    auto at = after.begin();
    for (const std::string& text : before) {
        // The search goes on from just past the previous hit, so one text cannot answer for two.
        // For A, B the list A, X, B passes and B, A fails; for A, A a single A is not enough.
        at = std::find(at, after.end(), text);
        if (at == after.end()) return false;
        ++at;
    }
    return true;
}

IntegrationError settings_refusal(std::string message) { return IntegrationError::Serialize{std::move(message)}; }

std::string repeated_key_message(std::string_view key) {
    return fmt::format("{} has more than one `{}` key, so Kestrune left it untouched. Keep one, then connect {} again.",
                       kGeminiSettings, key, kGeminiDisplay);
}

// Covers the fields a refresh sets, where a second copy could leave an old address or token in the
// entry. The match is exact, so `authorization` beside `Authorization` is not reported here; the
// refresh merges those.
std::optional<std::string> repeated_server_entry_key(const OrderedJson& entry) {
    const Object* members = entry.as_object();
    if (!members) return std::nullopt;
    for (std::string_view key : {"url", "type", "headers"}) {
        if (count_key(*members, key) > 1) return std::string(key);
    }
    const OrderedJson* headers = object_get_last(*members, "headers");
    if (!headers || !headers->as_object()) return std::nullopt;
    // Both elements are spelled as string views because the list needs one common type.
    for (std::string_view key : {std::string_view("Authorization"), kManagedHeader}) {
        if (count_key(*headers->as_object(), key) > 1) return std::string(key);
    }
    return std::nullopt;
}

bool iequals_ascii(std::string_view a, std::string_view b) { return util::text::to_lower_ascii(a) == util::text::to_lower_ascii(b); }

// Null when the value is not an object, the key is absent, or the member is not a string, so
// callers test once for all three.
const std::string* last_string(const OrderedJson& value, std::string_view key) {
    const Object* members = value.as_object();
    const OrderedJson* member = members ? object_get_last(*members, key) : nullptr;
    return member ? member->as_string() : nullptr;
}

const OrderedJson::Array* last_array(const OrderedJson& value, std::string_view key) {
    const Object* members = value.as_object();
    const OrderedJson* member = members ? object_get_last(*members, key) : nullptr;
    return member ? member->as_array() : nullptr;
}

// The single place where `hooks` is found for editing. Null covers a root that is not an object,
// an absent `hooks` and a `hooks` of another type.
Object* hooks_object(OrderedJson& root) {
    Object* members = root.as_object();
    OrderedJson* hooks = members ? object_get_last(*members, "hooks") : nullptr;
    return hooks ? hooks->as_object() : nullptr;
}
// The cast selects the overload above, which only reads, and the result is handed back as a
// pointer to const.
const Object* hooks_object(const OrderedJson& root) { return hooks_object(const_cast<OrderedJson&>(root)); }

// Null for an event Kestrune has no place for, such as a hook event only the developer uses.
const GeminiPlace* place_of_event(std::string_view gemini_event) {
    for (const GeminiPlace& place : kGeminiPlaces) {
        if (place.gemini_event == gemini_event) return &place;
    }
    return nullptr;
}

// The name written here is how a later connect recognises the definition as its own, so renaming a
// recorder or reader makes groups already installed look foreign to the placement.
OrderedJson definition(std::string_view name, std::string command) {
    return OrderedJson(Object{{"name", OrderedJson(name)},
                              {"type", OrderedJson("command")},
                              {"command", OrderedJson(std::move(command))},
                              {"timeout", OrderedJson::integer(kDefinitionTimeoutMs)}});
}

}  // namespace

// The result follows the order of the place table, not of `events`. A repeated event adds no
// second row, and a name the table does not know is ignored.
std::vector<GeminiPlace> gemini_places_for_events(const std::vector<std::string>& events) {
    std::vector<GeminiPlace> chosen;
    for (const GeminiPlace& place : kGeminiPlaces) {
        if (std::find(events.begin(), events.end(), place.canonical_event) != events.end()) chosen.push_back(place);
    }
    return chosen;
}

// Three outcomes: an error, an empty optional when there is no file, or the parsed text. The text
// is kept with the value because the render later copies from it.
IntegrationResult<std::optional<JsonText>> read_gemini_settings(const fs::path& root) {
    const fs::path path = root / kGeminiSettings;
    auto text = read_file_inside_root(root, path);
    if (!text) {
        const AgentFileError& error = text.error();
        // Anything other than a plain input or output failure is reported as a path problem.
        // Permission errors are then split from the remaining ones.
        if (error.kind != AgentFileError::Kind::Io) return std::unexpected(IntegrationError::UnsafePath{error});
        if (error.io.kind == IoKind::PermissionDenied) {
            return std::unexpected(IntegrationError::PermissionDenied{path, error.io});
        }
        return std::unexpected(IntegrationError::Io{path, error.io});
    }
    if (!*text) return std::optional<JsonText>{};
    auto strict = strict_json_check(**text);
    if (!strict) return std::unexpected(gemini_strict_json_issue(strict.error(), path));
    return std::optional<JsonText>{std::move(*strict)};
}

// Returns the first reason not to touch the file, or nothing. The order matters: repeated keys are
// ruled out before the lookups of the last copy, so those lookups cannot pick one of several.
std::optional<IntegrationError> check_gemini_settings(const OrderedJson& root) {
    const Object* members = root.as_object();
    if (!members) {
        return settings_refusal(fmt::format(
            "{} must hold a JSON object, so Kestrune left it untouched. Fix it, then connect {} again.", kGeminiSettings,
            kGeminiDisplay));
    }
    if (auto key = repeated_settings_key(root)) return settings_refusal(repeated_key_message(*key));
    const OrderedJson* servers = object_get_last(*members, "mcpServers");
    if (!servers) return std::nullopt;
    if (!servers->as_object()) {
        return settings_refusal(fmt::format(
            "{}: `{}` must be an object, so Kestrune left the file untouched. Fix it, then connect {} again.",
            kGeminiSettings, "mcpServers", kGeminiDisplay));
    }
    const OrderedJson* entry = object_get_last(*servers->as_object(), "kestrune");
    if (!entry) return std::nullopt;
    // An unmarked `kestrune` server belongs to the developer, so the connect stops instead of
    // overwriting it.
    if (!has_managed_marker(*entry)) {
        return settings_refusal(fmt::format(
            "{} already has a `{}` server that Kestrune did not write. Remove or rename it, then connect {} again.",
            kGeminiSettings, "kestrune", kGeminiDisplay));
    }
    if (auto key = repeated_server_entry_key(*entry)) return settings_refusal(repeated_key_message(*key));
    return std::nullopt;
}

OrderedJson new_gemini_server_entry(const ConnectContext& context) {
    return OrderedJson(Object{
        {"url", OrderedJson(fmt::format("http://127.0.0.1:{}/mcp", context.port))},
        {"type", OrderedJson("http")},
        {"headers", OrderedJson(Object{{"Authorization", OrderedJson(fmt::format("Bearer {}", context.mcp_token))},
                                       {std::string(kManagedHeader), OrderedJson("1")}})},
    });
}

// Drops fields that could select or configure another transport and keeps everything else.
// `http_URL` is squeezed to `httpurl` and dropped, `timeout` is kept. The exact names `url`,
// `type` and `headers` pass because the refresh handles them, while `URL` or `Type` falls to the
// list.
bool is_kept_server_field(std::string_view name) {
    if (name == "url" || name == "type" || name == "headers" || name.empty()) return true;
    std::string squeezed;
    for (char c : name) {
        if (c != '-' && c != '_') squeezed += c;
    }
    const std::string normalised = util::to_lower_unicode(squeezed);
    return std::find(kTransportNames.begin(), kTransportNames.end(), normalised) == kTransportNames.end();
}

// Brings the address, type and token up to date while the developer's other fields and headers
// stay. It expects an entry already checked for repeated keys.
void refresh_kestrune_server_entry(OrderedJson& entry, const ConnectContext& context) {
    Object* members = entry.as_object();
    if (!members) return;
    std::erase_if(*members, [](const OrderedJson::Entry& member) { return !is_kept_server_field(member.key); });
    object_set(*members, "url", OrderedJson(fmt::format("http://127.0.0.1:{}/mcp", context.port)));
    object_set(*members, "type", OrderedJson("http"));
    // Looked up only after the two sets above, since adding a member can move the others in
    // memory.
    OrderedJson* headers_value = object_get_last(*members, "headers");
    Object* headers = headers_value ? headers_value->as_object() : nullptr;
    if (!headers) return;
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < headers->size(); ++i) {
        if (iequals_ascii((*headers)[i].key, "authorization")) {
            // Keeps the first index found; later spellings of the same header do not move it.
            first = first.value_or(i);
        }
    }
    std::size_t at = headers->size();
    if (first) {
        // Position after removing the ones before it: none before the first.
        at = *first;
        // Header names are case-insensitive in HTTP, so every spelling is removed before one is
        // put back. From X-A, authorization, X-B, AUTHORIZATION the first index is 1, X-A and X-B
        // remain, and the new header goes between them.
        std::erase_if(*headers, [](const OrderedJson::Entry& h) { return iequals_ascii(h.key, "authorization"); });
    }
    headers->insert(headers->begin() + static_cast<std::ptrdiff_t>(std::min(at, headers->size())),
                    OrderedJson::Entry{"Authorization", OrderedJson(fmt::format("Bearer {}", context.mcp_token))});
    // Leaves the exact marker name alone and removes copies that differ only in case.
    std::erase_if(*headers, [](const OrderedJson::Entry& h) {
        return h.key != kManagedHeader && iequals_ascii(h.key, kManagedHeader);
    });
}

// Gives a warning text rather than an error, so the server entry can still be connected. Only the
// chosen places are checked: a malformed event outside them is no obstacle. The same input yields
// the same text, which the connect uses to see whether a problem is still there.
std::optional<std::string> gemini_hooks_problem(const OrderedJson& root, const std::vector<GeminiPlace>& places) {
    const Object* members = root.as_object();
    const OrderedJson* hooks = members ? object_get_last(*members, "hooks") : nullptr;
    if (!hooks || places.empty()) return std::nullopt;
    auto warning = [](std::string reason) {
        return fmt::format("{}: {}{}. {} is connected, but its prompts, edits and commands are not recorded. Fix "
                           "`hooks`, then connect {} again.",
                           kGeminiSettings, reason, ", so Kestrune did not add its recorders and left `hooks` as it is",
                           kGeminiDisplay, kGeminiDisplay);
    };
    if (!hooks->as_object()) return warning("`hooks` must be an object");
    for (const GeminiPlace& place : places) {
        // A group could go into either copy of a repeated event, so a repeat counts as a problem
        // even when both copies are arrays.
        if (count_key(*hooks->as_object(), place.gemini_event) > 1) {
            return warning(fmt::format("`hooks` has more than one `{}` key", place.gemini_event));
        }
        const OrderedJson* value = object_get_last(*hooks->as_object(), place.gemini_event);
        if (value && !value->as_array()) return warning(fmt::format("`hooks.{}` must be an array", place.gemini_event));
    }
    return std::nullopt;
}

// Describes the value as it came from the file. If the second member holds two groups, its record
// is index 1 with marks 0 and 1. A member that is not an array still gets a record with no marks,
// since records and members have to stay equal in number.
std::vector<EntryPlaces> hooks_file_places(const OrderedJson& root) {
    std::vector<EntryPlaces> places;
    const Object* hooks = hooks_object(root);
    if (!hooks) return places;
    for (std::size_t n = 0; n < hooks->size(); ++n) {
        EntryPlaces record{n, {}};
        if (const auto* items = (*hooks)[n].value.as_array()) {
            for (std::size_t i = 0; i < items->size(); ++i) record.items.emplace_back(i);
        }
        places.push_back(std::move(record));
    }
    return places;
}

// Takes out the groups the filter picks and, where allowed, members left with an empty list.
// Returns whether anything changed. A missing drop filter keeps every emptied member.
bool strip_hook_groups(OrderedJson& root, std::vector<EntryPlaces>& places, const GroupFilter& remove,
                       const EmptiedMemberFilter& drop_emptied) {
    Object* hooks = hooks_object(root);
    if (!hooks) return false;
    std::vector<bool> unique;
    // Worked out before anything is erased, or the last remaining copy of a repeated key would
    // look unique.
    for (const auto& member : *hooks) unique.push_back(count_key(*hooks, member.key) == 1);

    bool changed = false;
    std::size_t n = 0;
    // Runs once per member present at the start, while `n` is the position in the shrinking list.
    // If member 0 is erased, `n` stays 0 and the next round looks at the member that moved up.
    for (std::size_t original = 0; original < unique.size(); ++original) {
        OrderedJson::Array* items = (*hooks)[n].value.as_array();
        if (!items) {
            ++n;
            continue;
        }
        std::vector<std::optional<std::size_t>>* marks = n < places.size() ? &places[n].items : nullptr;
        std::vector<bool> flags;
        // The filter sees each group before any is moved out, so it never gets an emptied one.
        for (const OrderedJson& item : *items) flags.push_back(remove((*hooks)[n].key, item));
        if (std::any_of(flags.begin(), flags.end(), [](bool flag) { return flag; })) {
            OrderedJson::Array kept;
            std::vector<std::optional<std::size_t>> kept_marks;
            for (std::size_t i = 0; i < items->size(); ++i) {
                if (flags[i]) continue;
                kept.push_back(std::move((*items)[i]));
                // Kept groups carry their marks along: removing the first of three leaves marks 1
                // and 2, which still point at the right text in the file.
                if (marks && i < marks->size()) kept_marks.push_back((*marks)[i]);
            }
            changed = true;
            *items = std::move(kept);
            if (marks) *marks = std::move(kept_marks);
        }
        // Copies of a repeated key are never erased, because the render pairs them with the file
        // by their rank among equal keys. The test also covers a list that was empty before, but
        // only if the filter agrees.
        if (items->empty() && unique[original] && drop_emptied && drop_emptied((*hooks)[n].key)) {
            hooks->erase(hooks->begin() + static_cast<std::ptrdiff_t>(n));
            // The record goes with its member, otherwise each later member would be paired with
            // its neighbour's marks.
            if (n < places.size()) places.erase(places.begin() + static_cast<std::ptrdiff_t>(n));
            changed = true;
        } else {
            ++n;
        }
    }
    return changed;
}

// Only the string tag counts. The older boolean tag is handled by the legacy check, and a value
// that is not an object has no tag.
bool is_system_group(const OrderedJson& group) {
    const std::string* tag = last_string(group, kEmittedHookKey);
    return tag && *tag == kSystemTag;
}

// Recognises a group in the older form: the tag is boolean true and each command is a recorder
// command for this project and event. One other command makes it a group to keep.
bool is_legacy_recorder_group(std::string_view project_id, std::string_view gemini_event, const OrderedJson& group) {
    const GeminiPlace* place = place_of_event(gemini_event);
    if (!place || place->canonical_event == "session_start") return false;
    const Object* members = group.as_object();
    const OrderedJson* tag = members ? object_get_last(*members, kEmittedHookKey) : nullptr;
    if (!tag || !tag->as_bool() || !*tag->as_bool()) return false;
    const OrderedJson::Array* definitions = last_array(group, "hooks");
    // An empty list has to be ruled out here, since the test over all definitions below would be
    // true for it.
    if (!definitions || definitions->empty()) return false;
    // The plain command form is accepted for these two events only; elsewhere the optional stays
    // empty and its comparison is skipped.
    const bool plain_allowed = gemini_event == "BeforeAgent" || gemini_event == "AfterTool";
    const auto plain = plain_allowed ? recorder::plain_gemini_recorder_command(project_id, place->canonical_event)
                                     : std::nullopt;
    return std::all_of(definitions->begin(), definitions->end(), [&](const OrderedJson& item) {
        const std::string* command = last_string(item, "command");
        if (!command) return false;
        return recorder::is_known_recorder_command(project_id, place->canonical_event, *command) ||
               (plain && *command == *plain);
    });
}

// Handles tagged groups that hold at least one command not from Kestrune. A list of recorder and
// lint becomes lint alone, without the tag, and from then on counts as the developer's.
bool release_developer_definitions(OrderedJson& root, std::vector<EntryPlaces>& places) {
    Object* hooks = hooks_object(root);
    if (!hooks) return false;
    const auto ours = [](const OrderedJson& item) {
        // Goes by the command, not the name, so a recorder the developer renamed is still taken
        // out.
        const std::string* command = last_string(item, "command");
        return command && mentions_recorder(*command);
    };
    bool changed = false;
    for (std::size_t n = 0; n < hooks->size(); ++n) {
        OrderedJson::Array* items = (*hooks)[n].value.as_array();
        if (!items) continue;
        for (std::size_t i = 0; i < items->size(); ++i) {
            OrderedJson& group = (*items)[i];
            if (!is_system_group(group)) continue;
            OrderedJson* definitions = object_get_last(*group.as_object(), "hooks");
            OrderedJson::Array* list = definitions ? definitions->as_array() : nullptr;
            // Also passes over an empty list, for which the test over all items is true. Such a
            // group keeps its tag.
            if (!list || std::all_of(list->begin(), list->end(), ours)) continue;
            std::erase_if(*list, ours);
            object_remove_all(*group.as_object(), kEmittedHookKey);
            // The group's content changed, so its old text can no longer be copied and the mark is
            // cleared.
            if (n < places.size() && i < places[n].items.size()) places[n].items[i] = std::nullopt;
            changed = true;
        }
    }
    return changed;
}

// Stricter than the tag alone: every definition must bear the place's recorder or reader name, so
// a tagged group with one foreign name is not replaced or removed as a whole.
bool is_kestrune_group_for_place(const GeminiPlace& place, const OrderedJson& group) {
    if (!is_system_group(group)) return false;
    const OrderedJson::Array* definitions = last_array(group, "hooks");
    if (!definitions || definitions->empty()) return false;
    return std::all_of(definitions->begin(), definitions->end(), [&](const OrderedJson& item) {
        const Object* members = item.as_object();
        if (!members || members->empty()) return false;
        const std::string* name = last_string(item, "name");
        // Places without a reader have an empty reader name. The emptiness test keeps a definition
        // whose own name is empty from matching it.
        return name && ((!place.reader_name.empty() && *name == place.reader_name) || *name == place.recorder_name);
    });
}

// Empty when no recorder command can be built for the project id and event; the caller then leaves
// the place as it is.
std::optional<OrderedJson> gemini_place_group(const GeminiPlace& place, const ConnectContext& context) {
    auto recorder_command = place.canonical_event == "session_start"
                                ? recorder::session_recorder_command(context.project_id, kGeminiAgent)
                                : recorder::recorder_command(context.project_id, kGeminiAgent, place.canonical_event);
    if (!recorder_command) return std::nullopt;
    OrderedJson::Array definitions;
    OrderedJson recorder_definition = definition(place.recorder_name, std::move(*recorder_command));
    if (place.reader_name.empty()) {
        definitions.push_back(std::move(recorder_definition));
    } else {
        const bool session = place.canonical_event == "session_start";
        OrderedJson reader = definition(
            place.reader_name, recorder::gemini_envelope_reader_command(
                                   context.root, place.canonical_event, place.gemini_event,
                                   session ? recorder::gemini_reader_session_tail() : recorder::gemini_reader_prompt_tail()));
        // At session start the reader comes before the recorder; for other places with a reader
        // the recorder comes first. A change of order makes installed groups compare unequal, so
        // the next connect rewrites them.
        if (session) {
            definitions.push_back(std::move(reader));
            definitions.push_back(std::move(recorder_definition));
        } else {
            definitions.push_back(std::move(recorder_definition));
            definitions.push_back(std::move(reader));
        }
    }
    Object group{{std::string(kEmittedHookKey), OrderedJson(kSystemTag)}};
    if (place.gemini_event == "AfterTool") group.push_back({"matcher", OrderedJson(kAfterToolMatcher)});
    group.push_back({"hooks", OrderedJson(std::move(definitions))});
    return OrderedJson(std::move(group));
}

// Leaves one group of Kestrune's at the place, updating the one already there if possible. It
// expects one place record per member of `hooks` and keeps it so.
void place_gemini_group(OrderedJson& root, std::vector<EntryPlaces>& places, const GeminiPlace& place,
                        OrderedJson group) {
    Object* members = root.as_object();
    if (!members) return;
    if (!object_get_last(*members, "hooks")) members->push_back({"hooks", OrderedJson(Object{})});
    // Fetched after the push above, which may have moved the members. It is null when an existing
    // `hooks` is not an object, and then nothing is changed.
    Object* hooks = hooks_object(root);
    if (!hooks) return;
    if (!object_get_last(*hooks, place.gemini_event)) {
        hooks->push_back({std::string(place.gemini_event), OrderedJson(OrderedJson::Array{})});
        // A new member gets a record without a source index, which keeps the counts equal and
        // tells the render that no member of the file lies behind it.
        places.push_back(EntryPlaces{std::nullopt, {}});
    }
    std::size_t n = hooks->size();
    // Walks back to the last member with this key, the same one a lookup by key returns. The step
    // above made sure there is one, so the loop stops on a match.
    while (n-- > 0 && (*hooks)[n].key != place.gemini_event) {
    }
    OrderedJson::Array* items = (*hooks)[n].value.as_array();
    if (!items || n >= places.size()) return;
    auto& marks = places[n].items;

    std::optional<std::size_t> own;
    // The index moves on only when a group is kept, since an erase shifts the next group into the
    // current slot. Duplicates are erased after the first own group, so its index stays valid.
    for (std::size_t i = 0; i < items->size();) {
        if (!is_kestrune_group_for_place(place, (*items)[i])) {
            ++i;
        } else if (!own) {
            own = i++;
        } else {
            items->erase(items->begin() + static_cast<std::ptrdiff_t>(i));
            if (i < marks.size()) marks.erase(marks.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    if (own) {
        // An equal group is left alone together with its mark, so its text in the file survives. A
        // different one is replaced in the same position and marked as new.
        if (!((*items)[*own] == group)) {
            (*items)[*own] = std::move(group);
            if (*own < marks.size()) marks[*own] = std::nullopt;
        }
        return;
    }
    // With no own group at the place, the new one goes after the developer's groups, whose order
    // does not change.
    items->push_back(std::move(group));
    marks.push_back(std::nullopt);
}

// Collects the raw text of each group without a Kestrune tag, in file order. Both the boolean and
// the string tag count as Kestrune's. The render compares these lists from before and after the
// edit.
std::vector<std::string> foreign_group_texts(const JsonText& text) {
    std::vector<std::string> texts;
    const Object* hooks = hooks_object(text.value());
    if (!hooks) return texts;
    for (std::size_t n = 0; n < hooks->size(); ++n) {
        const OrderedJson::Array* items = (*hooks)[n].value.as_array();
        if (!items) continue;
        // Addressed by position instead of key, so each copy of a repeated event is read from its
        // own text.
        auto found = find_stated_array(text, {StatedPathStep::key_step("hooks"), StatedPathStep::entry_step(n)});
        // The item texts and the parsed items are matched by index, which only works when there
        // are equally many.
        if (!found || found->size() != items->size()) continue;
        for (std::size_t i = 0; i < items->size(); ++i) {
            const Object* group = (*items)[i].as_object();
            const OrderedJson* tag = group ? object_get_last(*group, kEmittedHookKey) : nullptr;
            const bool ours = tag && ((tag->as_bool() && *tag->as_bool()) ||
                                      (tag->as_string() && *tag->as_string() == kSystemTag));
            if (!ours) texts.emplace_back((*found)[i]);
        }
    }
    return texts;
}

// Names a repeated key whose copies in the edited value can no longer be matched with those in the
// file. Used to explain a failed render, not to decide whether to try one.
std::optional<std::string> ambiguous_hooks_key(const OrderedJson& file, const OrderedJson& edited) {
    const Object* before = hooks_object(file);
    const Object* after = hooks_object(edited);
    if (!before || !after) return std::nullopt;
    auto values_named = [](const Object& members, std::string_view key) {
        std::vector<const OrderedJson*> values;
        for (const auto& member : members) {
            if (member.key == key) values.push_back(&member.value);
        }
        return values;
    };
    for (const auto& member : *before) {
        const auto f = values_named(*before, member.key);
        const auto e = values_named(*after, member.key);
        // A key that stands once in the file, or has no copies left after the edit, cannot be
        // confused.
        if (f.size() < 2 || e.empty()) continue;
        if (f.size() != e.size()) return member.key;
        for (std::size_t i = 0; i < e.size(); ++i) {
            if (*e[i] == *f[i]) continue;
            for (std::size_t j = 0; j < f.size(); ++j) {
                // A changed copy now equals the file's version of another copy. If the file has
                // one `BeforeAgent` with a Kestrune group and G, and a second with G alone,
                // removing the Kestrune group makes the first look like the second.
                if (j != i && *e[i] == *f[j]) return member.key;
            }
        }
    }
    return std::nullopt;
}

// With no file the value is simply printed. Otherwise each edited event list is paired with its
// list in the file, and the marks say which groups keep their text. An error means the result must
// not be written.
Result<std::string> render_gemini_settings(const std::optional<JsonText>& file, const OrderedJson& edited,
                                           const std::vector<EntryPlaces>& places) {
    std::string text;
    if (!file) {
        text = to_pretty_json(edited);
    } else {
        std::vector<StatedArray> stated;
        const Object* hooks = hooks_object(edited);
        const Object* old_hooks = hooks_object(file->value());
        if (hooks) {
            // Catches an edit that changed the members without their records, before a wrong
            // pairing can copy the wrong text.
            if (places.size() != hooks->size()) return fail(AppError::conflict(std::string(kUnmatched)));
            for (std::size_t n = 0; n < hooks->size(); ++n) {
                const OrderedJson::Array* items = (*hooks)[n].value.as_array();
                if (!items || !old_hooks) continue;
                const std::string& key = (*hooks)[n].key;
                std::size_t rank = 0;
                // Counts the equal keys before this one. The second `AfterTool` has rank 1 and is
                // paired with the second `AfterTool` of the file, even if other members in between
                // were removed.
                for (std::size_t m = 0; m < n; ++m) rank += (*hooks)[m].key == key ? 1 : 0;
                std::optional<std::size_t> counterpart;
                for (std::size_t m = 0, seen = 0; m < old_hooks->size(); ++m) {
                    if ((*old_hooks)[m].key != key) continue;
                    if (seen++ == rank) {
                        counterpart = m;
                        break;
                    }
                }
                // A member that is new, or was not an array in the file, has no item texts to keep
                // and needs no statement here.
                if (!counterpart || !(*old_hooks)[*counterpart].value.as_array()) continue;
                std::vector<ItemPlace> item_places;
                // The marks are indices into the list the record came from. If that is not the
                // list found by rank, they would point at other groups, so each group is then
                // written as new.
                if (places[n].from == counterpart) {
                    item_places.assign(places[n].items.begin(), places[n].items.end());
                } else {
                    item_places.assign(items->size(), std::nullopt);
                }
                // One mark per group is required; a shorter or longer list means an edit skipped
                // its marks.
                if (item_places.size() != items->size()) return fail(AppError::conflict(std::string(kUnmatched)));
                stated.push_back(
                    {{StatedPathStep::key_step("hooks"), StatedPathStep::entry_step(n)}, std::move(item_places)});
            }
        }
        auto rendered = render_with_stated_arrays(*file, edited, stated);
        if (!rendered) return fail(std::move(rendered.error()));
        text = std::move(*rendered);
    }
    // The finished text is parsed again and must give the intended value, whichever way it was
    // produced.
    auto back = strict_json_check(text);
    if (!back || !(back->value() == edited)) return fail(AppError::internal(std::string(kNoReadBack)));
    // Equal values are not enough, since a foreign group could have been reformatted. Its text
    // must reappear unchanged and in order. Extra texts are allowed, because a released group
    // loses its tag and counts as foreign only afterwards.
    if (file && !kept_in_order(foreign_group_texts(*file), foreign_group_texts(*back))) {
        return fail(AppError::conflict(std::string(kForeignChanged)));
    }
    return text;
}

}  // namespace kestrune::integrations::agents
