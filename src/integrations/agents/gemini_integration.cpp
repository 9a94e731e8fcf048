/*
 * Connecting reads the settings file into an in-memory copy, edits that copy together with a
 * parallel list of places that says where each hook group stood in the file, and writes it back
 * only when the value differs. Disconnecting runs the same cycle in reverse, and declines with an
 * error when Kestrune's entries are there but cannot be taken out cleanly. Both build the place
 * list before their first edit and change the copy and the list in step, because the render pairs
 * them by index. The envelope files come last, and their failures end up as warnings rather than
 * errors.
 */
#include "integrations/agents/gemini_integration.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>

#include "integrations/added_members.hpp"
#include "integrations/agent_file_issues.hpp"
#include "integrations/agents/gemini_settings.hpp"
#include "integrations/context_problems.hpp"
#include "integrations/digest/session_envelopes.hpp"
#include "integrations/git_tracking.hpp"
#include "integrations/gitignore_entries.hpp"
#include "integrations/hook_envelopes.hpp"
#include "integrations/left_file.hpp"
#include "integrations/managed_markers.hpp"
#include "integrations/recorder/node_command.hpp"
#include "logging/log.hpp"
#include "platform/paths.hpp"

namespace kestrune::integrations::agents {
namespace {

namespace fs = std::filesystem;
using Object = OrderedJson::Object;

constexpr std::string_view kLogTarget = "kestrune_lib::integrations::gemini";

constexpr std::string_view kDetectionNote =
    "Records prompts, edits, shell commands and turn ends for Gemini CLI. Needs a paid Gemini API key or a Gemini "
    "Code Assist licence; Google moved free and Google AI plan users to Antigravity. The folder must be trusted in "
    "Gemini CLI.";

// One context file and the hook that prints it. The `event` names the envelope file, while
// `place_event` is the key under `hooks` where its reader has to be found.
struct GeminiEnvelope {
    std::string_view event;
    std::string_view place_event;
    // Compared with the `name` of a hook definition to decide whether the reader is installed, so
    // it has to equal the name the settings code writes.
    std::string_view reader_name;
    std::string_view label;
    // Closes the warning text when the envelope cannot be written, telling the developer what
    // stops working.
    std::string_view consequence;
};
constexpr std::array<GeminiEnvelope, 2> kGeminiEnvelopes = {{
    {"session_start", "SessionStart", "kestrune-session-reader", ".kestrune/hooks/gemini-session-start.json",
     "Until it is fixed, a new Gemini CLI session starts without the Kestrune project digest; fix it and connect "
     "Gemini CLI again."},
    {"user_prompt_submit", "BeforeAgent", "kestrune-prompt-reader", ".kestrune/hooks/gemini-user-prompt-submit.json",
     "Until it is fixed, Gemini CLI does not get the Kestrune reminder on every turn; fix it and connect Gemini CLI "
     "again."},
}};

constexpr std::string_view kHandRemoval =
    "the Kestrune definitions, the ones tagged `\"_kestrune\": \"system\"`, and the `kestrune` server by hand";

// Looks at the entry itself and does not follow it, so a dangling symlink counts as present. The
// error code overload keeps an absent path from throwing.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Null when the root is not an object, has no `hooks`, or holds something other than an object
// there. With a repeated `hooks` key the last copy is the one read.
const Object* hooks_of(const OrderedJson& root) {
    const Object* members = root.as_object();
    const OrderedJson* hooks = members ? object_get_last(*members, "hooks") : nullptr;
    return hooks ? hooks->as_object() : nullptr;
}

// The reader for the envelope is among Kestrune's groups at its place.
bool reader_installed(const OrderedJson& settings, const GeminiEnvelope& envelope) {
    const Object* hooks = hooks_of(settings);
    if (!hooks || hooks->empty()) return false;
    const OrderedJson* groups = object_get_last(*hooks, envelope.place_event);
    if (!groups || !groups->as_array()) return false;
    for (const OrderedJson& group : *groups->as_array()) {
        // Only a group carrying the system tag can count, and the tag is found only in objects, so
        // the dereference on the next line never meets null.
        if (!is_system_group(group)) continue;
        const OrderedJson* definitions = object_get_last(*group.as_object(), "hooks");
        if (!definitions || !definitions->as_array()) continue;
        for (const OrderedJson& definition : *definitions->as_array()) {
            const Object* members = definition.as_object();
            const OrderedJson* name = members ? object_get_last(*members, "name") : nullptr;
            // The name alone decides. A reader whose command was edited by hand still counts as
            // installed, and its envelope is kept up to date.
            if (name && name->as_string() && *name->as_string() == envelope.reader_name) return true;
        }
    }
    return false;
}

// Sends one message two ways: into the warnings of the running connect, and into the
// context-problem record under the same label. The log line gets the label and the reason without
// the consequence.
void context_file_warning(std::string_view label, const fs::path& path, const IntegrationError& error,
                          std::string_view consequence, std::vector<std::string>& warnings) {
    const std::string reason = file_problem_text(path, error);
    logging::warn(kLogTarget, "gemini: a context file could not be brought up to date",
                  {{"file", std::string(label)}, {"reason", reason}});
    std::string message = fmt::format("{} was left as it is: {}. {}", label, reason, consequence);
    // This copies the message, because the record call below moves it away.
    warnings.push_back(message);
    record_context_problem(std::move(message), std::string(label));
}

// What an envelope pass touched: the envelope files written or removed, and whether the ignore
// file was written. The caller folds both into its own result.
struct EnvelopeSync {
    std::vector<fs::path> files;
    bool gitignore_updated = false;
};

// The hooks folder's ignore line, once the folder is gone.
void drop_hooks_dir_entry(const fs::path& root, EnvelopeSync& sync, std::vector<std::string>& warnings) {
    // A failed prune is only reported. The check below then looks at the disk, so the ignore line
    // goes only if the folder is really gone.
    if (auto pruned = remove_empty_hooks_dir(root); !pruned) {
        warnings.push_back(fmt::format("prune .kestrune/hooks/ failed: {}", pruned.error().display()));
    }
    // A folder that still holds another envelope or any other file keeps its ignore line,
    // otherwise those files would show up in git.
    if (entry_exists(root / ".kestrune" / "hooks")) return;
    auto current = remove_gitignore_entry(root, kHooksDirEntry);
    if (!current) {
        warnings.push_back(fmt::format(".gitignore cleanup for hooks dir failed: {}", current.error().display()));
        return;
    }
    auto older = remove_gitignore_entry(root, kOldHooksDirEntry, GitignoreRemoval::Any);
    if (!older) {
        warnings.push_back(fmt::format(".gitignore cleanup for hooks dir failed: {}", older.error().display()));
        return;
    }
    // Either spelling of the entry being taken out means the ignore file changed.
    if (*current == GitignoreOutcome::Written || *older == GitignoreOutcome::Written) sync.gitignore_updated = true;
}

// Three outcomes: a failure is logged and reported, nothing to remove ends quietly, and a removal
// is listed and followed by a try at the folder. When both envelopes go, the first try finds the
// folder still holding the second file and the second try clears it.
void remove_gemini_envelope(const fs::path& root, const GeminiEnvelope& envelope, EnvelopeSync& sync,
                            std::vector<std::string>& warnings) {
    auto removed = remove_hook_envelope(root, "gemini", envelope.event);
    if (!removed) {
        logging::warn(kLogTarget, "gemini: an envelope could not be removed",
                      {{"file", std::string(envelope.label)}, {"reason", removed.error().display()}});
        warnings.push_back(fmt::format("{} could not be removed: {}", envelope.label, removed.error().display()));
        return;
    }
    if (!*removed) return;
    sync.files.push_back(hook_envelope_path(root, "gemini", envelope.event));
    drop_hooks_dir_entry(root, sync, warnings);
}

// Decides from the settings as they now stand, not from the events asked for. If the hooks were
// left alone because of a problem, a reader installed earlier is still found and its envelope is
// still refreshed.
EnvelopeSync sync_gemini_envelopes(const fs::path& root, const OrderedJson& settings, std::vector<std::string>& warnings) {
    EnvelopeSync sync;
    for (const GeminiEnvelope& envelope : kGeminiEnvelopes) {
        // Without a reader no hook prints the file, so a leftover envelope is removed instead of
        // going stale.
        if (!reader_installed(settings, envelope)) {
            remove_gemini_envelope(root, envelope, sync, warnings);
            continue;
        }
        // The ignore line goes in before the envelope is written, so the generated context does
        // not appear as a new file in git. If that fails the developer is warned and the envelope
        // is written all the same.
        auto ignored = ensure_hooks_dir_ignored(root);
        if (!ignored) {
            context_file_warning(".gitignore", root / ".gitignore", ignored.error(),
                                 "The generated Kestrune context under .kestrune/hooks/ is not ignored by git.", warnings);
        } else if (*ignored == GitignoreOutcome::Written) {
            sync.gitignore_updated = true;
        }
        // The result has two layers: an error, or an optional path. An empty optional means no
        // file to report, so a connect run again does not list an envelope that did not change.
        auto written = digest::ensure_gemini_envelope(root, envelope.event);
        if (!written) {
            context_file_warning(envelope.label, hook_envelope_path(root, "gemini", envelope.event), written.error(),
                                 envelope.consequence, warnings);
        } else if (*written) {
            sync.files.push_back(**written);
        }
    }
    return sync;
}

IntegrationError refuse_disconnect(std::string_view problem, std::string_view remedy) {
    return new_agent_issue(kGeminiSettings, kGeminiDisplay, problem, remedy);
}

// The `hooks` members the connects noted they put in: those go once left empty.
EmptiedMemberFilter noted_hook_member(const AddedMembers& added) {
    // The returned filter holds `added` by reference, so that object must outlive it; both callers
    // keep it as a local for the whole strip.
    return [&added](std::string_view event) {
        return std::any_of(added.members.begin(), added.members.end(), [&](const std::vector<std::string>& path) {
            // Only a two-step path matches: `hooks` then `BeforeAgent` lets an emptied
            // `BeforeAgent` go, while the one-step path `hooks` matches no event.
            return path.size() == 2 && path[0] == "hooks" && path[1] == event;
        });
    };
}

// The noted members outside `hooks`' own members, which `strip_hook_groups` takes out with their
// places in the file.
AddedMembers outside_hook_members(AddedMembers added) {
    // Takes its argument by value, so the caller's notes stay whole. Of `mcpServers`, `hooks` and
    // `hooks` then `AfterTool`, the first two stay in the list and the third is dropped.
    std::erase_if(added.members, [](const std::vector<std::string>& path) { return path.size() > 1 && path[0] == "hooks"; });
    return added;
}

// Decides whether a key from the developer's file may be quoted in an error message. It accepts 1
// to 64 ASCII letters, digits or underscores, so `BeforeAgent` passes, while `Before-Agent` and an
// empty key do not and are described without being named.
bool is_event_key_name(std::string_view key) {
    if (key.empty() || key.size() > 64) return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

}  // namespace

std::vector<ManagedFile> GeminiIntegration::managed_files(const fs::path& root) const {
    const fs::path settings = root / kGeminiSettings;
    // The settings file is listed twice, once for each role it plays, because the server entry and
    // the hooks share it.
    return {{settings, ManagedFileRole::McpConfig},
            {settings, ManagedFileRole::Hooks},
            {hook_envelope_path(root, "gemini", "session_start"), ManagedFileRole::Context},
            {hook_envelope_path(root, "gemini", "user_prompt_submit"), ManagedFileRole::Context}};
}

// Everything up to the comparison with the file works in memory, so a refusal there leaves the
// disk as it was. A problem with `hooks` does not stop the connect: the server entry is still
// written and the problem becomes a warning.
IntegrationResult<AgentInstallResult> GeminiIntegration::connect(const ConnectContext& context) const {
    const fs::path& root = context.root;
    const fs::path path = root / kGeminiSettings;
    // Checked before the first read, so a settings path that leads out of the project is refused
    // without being opened.
    if (auto inside = ensure_inside_root(root, path); !inside) {
        return std::unexpected(IntegrationError::UnsafePath{inside.error()});
    }
    auto read = read_gemini_settings(root);
    if (!read) return std::unexpected(read.error());
    const std::optional<JsonText>& file = *read;
    // With no file the edit starts from an empty object. The parsed file itself stays unedited,
    // since the comparison, the render and the notes on added members all need the old value.
    OrderedJson value = file ? file->value() : OrderedJson(Object{});
    // Must be taken before the first edit: each mark is an index into the lists as the file has
    // them.
    std::vector<EntryPlaces> places = hooks_file_places(value);
    // Guarantees an object at the root, an object or nothing at `mcpServers`, and Kestrune's
    // marker on any `kestrune` server. The unchecked dereferences below rely on it.
    if (auto refusal = check_gemini_settings(value)) return std::unexpected(std::move(*refusal));
    const AddedMembers added = added_members(root, kGeminiSettings);

    const std::vector<GeminiPlace> rows = gemini_places_for_events(context.events);
    const std::optional<std::string> hooks_problem = gemini_hooks_problem(value, rows);
    if (!hooks_problem) {
        // Groups in the older tagged form go first. The current placement does not recognise them,
        // so it would add a second recorder next to each one.
        strip_hook_groups(
            value, places,
            [&](std::string_view event, const OrderedJson& group) {
                return is_legacy_recorder_group(context.project_id, event, group);
            },
            noted_hook_member(added));
    }

    Object& members = *value.as_object();
    if (!object_get_last(members, "mcpServers")) members.push_back({"mcpServers", OrderedJson(Object{})});
    // Looked up again after the push, because adding a member can move the others and leave an
    // earlier pointer dangling.
    Object& servers = *object_get_last(members, "mcpServers")->as_object();
    if (OrderedJson* entry = object_get_last(servers, "kestrune")) {
        // An existing entry is refreshed in place, which keeps its position and the fields the
        // developer added to it.
        refresh_kestrune_server_entry(*entry, context);
    } else {
        servers.push_back({"kestrune", new_gemini_server_entry(context)});
    }

    AgentInstallResult result;
    result.agent = AgentKind::Gemini;
    // Held back until the settings are written, so it is reported only by a connect that got that
    // far.
    std::optional<std::string> warning;
    // With no events chosen this test is false and there is no hooks problem either, so the last
    // branch runs and takes out the groups of every place.
    if (!rows.empty() && !recorder::is_embeddable_id(context.project_id)) {
        warning = fmt::format("The {} recorders were not installed because the project id is not safe to embed in a "
                              "hook command; the hooks in {} were left as they are.",
                              kGeminiDisplay, kGeminiSettings);
    } else if (hooks_problem) {
        warning = hooks_problem;
    } else {
        // A tagged group that also holds the developer's commands fails the test for an own group
        // further down, so a fresh group would be added and the recorder listed twice. Releasing
        // it first takes Kestrune's commands out and leaves the rest to the developer.
        release_developer_definitions(value, places);
        // Removes the groups of events that are no longer chosen. If an earlier connect recorded
        // `AfterTool` and this one does not ask for it, its group goes.
        strip_hook_groups(
            value, places,
            [&](std::string_view event, const OrderedJson& group) {
                for (const GeminiPlace& place : kGeminiPlaces) {
                    if (place.gemini_event != event) continue;
                    const bool chosen = std::any_of(rows.begin(), rows.end(), [&](const GeminiPlace& row) {
                        return row.gemini_event == event;
                    });
                    // A group of a chosen event is left for the placement step, which can then
                    // update it where it stands.
                    return !chosen && is_kestrune_group_for_place(place, group);
                }
                return false;
            },
            noted_hook_member(added));
        for (const GeminiPlace& place : rows) {
            // A place whose command cannot be built is skipped, and a group already standing there
            // stays as it is.
            if (auto group = gemini_place_group(place, context)) place_gemini_group(value, places, place, std::move(*group));
        }
    }

    // Compares values, not text, so a file that differs only in its formatting counts as unchanged
    // and keeps its bytes.
    const bool unchanged = file && value == file->value();
    if (unchanged) {
        // The ignore line is ensured even when the settings need no write, since it may have been
        // deleted since the last connect.
        auto ignored = add_gitignore_entry(root, kGeminiSettings);
        if (!ignored) return std::unexpected(ignored.error());
        result.gitignore_updated = *ignored == GitignoreOutcome::Written;
    } else {
        if (auto tracked = refuse_tracked_token_file(root, kGeminiSettings, kGeminiDisplay); !tracked) {
            // A tracked file that already holds Kestrune's server gets a different error from one
            // that does not: in the first case the token may already be in git, in the second
            // nothing has been written there yet.
            const bool token_present = file && tracked.error().get<IntegrationError::TokenFileTracked>() &&
                                       kestrune_server_is_managed(file->value());
            if (token_present) {
                return std::unexpected(IntegrationError::TrackedTokenPresent{std::string(kGeminiSettings),
                                                                             std::string(kGeminiDisplay)});
            }
            return std::unexpected(tracked.error());
        }
        // Rendered before the write starts, so a failed render leaves the file on disk untouched.
        auto text = render_gemini_settings(file, value, places);
        if (!text) {
            return std::unexpected(IntegrationError::Serialize{fmt::format("{}: {}", kGeminiSettings, text.error().payload_text())});
        }
        auto written = write_token_file(root, kGeminiSettings, *text, kGeminiDisplay, TokenContent::Holds);
        if (!written) return std::unexpected(written.error());
        // Noted only after the write went through, by comparing the old value with the new one. A
        // disconnect later uses these notes to tell members a connect put in from the developer's
        // own.
        note_added_members(root, kGeminiSettings, file ? &file->value() : nullptr, value, result.warnings);
        result.gitignore_updated = *written;
        result.files_written.push_back(path);
    }

    if (warning) {
        result.warnings.push_back(*warning);
        // The hooks problem is looked for again in the edited value and recorded only if the same
        // text comes back. An id that cannot be embedded gives just the warning when `hooks`
        // itself is in order.
        if (hooks_problem && gemini_hooks_problem(value, rows) == hooks_problem) {
            record_context_problem(*warning, std::string(kGeminiSettings));
        }
    }
    // Passes the edited value, so readers added or removed by this very connect decide which
    // envelopes are written.
    EnvelopeSync sync = sync_gemini_envelopes(root, value, result.warnings);
    result.files_written.insert(result.files_written.end(), sync.files.begin(), sync.files.end());
    result.gitignore_updated = result.gitignore_updated || sync.gitignore_updated;
    return result;
}

// A file that cannot be read or parsed normally costs only a warning, and the envelopes are still
// removed. An error is returned where Kestrune's entries appear to be in the file but cannot be
// taken out, or where the edit cannot be written.
IntegrationResult<AgentUninstallResult> GeminiIntegration::disconnect(const ConnectContext& context) const {
    const fs::path& root = context.root;
    const fs::path path = root / kGeminiSettings;
    AgentUninstallResult result;
    result.agent = AgentKind::Gemini;

    // Decides the fate of the ignore line. Clear means no `kestrune` server is left, or there is
    // no file; Kept means one without the marker stays; KeptUnread means the content is unknown.
    // Only Clear lets the line go.
    enum class State { Clear, Kept, KeptUnread };
    State state = State::Clear;
    bool settings_changed = false;

    auto text = read_file_inside_root(root, path);
    if (!text) {
        const std::string why =
            text.error().kind == AgentFileError::Kind::Io ? text.error().io.display() : text.error().display();
        result.warnings.push_back(fmt::format("could not read {}, so Kestrune left it untouched; it may still hold the "
                                              "access token if {} was connected: {}",
                                              path.string(), kGeminiDisplay, why));
        state = State::KeptUnread;
    } else if (*text) {
        const std::string& raw = **text;
        auto strict = strict_json_check(raw);
        if (!strict) {
            const std::string broken = strict.error().display();
            // Keeps what follows `the file `, nine characters, so the rest reads on after a file
            // name in both messages below. The wording of the strict JSON error and this cut have
            // to change together.
            const std::string after = broken.substr(broken.find("the file ") + 9);
            // The text does not parse, so plain searches must do. The quotes around `kestrune`
            // keep it from matching inside `_kestrune`, and the tag counts only together with
            // `system`. A hit inside a comment counts too, which leans towards refusing.
            const bool names_ours = raw.find("\"kestrune\"") != std::string::npos ||
                                    raw.find(kManagedHeader) != std::string::npos ||
                                    (raw.find("\"_kestrune\"") != std::string::npos &&
                                     raw.find("\"system\"") != std::string::npos);
            if (names_ours) {
                return std::unexpected(refuse_disconnect(
                    fmt::format("{} and still names the `kestrune` server or the Kestrune hook definitions", after),
                    "Make it strict JSON (no comments, no trailing commas, no byte order mark), or remove the "
                    "`kestrune` server and the definitions tagged `\"_kestrune\": \"system\"` from it by hand"));
            }
            const bool comments = strict.error().reason && *strict.error().reason == "comments";
            result.warnings.push_back(fmt::format(
                "{} {}, so Kestrune could not remove its entries and left the file untouched; it still holds the access "
                "token if {} was connected. {} and disconnect again, or delete the `kestrune` server by hand.",
                path.string(), after, kGeminiDisplay, comments ? "Remove the comments" : "Fix it"));
            state = State::KeptUnread;
        } else if (auto key = repeated_settings_key(strict->value())) {
            // With a repeated key it is unclear which copy an edit should touch. If Kestrune's
            // server is there the disconnect fails, so the token is not quietly left behind;
            // otherwise a warning is enough.
            if (kestrune_server_is_managed(strict->value())) {
                const std::string where = *key == "kestrune" ? " under `mcpServers`" : "";
                return std::unexpected(refuse_disconnect(fmt::format("has `{}` more than once{}", *key, where),
                                                         fmt::format("Leave one `{}`{}", *key, where)));
            }
            result.warnings.push_back(fmt::format(
                "{} has more than one `{}` key, so Kestrune could not remove its entries and left the file untouched; "
                "it still holds the access token if {} was connected. Keep one and disconnect again.",
                path.string(), *key, kGeminiDisplay));
            state = State::KeptUnread;
        } else {
            // An edited copy; the parsed original is still needed as the source of the text to
            // keep and for explaining a failed render.
            OrderedJson value = strict->value();
            std::vector<EntryPlaces> places = hooks_file_places(value);
            // Besides its server and groups, what the connects noted they put in goes, and the file
            // only when they made it: an empty `mcpServers` or `hooks` may be the developer's.
            const AddedMembers added = added_members(root, kGeminiSettings);
            bool removed = false;
            if (Object* members = value.as_object()) {
                OrderedJson* servers = object_get_last(*members, "mcpServers");
                if (servers && servers->as_object()) {
                    const OrderedJson* entry = object_get_last(*servers->as_object(), "kestrune");
                    // Only an entry with the marker is removed. One without it stays, and the
                    // check at the end of this branch turns the state to Kept.
                    if (entry && has_managed_marker(*entry)) {
                        object_remove_all(*servers->as_object(), "kestrune");
                        removed = true;
                    }
                }
                // A group where the developer put their own commands beside Kestrune's stays theirs.
                removed = release_developer_definitions(value, places) || removed;
                // The call stands left of `|| removed` on purpose: the other way round, an earlier
                // removal would short-circuit it and the groups would stay. It also has to follow
                // the release above, since this filter takes every tagged group whole.
                removed = strip_hook_groups(
                              value, places,
                              [](std::string_view, const OrderedJson& group) { return is_system_group(group); },
                              noted_hook_member(added)) ||
                          removed;
            }
            // When nothing of Kestrune's was found the file is not rewritten, and the notes stay.
            if (removed) {
                drop_added_members(value, outside_hook_members(added));
                // Once `hooks` itself is gone the place records describe nothing, so they go too.
                if (!hooks_of(value)) places.clear();
                const Object* members = value.as_object();
                // Both conditions are needed: a file the developer made is kept even when it ends
                // up as an empty object, and a file a connect made is kept as long as anything is
                // left in it.
                if (added.created_file && members && members->empty()) {
                    auto deleted = remove_file_inside_root(root, path);
                    if (!deleted) {
                        if (auto issue = write_failure_issue(deleted.error(), kGeminiSettings, kGeminiDisplay)) {
                            return std::unexpected(std::move(*issue));
                        }
                        return std::unexpected(deleted.error());
                    }
                } else {
                    auto rendered = render_gemini_settings(*strict, value, places);
                    if (!rendered) {
                        // A failed render is explained by looking for an event key whose copies
                        // became indistinguishable. Without such a key the general message stands.
                        const auto key = ambiguous_hooks_key(strict->value(), value);
                        std::string problem = "could not be edited without changing something Kestrune did not write";
                        std::string remedy = fmt::format("Remove {}", kHandRemoval);
                        if (key && is_event_key_name(*key)) {
                            problem = fmt::format("has more than one `{}` key under `hooks` and they cannot be told "
                                                  "apart once the Kestrune definitions are removed",
                                                  *key);
                            remedy = fmt::format("Leave one `{}` key under `hooks` (or remove {})", *key, kHandRemoval);
                        } else if (key) {
                            problem = "has a key more than once under `hooks` and the copies cannot be told apart once "
                                      "the Kestrune definitions are removed";
                            remedy = fmt::format("Leave that key under `hooks` once (or remove {})", kHandRemoval);
                        }
                        if (key) {
                            // A repeated key comes from the file's own content, so it is logged as
                            // a warning; a render that fails without one concerns Kestrune's own
                            // edit and is logged as an error.
                            logging::warn(kLogTarget,
                                          "Gemini CLI disconnect refused: the settings file repeats an event key under hooks",
                                          {{"reason", rendered.error().payload_text()}});
                        } else {
                            logging::error(kLogTarget,
                                           "Gemini CLI disconnect refused: Kestrune could not write its own edit of the "
                                           "settings file",
                                           {{"reason", rendered.error().payload_text()}});
                        }
                        return std::unexpected(refuse_disconnect(problem, remedy));
                    }
                    // True for any `kestrune` server still present, marked or not, because an
                    // unmarked one may hold the token as well. If only hook groups were removed
                    // beside such a server, the file is still written as one that holds a token.
                    const bool token_left = kestrune_server_is_managed(value) || [&] {
                        const Object* m = value.as_object();
                        const OrderedJson* s = m ? object_get_last(*m, "mcpServers") : nullptr;
                        return s && s->as_object() && object_get_last(*s->as_object(), "kestrune");
                    }();
                    auto written = write_token_file(root, kGeminiSettings, *rendered, kGeminiDisplay,
                                                    token_left ? TokenContent::Holds : TokenContent::Removed);
                    if (!written) {
                        if (auto issue = write_failure_issue(written.error(), kGeminiSettings, kGeminiDisplay)) {
                            return std::unexpected(std::move(*issue));
                        }
                        return std::unexpected(written.error());
                    }
                }
                settings_changed = true;
                // Reached only after the write or the deletion succeeded. A failure returns
                // earlier and keeps the notes, so another disconnect can still tell which members
                // were added.
                forget_added_members(root, kGeminiSettings);
            }
            const Object* members = value.as_object();
            const OrderedJson* servers = members ? object_get_last(*members, "mcpServers") : nullptr;
            // Runs even when nothing was removed, which is how a file holding only an unmarked
            // server keeps its ignore line.
            if (servers && servers->as_object() && object_get_last(*servers->as_object(), "kestrune")) state = State::Kept;
        }
    }
    if (settings_changed) result.files_modified.push_back(path);

    if (state == State::Clear) {
        auto cleaned = remove_gitignore_entry(root, kGeminiSettings);
        if (!cleaned) {
            result.warnings.push_back(
                fmt::format(".gitignore cleanup for {} failed: {}", kGeminiSettings, cleaned.error().display()));
        } else if (*cleaned == GitignoreOutcome::Written) {
            result.gitignore_cleaned = true;
        }
    } else if (state == State::Kept && gitignore_has_managed_entry(root, kGeminiSettings)) {
        // Said only if Kestrune's own ignore entry is there. The unread case needs no message
        // here, since its warning was added where the reading failed.
        result.warnings.push_back(fmt::format(
            "{} still has a `kestrune` server without the X-Kestrune-Managed marker, so Kestrune did not remove it and "
            "the file stays in .gitignore: it may hold the access token.",
            kGeminiSettings));
    }

    EnvelopeSync sync;
    // Runs in all three states, because the envelopes do not depend on what became of the settings
    // file.
    for (const GeminiEnvelope& envelope : kGeminiEnvelopes) remove_gemini_envelope(root, envelope, sync, result.warnings);
    // Envelopes gone already (a clean of the ignored files, the program's folder deleted) leave the
    // hooks folder's ignore line for the disconnect to take.
    if (sync.files.empty()) drop_hooks_dir_entry(root, sync, result.warnings);
    result.files_modified.insert(result.files_modified.end(), sync.files.begin(), sync.files.end());
    result.gitignore_cleaned = result.gitignore_cleaned || sync.gitignore_updated;
    return result;
}

// Looks for traces on disk and starts no program. One hit is enough, and the note is filled in
// whether or not anything was found.
AgentDetection GeminiIntegration::detect(const fs::path& root) const {
    AgentDetection detection;
    const auto profile = platform::profile_dir();
    std::vector<fs::path> candidates;
    if (profile) candidates.push_back(*profile / ".gemini" / "settings.json");
    // If the project is the profile folder itself, its `.gemini` folder is not taken as a sign of
    // project use; the settings file inside it is already a candidate. The comparison works on the
    // path text, so a symlink to the profile folder counts as a different place.
    if (!profile || fs::path(*profile).lexically_normal() != fs::path(root).lexically_normal()) {
        candidates.push_back(root / ".gemini");
    }
    candidates.push_back(root / "GEMINI.md");
    for (const fs::path& candidate : candidates) {
        if (entry_exists(candidate)) detection.detected_paths.push_back(candidate);
    }
    detection.detected = !detection.detected_paths.empty();
    detection.note = std::string(kDetectionNote);
    return detection;
}

}  // namespace kestrune::integrations::agents
