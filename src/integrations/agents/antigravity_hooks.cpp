/*
 * Builds, merges and removes the `kestrune` member of the hooks file. Connecting builds the wanted
 * hook from the events, carries over the old `enabled` value and writes only if the parsed content
 * changes; when there is no hook to install it falls through to the removal path. Removal first
 * classifies the file in one `Inspection`, and `drop_hook` then either edits the file, adds a note
 * or, for a disconnect, refuses. A hook is replaced or removed only when `recorder_ownership` says
 * it is wholly Kestrune's.
 */
#include "integrations/agents/antigravity_hooks.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "integrations/added_members.hpp"
#include "integrations/agent_file_issues.hpp"
#include "integrations/agents/antigravity_mcp_config.hpp"
#include "integrations/agents/session_readers.hpp"
#include "integrations/json_layout.hpp"
#include "integrations/managed_markers.hpp"
#include "integrations/recorder/node_command.hpp"
#include "integrations/recorder/recorder_command.hpp"
#include "integrations/recorder/recorder_ownership.hpp"

namespace kestrune::integrations::agents {
namespace {

namespace fs = std::filesystem;
using Object = OrderedJson::Object;
using recorder::RecorderOwnership;

constexpr std::string_view kHook = "kestrune";
// The recorder prefix as it stands inside a JSON string (the quote escaped).
constexpr std::string_view kEscapedRecorderPrefix = "node -e \\\"/*kestrune-hook*/";

bool has_event(const std::vector<std::string>& events, std::string_view event) {
    return std::find(events.begin(), events.end(), event) != events.end();
}

// The refusal used by the connect when the file exists but cannot be edited without risking the
// developer's content; the reason completes the message.
IntegrationError left_untouched(std::string reason) {
    return IntegrationError::LeftUntouched{std::string(kAntigravityHooksFile), std::string(kAntigravityName),
                                           std::move(reason)};
}

std::string recorders_by_hand() {
    return fmt::format(
        "the Kestrune recorders from that file by hand (in the hook named `{}`, every handler whose command starts "
        "with `{}`)",
        kHook, kRecorderCommandStart);
}

// What the file holds of Kestrune's, read once for a removal or its check.
struct Inspection {
    // `Absent` means there is nothing to remove: it also covers an unreadable file, a root that is
    // not an object, and a single `kestrune` hook that is foreign.
    enum class Kind : std::uint8_t { Absent, Owned, Mixed, NotStrict, Duplicate } kind = Kind::Absent;
    // The parsed text is kept so that the removal edits exactly the content that was classified,
    // without a second read.
    std::optional<JsonText> file;  // Owned
    // Decides whether a disconnect must refuse: a broken file without recorders is only worth a
    // note.
    bool recorders = false;        // NotStrict: recorder text inside; Duplicate: a member not Foreign
};

// Classifies without changing anything. A read failure becomes a note and counts as `Absent`, so
// it never blocks a disconnect.
Inspection inspect_antigravity_hooks(const fs::path& root, std::vector<std::string>& notes) {
    using Kind = Inspection::Kind;
    const fs::path path = antigravity_hooks_path(root);
    auto text = read_file_inside_root(root, path);
    if (!text) {
        notes.push_back(fmt::format("could not read {}: {}", path.string(), text.error().display()));
        return {};
    }
    if (!*text) return {};
    auto strict = strict_json_check(**text);
    // The text could not be parsed, so the recorders are looked for in the raw text, where the
    // quote inside the command is still escaped.
    if (!strict) return {Kind::NotStrict, std::nullopt, (*text)->find(kEscapedRecorderPrefix) != std::string::npos};
    const auto* object = strict->value().as_object();
    if (!object) return {};
    std::vector<RecorderOwnership> found;
    // Walks the entries instead of looking the key up, because a lookup would hide a repeated key.
    for (const auto& entry : *object) {
        if (entry.key == kHook) found.push_back(recorder::recorder_ownership(entry.value));
    }
    if (found.size() > 1) {
        // One recorder hook among the repeats is enough. Two foreign hooks named `kestrune` give
        // `Duplicate` with false, which does not stop a disconnect.
        const bool ours = std::any_of(found.begin(), found.end(), [](auto o) { return o != RecorderOwnership::Foreign; });
        return {Kind::Duplicate, std::nullopt, ours};
    }
    if (found.empty() || found.front() == RecorderOwnership::Foreign) return {};
    if (found.front() == RecorderOwnership::Mixed) return {Kind::Mixed, std::nullopt, true};
    return {Kind::Owned, std::move(*strict), true};
}

// Turns an inspection into the disconnect's refusal, or nothing when the disconnect may go on. It
// refuses where recorders would stay behind in a file Kestrune cannot edit cleanly; each message
// pairs the problem with a manual remedy.
std::optional<IntegrationError> hooks_not_disconnected_error(const Inspection& inspection) {
    using Kind = Inspection::Kind;
    const auto issue = [](std::string problem, std::string remedy) {
        return new_agent_issue(kAntigravityHooksFile, kAntigravityName, problem, remedy);
    };
    if (inspection.kind == Kind::Mixed) {
        return issue("holds Kestrune's recorders and something Kestrune did not write",
                     fmt::format("Remove {}, or move what you added to a hook with another name", recorders_by_hand()));
    }
    if (inspection.kind == Kind::NotStrict && inspection.recorders) {
        return issue("holds Kestrune's recorders and is not valid JSON",
                     fmt::format("Make it strict JSON again (no comments, no trailing commas, no byte order mark), or "
                                 "remove {}",
                                 recorders_by_hand()));
    }
    if (inspection.kind == Kind::Duplicate && inspection.recorders) {
        return issue(fmt::format("holds Kestrune's recorders and has a repeated `{}` key", kHook),
                     fmt::format("Leave one hook named `{}` in that file, or remove {}", kHook, recorders_by_hand()));
    }
    return std::nullopt;
}

// Precondition: the inspection said `Owned`, so the root is an object and `as_object()` can be
// dereferenced here.
IntegrationResult<void> remove_kestrune_hook(const fs::path& root, const JsonText& file) {
    const fs::path path = antigravity_hooks_path(root);
    // A file left empty goes only when Kestrune made it (added_members.hpp).
    OrderedJson edited = file.value();
    object_remove_all(*edited.as_object(), kHook);
    // For a file holding only the `kestrune` hook, the edit leaves an empty object. The file is
    // deleted if the record says Kestrune created it; otherwise the empty object is written back,
    // because the file was the developer's.
    if (edited.as_object()->empty() && added_members(root, kAntigravityHooksFile).created_file) {
        auto removed = remove_file_inside_root(root, path);
        if (!removed) return std::unexpected(std::move(removed.error()));
    } else {
        // Rendering over the parsed original keeps the layout of the members that stay.
        auto rendered = render_json_text(file, edited);
        if (!rendered) return std::unexpected(IntegrationError::Serialize{rendered.error().payload_text()});
        if (auto written = write_file_atomic(root, path, *rendered); !written) return written;
    }
    // Forgotten only after the file operation succeeded. A failed attempt keeps the record, so a
    // later one can still tell who created the file.
    forget_added_members(root, kAntigravityHooksFile);
    return {};
}

// Removal with notes, shared by the connect without recorder events and the disconnect; a
// refusal is returned only when `refuse` (the disconnect).
IntegrationResult<HooksOutcome> drop_hook(const fs::path& root, std::vector<std::string>& notes, bool refuse) {
    using Kind = Inspection::Kind;
    const fs::path path = antigravity_hooks_path(root);
    Inspection inspection = inspect_antigravity_hooks(root, notes);
    // The refusal comes before the switch, so with `refuse` a `Mixed` file never gets to the notes
    // below, and a `NotStrict` or `Duplicate` file does so only when it holds no recorders.
    if (refuse) {
        if (auto refused = hooks_not_disconnected_error(inspection)) return std::unexpected(std::move(*refused));
    }
    switch (inspection.kind) {
        case Kind::Owned: {
            auto removed = remove_kestrune_hook(root, *inspection.file);
            if (!removed) return std::unexpected(std::move(removed.error()));
            return HooksOutcome::Removed;
        }
        case Kind::Mixed:
            notes.push_back(fmt::format("{} still has Kestrune's recorders beside something Kestrune did not write; "
                                        "left untouched",
                                        path.string()));
            break;
        case Kind::NotStrict: notes.push_back(fmt::format("{} is not strict JSON; left untouched", path.string())); break;
        case Kind::Duplicate:
            notes.push_back(fmt::format("{} has the `{}` key more than once; left untouched", path.string(), kHook));
            break;
        case Kind::Absent: break;
    }
    return HooksOutcome::Unchanged;
}

}  // namespace

fs::path antigravity_hooks_path(const fs::path& root) { return root / ".agents" / "hooks.json"; }

OrderedJson antigravity_hook_handler(std::string_view command) {
    return OrderedJson(Object{{"type", "command"}, {"command", command}, {"timeout", OrderedJson::integer(2)}});
}

// Returns nothing as soon as one needed command cannot be built, so a partly filled hook is never
// installed. The members follow the order of this code, not the order of `events`.
std::optional<OrderedJson> antigravity_hook(std::string_view project_id, const std::vector<std::string>& events) {
    using recorder::recorder_command;
    const bool tool = has_event(events, "post_tool_use");
    const bool stop = has_event(events, "stop");
    // Session start and prompt events alone do not justify a hook: `session_start` with
    // `user_prompt_submit` gives none, while `session_start` with `stop` gives `SessionStart` and
    // `Stop`.
    if ((!tool && !stop) || !recorder::is_embeddable_id(project_id)) return std::nullopt;
    const auto one = [](std::string_view command) { return OrderedJson(OrderedJson::Array{antigravity_hook_handler(command)}); };

    OrderedJson::Array session;
    // The digest reader is added only for `session_start` and stands before the recorder in the
    // list.
    if (has_event(events, "session_start")) session.push_back(antigravity_hook_handler(antigravity_session_reader_command()));
    // The session recorder is part of the hook whichever events were chosen, so `SessionStart` is
    // present even without the `session_start` event.
    const auto session_recorder = recorder::session_recorder_command(project_id, "antigravity");
    if (!session_recorder) return std::nullopt;
    session.push_back(antigravity_hook_handler(*session_recorder));
    Object hook{{"SessionStart", OrderedJson(std::move(session))}};
    if (has_event(events, "user_prompt_submit")) {
        const auto prompt = recorder_command(project_id, "antigravity", "user_prompt_submit");
        if (!prompt) return std::nullopt;
        hook.push_back({"PreInvocation", one(*prompt)});
    }
    if (tool) {
        const auto command = recorder_command(project_id, "antigravity", "post_tool_use");
        if (!command) return std::nullopt;
        // This event needs one more level than the others: its array holds a matcher object, and
        // the handlers sit in that object's `hooks` array.
        hook.push_back({"PostToolUse", OrderedJson(OrderedJson::Array{OrderedJson(
                                           Object{{"matcher", "*"}, {"hooks", one(*command)}})})});
    }
    if (stop) {
        const auto command = recorder_command(project_id, "antigravity", "stop");
        if (!command) return std::nullopt;
        hook.push_back({"Stop", one(*command)});
    }
    return OrderedJson(std::move(hook));
}

// A missing old hook, one that is not an object or one without `enabled` leaves the new hook as
// built.
OrderedJson keep_enabled_member(OrderedJson hook, const OrderedJson* old) {
    const auto* old_object = old ? old->as_object() : nullptr;
    if (!old_object) return hook;
    // Searching from the back picks the last `enabled` if the key is repeated.
    const auto last = std::find_if(old_object->rbegin(), old_object->rend(),
                                   [](const OrderedJson::Entry& e) { return e.key == "enabled"; });
    if (last == old_object->rend()) return hook;
    // Turns the reverse iterator into a forward index. With three members and `enabled` in the
    // middle, `rend - last` is 2, so the index is 1.
    const std::size_t index = static_cast<std::size_t>(old_object->rend() - last) - 1;
    Object& members = *hook.as_object();
    // A switch that stood last stays last even if the new hook has more members: after
    // `SessionStart`, `Stop`, `enabled`, a hook that gains `PreInvocation` still ends with
    // `enabled`. The second test covers a new hook too short for the old index.
    if (index + 1 == old_object->size() || index >= members.size()) {
        members.push_back(*last);
    } else {
        members.insert(members.begin() + static_cast<std::ptrdiff_t>(index), *last);
    }
    return hook;
}

IntegrationResult<HooksOutcome> write_antigravity_hooks(const ConnectContext& context, std::vector<std::string>& notes) {
    const bool records = has_event(context.events, "post_tool_use") || has_event(context.events, "stop");
    // Must come before the hook is built. `antigravity_hook` also returns nothing for such an id,
    // and the call to `drop_hook` would then remove recorders that are already installed.
    if (records && !recorder::is_embeddable_id(context.project_id)) {
        notes.push_back(fmt::format("The Antigravity recorders were not installed because the project id is not safe to "
                                    "embed in a hook command; {} was left untouched.",
                                    kAntigravityHooksFile));
        return HooksOutcome::Unchanged;
    }
    auto hook = antigravity_hook(context.project_id, context.events);
    // No hook is wanted for these events, so an earlier one is taken out. Passing false turns
    // obstacles into notes, which lets the connect go on.
    if (!hook) return drop_hook(context.root, notes, false);

    const fs::path path = antigravity_hooks_path(context.root);
    // Checked before reading so that a path leading outside the project is reported as an unsafe
    // path and not as a read error.
    if (auto inside = ensure_inside_root(context.root, path); !inside) {
        return std::unexpected(IntegrationError::UnsafePath{std::move(inside.error())});
    }
    auto text = read_file_inside_root(context.root, path);
    if (!text) return std::unexpected(IntegrationError::Io{path, agent_file_error_to_io(text.error())});
    // No file yet: the hook becomes the only member, in the default layout since there is none to
    // keep.
    if (!*text) {
        OrderedJson root(Object{{std::string(kHook), std::move(*hook)}});
        auto written = write_file_atomic(context.root, path, to_pretty_json(root));
        if (!written) return std::unexpected(std::move(written.error()));
        // The null pointer stands for no earlier content. The record is made after the write, and
        // the removal later reads it to decide whether an emptied file may be deleted.
        note_added_members(context.root, kAntigravityHooksFile, nullptr, root, notes);
        return HooksOutcome::Written;
    }
    auto strict = strict_json_check(**text);
    if (!strict) return std::unexpected(left_untouched(strict.error().display()));
    const auto* object = strict->value().as_object();
    if (!object) return std::unexpected(left_untouched(fmt::format("the {} root must be an object", kAntigravityHooksFile)));
    // With a repeated key it is unclear which hook counts, so the file is refused before any edit.
    // After this check the lookup below can find one hook at most.
    if (std::count_if(object->begin(), object->end(), [](const OrderedJson::Entry& e) { return e.key == kHook; }) > 1) {
        return std::unexpected(left_untouched(fmt::format("it has the `{}` key more than once", kHook)));
    }
    const OrderedJson* old = object_get_last(*object, kHook);
    if (old) {
        // A foreign hook is a note and the connect succeeds without recorders. A mixed hook is an
        // error, because replacing it would lose the developer's part and keeping it would leave
        // old recorders.
        switch (recorder::recorder_ownership(*old)) {
            case RecorderOwnership::Foreign:
                notes.push_back(fmt::format("{} already has a hook named `{}` that Kestrune did not write, so the "
                                            "Antigravity recorders were not installed. Rename it, then connect "
                                            "Antigravity again.",
                                            kAntigravityHooksFile, kHook));
                return HooksOutcome::Unchanged;
            case RecorderOwnership::Mixed:
                return std::unexpected(left_untouched(
                    "its `kestrune` hook contains a handler or a member Kestrune did not write, so Kestrune did not "
                    "update its recorders; move it to a hook with another name"));
            case RecorderOwnership::Owned: break;
        }
    }
    OrderedJson edited = strict->value();
    object_set(*edited.as_object(), kHook, keep_enabled_member(std::move(*hook), old));
    // Connecting again with the same settings ends here, so the file is not rewritten and is not
    // reported as changed.
    if (edited == strict->value()) return HooksOutcome::Unchanged;
    auto rendered = render_json_text(*strict, edited);
    if (!rendered) return std::unexpected(IntegrationError::Serialize{rendered.error().payload_text()});
    auto written = write_file_atomic(context.root, path, *rendered);
    if (!written) return std::unexpected(std::move(written.error()));
    return HooksOutcome::Written;
}

// Looks at the file on disk and not at the chosen events, so the answer also holds after a hook
// step that left the file alone. A missing, unreadable or oddly shaped file gives false.
bool antigravity_hooks_hold_session_reader(const fs::path& root) {
    auto text = read_file_inside_root(root, antigravity_hooks_path(root));
    if (!text || !*text) return false;
    auto value = parse_ordered_json(**text);
    const auto* object = value ? value->as_object() : nullptr;
    const OrderedJson* hook = object ? object_get_last(*object, kHook) : nullptr;
    if (!hook || !hook->as_object()) return false;
    const OrderedJson* session = object_get_last(*hook->as_object(), "SessionStart");
    if (!session || !session->as_array()) return false;
    return std::any_of(session->as_array()->begin(), session->as_array()->end(), [](const OrderedJson& item) {
        const auto* handler = item.as_object();
        const OrderedJson* command = handler ? object_get_last(*handler, "command") : nullptr;
        // The whole command must match, so a reader command with different text does not count.
        return command && command->as_string() && *command->as_string() == antigravity_session_reader_command();
    });
}

// Changes nothing and drops the notes; `drop_hook` inspects the file again during the real removal
// and reports them then.
std::optional<IntegrationError> check_antigravity_hooks_removable(const fs::path& root) {
    std::vector<std::string> ignored;
    return hooks_not_disconnected_error(inspect_antigravity_hooks(root, ignored));
}

IntegrationResult<HooksOutcome> remove_antigravity_recorders(const fs::path& root, std::vector<std::string>& notes) {
    return drop_hook(root, notes, true);
}

}  // namespace kestrune::integrations::agents
