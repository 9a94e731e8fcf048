/*
 * Turns the stored hooks and the current text of an agent's configuration file into the file's new
 * text, handed back with its path in an `EmitOutput`, or into an `EmitFailure` that says why not.
 * `emit_user_hooks` picks the emitter for a target. Claude Code, Cursor and Gemini share
 * `emit_json`, which takes out the entries of the previous rewrite before it adds the active
 * hooks, so that repeated runs do not pile up copies; Codex and Antigravity pass on to their
 * integrations' writers. `holds_emitted_entries` checks a text for the marks such a rewrite
 * leaves.
 */
#include "hook_install/emitters.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "hook_install/user_entry_filters.hpp"
#include "integrations/agent_json_file.hpp"
#include "integrations/agents/antigravity_agents_md.hpp"
#include "integrations/agents/codex_user_hooks.hpp"
#include "integrations/recorder/recorder_command.hpp"
#include "integrations/recorder_detection.hpp"
#include "integrations/text_lines.hpp"
#include "util/json/reader.hpp"
#include "util/text.hpp"

namespace kestrune::hook_install {

namespace {

using nlohmann::json;
using db::queries::Hook;

// The agents `emit_json` can serve. It is narrower than `InstallTarget`, so the switches over it
// need no case for targets without a JSON hook file.
enum class Agent : std::uint8_t { Claude, Cursor, Gemini };

// One stored trigger and the event each agent knows it by.
struct EventRow {
    std::string_view trigger;
    std::string_view claude;
    std::string_view cursor;
    std::string_view gemini;
};

// The first row with a matching trigger wins, so triggers must stay unique. Event names need not
// be: `pre_tool_use` and `pre_shell_execution` share `PreToolUse` in Claude Code and `BeforeTool`
// in Gemini, where `matcher_for` keeps them apart.
constexpr std::array kEvents = {
    EventRow{"session_start", "SessionStart", "sessionStart", "SessionStart"},
    EventRow{"user_prompt_submit", "UserPromptSubmit", "beforeSubmitPrompt", "BeforeAgent"},
    EventRow{"pre_tool_use", "PreToolUse", "preToolUse", "BeforeTool"},
    EventRow{"post_tool_use", "PostToolUse", "postToolUse", "AfterTool"},
    EventRow{"stop", "Stop", "stop", "AfterAgent"},
    EventRow{"pre_compact", "PreCompact", "preCompact", "PreCompress"},
    EventRow{"pre_shell_execution", "PreToolUse", "beforeShellExecution", "BeforeTool"},
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A recorder the program itself asked for waits longer in Gemini CLI than its default allows.
constexpr int kGeminiRecorderTimeoutMs = 2000;

// What differs between the JSON agents. `events_under_hooks` must agree with the layouts that
// `holds_emitted_entries` and `kScanned` in conflicts.cpp expect, or entries written here would
// not be found again. The prefixes begin the messages of failed reads and writes.
struct AgentSettings {
    Agent agent;
    InstallTarget target;
    std::string_view parse_prefix;
    std::string_view serialize_prefix;
    bool events_under_hooks;
    // Claude Code reads its settings with comments; the others' files are strict JSON.
    bool comments_allowed;
};

constexpr AgentSettings kClaude{Agent::Claude, InstallTarget::ClaudeCode, "parse existing CC settings JSON: ",
                                "serialize CC settings: ", true, true};
constexpr AgentSettings kCursor{Agent::Cursor, InstallTarget::Cursor, "parse existing Cursor hooks JSON: ",
                                "serialize Cursor hooks: ", false, false};
constexpr AgentSettings kGemini{Agent::Gemini, InstallTarget::Gemini, "parse existing Gemini settings JSON: ",
                                "serialize Gemini settings: ", true, false};

// Nothing comes back for a trigger the table does not know; `emit_json` then skips that hook and
// goes on with the rest.
std::optional<std::string_view> event_name(Agent agent, std::string_view trigger) {
    for (const auto& row : kEvents) {
        if (row.trigger != trigger) continue;
        switch (agent) {
            case Agent::Claude: return row.claude;
            case Agent::Cursor: return row.cursor;
            case Agent::Gemini: return row.gemini;
        }
    }
    return std::nullopt;
}

// The hook's own tool filter wins. Without one, a shell trigger has to be narrowed to the agent's
// shell tool, because the event it shares with `pre_tool_use` covers other tools as well. Cursor
// has a separate event for shell commands and needs no matcher.
std::optional<std::string> matcher_for(Agent agent, const Hook& hook) {
    if (hook.tool_filter) return hook.tool_filter;
    if (hook.trigger_event != "pre_shell_execution") return std::nullopt;
    switch (agent) {
        case Agent::Claude: return std::string("Bash");
        case Agent::Gemini: return std::string("run_shell_command");
        case Agent::Cursor: return std::nullopt;
    }
    return std::nullopt;
}

// Cursor takes a flat entry with `type` and `command` beside the tag; the other two take a group
// whose `hooks` array holds the single command. The tag sits on the outer object in both shapes,
// which is where the scans look for it.
json entry_for(Agent agent, const Hook& hook) {
    json entry = json::object();
    entry["_kestrune"] = true;
    const auto matcher = matcher_for(agent, hook);
    if (matcher) entry["matcher"] = *matcher;
    if (agent == Agent::Cursor) {
        entry["type"] = "command";
        entry["command"] = hook.action;
        return entry;
    }
    json inner = {{"type", "command"}, {"command", hook.action}};
    // Both tests must hold: a hook the user wrote keeps Gemini's default timeout even if its
    // command reads like a recorder's.
    if (agent == Agent::Gemini && hook.system_origin &&
        integrations::recorder::is_known_recorder_command(hook.project_id, hook.trigger_event, hook.action)) {
        inner["timeout"] = kGeminiRecorderTimeoutMs;
    }
    entry["hooks"] = json::array({std::move(inner)});
    return entry;
}

// Looks at the first command of each group, the place where `entry_for` puts its only one. The
// comparison is byte for byte, without the quote handling of `normalize_hook_command`.
bool holds_claude_command(const json& entries, const std::string& command) {
    for (const auto& group : entries) {
        if (!group.is_object()) continue;
        const auto hooks = group.find("hooks");
        // `front()` on an empty array is undefined, so the emptiness test has to come before it.
        if (hooks == group.end() || !hooks->is_array() || hooks->empty() || !hooks->front().is_object()) continue;
        const auto found = hooks->front().find("command");
        if (found != hooks->front().end() && found->is_string() && found->get_ref<const std::string&>() == command) {
            return true;
        }
    }
    return false;
}

// The integration's recorder group stands last in its event's array, where its connect puts it:
// an emitted entry goes right before it, so that neither rewrite moves the other's entries and a
// start that runs both leaves the file as it was.
void place_entry(json& slot, json entry) {
    // `slot` must be an array, or `get_ref` throws; `emit_json` checks that before it calls.
    auto& items = slot.get_ref<json::array_t&>();
    const auto recorder = std::find_if(items.begin(), items.end(), [](const json& item) {
        return !has_kestrune_tag(item) && integrations::is_recorder_group(item);
    });
    // Without a recorder group `recorder` is the end, so the entry is appended. With one, adding A
    // and then B to [user, recorder] gives [user, A, B, recorder]: hooks keep their order.
    items.insert(recorder, std::move(entry));
}

EmitResult fail_other(std::string text) { return std::unexpected(EmitFailure{EmitFailure::Kind::Other, std::move(text)}); }
EmitResult fail_unsupported(std::string text) {
    return std::unexpected(EmitFailure{EmitFailure::Kind::Unsupported, std::move(text)});
}

EmitResult emit_json(const AgentSettings& settings, const std::vector<Hook>& hooks, const std::string& existing,
                     const EmitContext& context) {
    const std::string_view relative = hook_config_relative(settings.target);
    json document = json::object();
    // A file the developer wrote with comments keeps them: the result is rendered into its text.
    integrations::AgentJsonForm form;
    // Missing or blank text is no error: the document starts as an empty object.
    if (!util::text::trim_unicode(existing).empty()) {
        // The JSON reader passes over a byte-order mark; the agents do not, so neither do we.
        if (existing.starts_with(kByteOrderMark)) {
            return std::unexpected(EmitFailure{
                EmitFailure::Kind::ParseExisting,
                fmt::format("{}syntax error at line 1, column 1: a byte-order mark is not JSON", settings.parse_prefix)});
        }
        // Besides the value, this fills `form`, which later decides how the result is written:
        // into the commented text, or as a fresh dump with the file's line ending.
        auto read = integrations::agent_json_value(existing, form);
        if (!read || (form.commented && !settings.comments_allowed)) {
            // The strict parser runs again only for its error message. The fixed text stands in
            // should it accept what was refused above.
            auto strict = util::json::parse(existing);
            const std::string why = strict ? std::string("not JSON") : strict.error().message;
            return std::unexpected(
                EmitFailure{EmitFailure::Kind::ParseExisting, fmt::format("{}{}", settings.parse_prefix, why)});
        }
        document = std::move(*read);
    }
    // Valid JSON with another root, such as an array, is refused rather than replaced, so the
    // developer's content is not lost.
    if (!document.is_object()) return fail_other(fmt::format("{} root must be an object", relative));

    json* container = &document;
    if (settings.events_under_hooks) {
        auto found = document.find("hooks");
        // A `hooks` object added here stays in the result, as `{}`, even when no hook is emitted.
        if (found == document.end()) found = document.emplace("hooks", json::object()).first;
        if (!found->is_object()) return fail_other("hooks must be an object");
        // `container` points into `document`, so the edits below land in what is serialized at the
        // end.
        container = &*found;
    }

    // Only the entries this rewrite wrote before go; the integration's recorders stay. An event
    // array they leave empty goes too, one that was empty already is the developer's.
    std::vector<std::string> emptied;
    for (auto& [event, entries] : container->items()) {
        if (!entries.is_array()) continue;
        json kept = json::array();
        for (auto& entry : entries) {
            if (is_kept_by_hook_rewrite(entry)) kept.push_back(std::move(entry));
        }
        // Only the name is noted: erasing here would break the running iteration, and the loop
        // over the hooks may fill the array again. An array of nothing but earlier emitted entries
        // is noted, while one that was `[]` in the file is not.
        if (kept.empty() && !entries.empty()) emptied.push_back(event);
        entries = std::move(kept);
    }

    for (const Hook& hook : hooks) {
        // The previous entries are gone by now, so skipping an inactive hook is what removes it
        // from the file.
        if (!hook.active) continue;
        const auto event = event_name(settings.agent, hook.trigger_event);
        if (!event) continue;
        const std::string key(*event);
        auto slot = container->find(key);
        if (slot == container->end()) slot = container->emplace(key, json::array()).first;
        // A value under the event's key that is not an array stays as the developer wrote it.
        if (!slot->is_array()) continue;
        // The slot holds both the entries that were kept and those added earlier in this loop, so
        // a command found in either is not listed a second time under the event.
        if (settings.agent == Agent::Claude && holds_claude_command(*slot, hook.action)) continue;
        place_entry(*slot, entry_for(settings.agent, hook));
    }

    for (const std::string& event : emptied) {
        const auto slot = container->find(event);
        // Tested again because the loop above may have refilled the event; only arrays still empty
        // are erased.
        if (slot != container->end() && slot->is_array() && slot->empty()) container->erase(slot);
    }

    EmitOutput output{hook_config_path(settings.target, context.root), {}, false, FileFormat::Json};
    if (form.commented) {
        // A plain dump would lose the comments, so the changed document is worked into the
        // original text. If that cannot be done, the existing file is named as the cause and no
        // text is returned.
        auto rendered = integrations::render_in_commented_text(form, document);
        if (!rendered) {
            return std::unexpected(
                EmitFailure{EmitFailure::Kind::ParseExisting, fmt::format("{}{}", settings.parse_prefix, rendered.error().payload_text())});
        }
        output.merged = std::move(*rendered);
        return output;
    }
    try {
        // `dump` throws on a string that is not valid UTF-8, which a hook's command may contain;
        // the handler turns that into an ordinary failure. It also breaks lines with a bare line
        // feed, so the file's own ending is put back afterwards.
        output.merged = integrations::with_line_ending(document.dump(2), form.line_ending);
    } catch (const json::exception& error) {
        return fail_other(fmt::format("{}{}", settings.serialize_prefix, error.what()));
    }
    return output;
}

// Codex keeps its hooks as TOML tables in a fenced block of `.codex/config.toml`; the block's
// writer lives with the Codex integration, beside that file's MCP block.
EmitResult emit_codex(const std::vector<Hook>& hooks, const std::string& existing, const EmitContext& context) {
    std::vector<integrations::agents::CodexUserHook> codex_hooks;
    codex_hooks.reserve(hooks.size());
    for (const Hook& hook : hooks) {
        // Inactive hooks are passed on with their flag instead of being filtered out here, so
        // `codex_hooks` has one item for each hook, in the same order.
        codex_hooks.push_back({hook.trigger_event, hook.tool_filter, hook.action, hook.active});
    }
    auto emitted = integrations::agents::emit_codex_hooks(codex_hooks, existing, context.root);
    if (!emitted) {
        // An `Invalid` error is reported as trouble with the existing file, any other kind as a
        // general failure, so callers can tell the two apart.
        const bool unreadable = emitted.error().kind() == AppError::Kind::Invalid;
        return std::unexpected(EmitFailure{unreadable ? EmitFailure::Kind::ParseExisting : EmitFailure::Kind::Other,
                                           emitted.error().payload_text()});
    }
    return EmitOutput{std::move(emitted->path), std::move(emitted->content), false, FileFormat::Toml};
}

}  // namespace

EmitResult emit_claude_hooks(const std::vector<Hook>& hooks, const std::string& existing, const EmitContext& context) {
    return emit_json(kClaude, hooks, existing, context);
}

EmitResult emit_cursor_hooks(const std::vector<Hook>& hooks, const std::string& existing, const EmitContext& context) {
    return emit_json(kCursor, hooks, existing, context);
}

EmitResult emit_gemini_hooks(const std::vector<Hook>& hooks, const std::string& existing, const EmitContext& context) {
    return emit_json(kGemini, hooks, existing, context);
}

EmitResult emit_antigravity_hooks(const std::vector<Hook>& hooks, const std::string& existing,
                                  const EmitContext& context) {
    // Only whether any hook is active reaches the Markdown writer; the commands, triggers and
    // filters themselves are not passed on. An empty list counts as inactive.
    const bool active = std::any_of(hooks.begin(), hooks.end(), [](const Hook& hook) { return hook.active; });
    auto text = integrations::agents::antigravity_agents_md_text(active, existing);
    if (!text) return std::unexpected(EmitFailure{EmitFailure::Kind::ParseExisting, text.error().payload_text()});
    return EmitOutput{hook_config_path(InstallTarget::Antigravity, context.root), std::move(*text), false,
                      FileFormat::Markdown};
}

// Works on the text alone and reports no errors: JSON that cannot be parsed, or that has an
// unexpected layout, counts as holding nothing.
bool holds_emitted_entries(InstallTarget target, const std::string& text) {
    const auto fenced = [&](std::string_view fence) {
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            // The fence must be the whole line apart from white space around it, so a sentence
            // that merely mentions it does not count.
            if (util::text::trim_ascii(std::string_view(text).substr(at, end - at)) == fence) return true;
            // After a last line without a line feed this goes past the end of the text, which ends
            // the loop.
            at = end + 1;
        }
        return false;
    };
    switch (target) {
        case InstallTarget::Codex: return fenced("# kestrune:start");
        case InstallTarget::Antigravity: return fenced("<!-- kestrune:start -->");
        // `emit_user_hooks` refuses these two targets, so there is no mark of its own to look for.
        case InstallTarget::OpenCode:
        case InstallTarget::Copilot: return false;
        case InstallTarget::ClaudeCode:
        case InstallTarget::Cursor:
        case InstallTarget::Gemini: break;
    }
    auto document = integrations::parse_agent_json(text);
    if (!document || !document->is_object()) return false;
    const json* container = &*document;
    // Cursor's event arrays stand at the root, as `events_under_hooks` says in `kCursor`; the
    // others keep theirs under `hooks`.
    if (target != InstallTarget::Cursor) {
        auto hooks = document->find("hooks");
        if (hooks == document->end() || !hooks->is_object()) return false;
        container = &*hooks;
    }
    for (const auto& [event, entries] : container->items()) {
        if (!entries.is_array()) continue;
        // One tagged entry under any event is enough, whether or not its hook is still active.
        if (std::any_of(entries.begin(), entries.end(), [](const json& entry) { return has_kestrune_tag(entry); })) {
            return true;
        }
    }
    return false;
}

// The entry point for a target known only at run time. `Unsupported` marks a target that takes no
// user hooks at all, apart from failures that come from the file or the hooks.
EmitResult emit_user_hooks(InstallTarget target, const std::vector<Hook>& hooks, const std::string& existing,
                           const EmitContext& context) {
    switch (target) {
        case InstallTarget::ClaudeCode: return emit_claude_hooks(hooks, existing, context);
        case InstallTarget::Cursor: return emit_cursor_hooks(hooks, existing, context);
        case InstallTarget::Gemini: return emit_gemini_hooks(hooks, existing, context);
        case InstallTarget::OpenCode:
            return fail_unsupported(
                "OpenCode has no hook-command surface; Kestrune installs its recorders as a plugin from Connected agents");
        case InstallTarget::Copilot:
            return fail_unsupported(
                "User hooks are not offered for GitHub Copilot; Kestrune installs its recorders from Connected agents");
        case InstallTarget::Codex: return emit_codex(hooks, existing, context);
        case InstallTarget::Antigravity: return emit_antigravity_hooks(hooks, existing, context);
    }
    // Only a value outside the enumeration gets here.
    return fail_other(fmt::format("no hook emitter for install target {}", static_cast<int>(target)));
}

}  // namespace kestrune::hook_install
