/*
 * Connects a project to Cursor through three files: the MCP entry with its bearer token, a managed
 * block of rules, and the recorder hooks. Connect writes them in that order and gathers the
 * changed paths and warnings in one result. Disconnect first asks whether the hooks can be
 * removed, then takes out the MCP entry while holding a snapshot of that file, so that a failure
 * on the hooks can be answered by putting the entry back. The rules block and the `.gitignore`
 * entry are handled only after that point.
 */
#include "integrations/agents/cursor_integration.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "integrations/agent_file_edit.hpp"
#include "integrations/agent_file_issues.hpp"
#include "integrations/agent_json_file.hpp"
#include "integrations/agents/cursor_hooks.hpp"
#include "integrations/gitignore_entries.hpp"
#include "integrations/managed_blocks.hpp"
#include "integrations/recorder/node_command.hpp"
#include "integrations/text_lines.hpp"
#include "platform/paths.hpp"
#include "util/json/writer.hpp"
#include "util/time.hpp"

namespace kestrune::integrations::agents {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kCursorDisplay = "Cursor";
// Printed in the block's opening marker line. The search for an existing block tests only the
// marker's start, so raising this number still lets it find older blocks.
constexpr int kRulesBlockVersion = 1;
constexpr int kStampVersion = 1;

constexpr std::string_view kDetectionNote =
    "Kestrune installs Cursor hooks (.cursor/hooks.json) that record edits and turn ends. Cursor has no "
    "context-injection hook, so a rules file steers the agent toward Kestrune MCP tools \u2014 that part is "
    "best-effort, lower fidelity than Claude or Codex.";

std::string tool_line(std::string_view label, std::string_view tool, std::string_view purpose) {
    return fmt::format("- **{}** \u2014 call the `{}` MCP tool ({}).", label, tool, purpose);
}

// The rules line for one recorder event; none for pre_tool_use, which the agent cannot act on.
std::optional<std::string> rules_line(std::string_view event) {
    if (event == "session_start") {
        return tool_line("At the start of a new agent session", "kestrune_get_project_context",
                         "loads project context and the active ticket");
    }
    if (event == "user_prompt_submit") {
        return tool_line("Each time the user submits a new message", "kestrune_declare_intent",
                         "captures the user's stated goal for this turn");
    }
    if (event == "pre_shell_execution") {
        return tool_line("Before running a shell command", "kestrune_check_constraint",
                         "validates the shell command against project constraints");
    }
    if (event == "pre_compact") {
        return tool_line("Before compacting / summarizing context", "kestrune_get_active_ticket",
                         "snapshots active-ticket state before context compaction");
    }
    // This event and `stop` name no tool to call because the recorder table in cursor_hooks.cpp
    // covers both. If a row is dropped there, the matching sentence here becomes untrue.
    if (event == "post_tool_use") {
        return std::string(
            "- **After a tool call completes** \u2014 nothing to call: the Kestrune recorder in `.cursor/hooks.json` "
            "captures edits automatically. Use `kestrune_log_decision` only to record a genuine design decision.");
    }
    if (event == "stop") {
        return std::string(
            "- **When wrapping up a turn** \u2014 nothing to call: the Kestrune recorder in `.cursor/hooks.json` "
            "captures the end of the turn automatically. `kestrune_run_drift_check` is only for an explicit drift "
            "review.");
    }
    if (event == "pre_tool_use") return std::nullopt;
    // An event name not handled above still gets a line, so a newly added event shows up in the
    // rules with generic wording. `pre_tool_use` has to be tested before this point to stay out.
    return fmt::format("- **At the `{}` agent event** \u2014 consult the Kestrune app for which MCP tool to call.", event);
}

std::string mcp_url(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}/mcp", port); }

// An Io failure carries the system's error in `io`, which is shown directly; the other kinds
// describe themselves.
std::string read_failure_text(const AgentFileError& error) {
    return error.kind == AgentFileError::Kind::Io ? error.io.display() : error.display();
}

// Looks at the entry itself without following links, so a dangling symlink counts as present. A
// lookup that fails gives an unknown status, which counts as absent.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// The value with the old install stamp put back when that is all that differs: the write would
// otherwise only move the time.
bool only_stamp_differs(const json& before, json after) {
    const json* old_stamp = nullptr;
    // Each level is tested before it is indexed, because `[]` on a const json with an absent key
    // is undefined behaviour.
    if (before.is_object() && before.contains("mcpServers") && before["mcpServers"].is_object()) {
        const json& servers = before["mcpServers"];
        auto marker = servers.find("_kestrune_managed");
        if (marker != servers.end() && marker->is_object() && marker->contains("installed_at")) {
            old_stamp = &(*marker)["installed_at"];
        }
    }
    // With no earlier stamp, as on a first connect, the answer is false and the file gets written.
    if (!old_stamp) return false;
    // `after` is a by-value copy, so the caller's value keeps its new time. The caller must
    // already have set the stamp object, or this line would create one.
    after["mcpServers"]["_kestrune_managed"]["installed_at"] = *old_stamp;
    // With the same port, token and project id, only the time moved and the two are equal. If the
    // port went from 7000 to 7001, the url differs and the answer is false.
    return after == before;
}

// The two flags are separate because `.gitignore` can need its entry even when the MCP file
// already holds the right content.
struct McpWrite {
    bool written = false;
    bool gitignore_updated = false;
};

IntegrationResult<McpWrite> write_cursor_mcp_json(const ConnectContext& context, std::vector<std::string>& warnings) {
    const fs::path path = context.root / kCursorMcpJson;
    if (auto inside = ensure_inside_root(context.root, path); !inside) {
        return std::unexpected(IntegrationError::UnsafePath{inside.error()});
    }
    // The entry holds a bearer token, so it goes through the token-file road, which also reports
    // on `.gitignore`. The callback writes nothing itself: it returns the content it read together
    // with the new text.
    auto connected = connect_token_file(context.root, kCursorMcpJson, kCursorDisplay,
                                        [&]() -> IntegrationResult<AgentFileEdit> {
        AgentJsonForm form;
        auto read = read_agent_json(context.root, path, form, warnings);
        if (!read) return std::unexpected(read.error());
        // Copied, not moved, because `*read` is compared with the edited value further down.
        json value = *read;
        if (!value.is_object()) {
            return std::unexpected(IntegrationError::Serialize{".cursor/mcp.json root must be an object"});
        }
        // An absent or null `mcpServers` becomes an empty object; any other type is refused, so a
        // developer's value is not overwritten.
        json& servers = value["mcpServers"];
        if (servers.is_null()) servers = json::object();
        if (!servers.is_object()) return std::unexpected(IntegrationError::Serialize{"mcpServers must be an object"});
        // This and the next assignment replace the whole member. Changes made by hand inside
        // `kestrune` are lost on a reconnect, while other servers are untouched.
        servers["_kestrune_managed"] = json{{"version", kStampVersion},
                                            {"project_id", context.project_id},
                                            {"installed_at", util::time::format_rfc3339_seconds(util::time::Clock::now())}};
        // The double braces around the header matter: `{{"Authorization", x}}` becomes an object
        // with one member, whereas `{"Authorization", x}` would become an array of two strings.
        servers["kestrune"] = json{{"url", mcp_url(context.port)},
                                   {"headers", {{"Authorization", fmt::format("Bearer {}", context.mcp_token)}}}};
        // No text means the file is to stay as it is.
        if (only_stamp_differs(*read, value)) return AgentFileEdit{form.read, std::nullopt};
        auto text = render_agent_json(context.root, path, form, value,
                                      util::json::write(value, util::json::Style::Pretty), warnings);
        if (!text) return std::unexpected(text.error());
        return AgentFileEdit{form.read, std::move(*text)};
    });
    if (!connected) return std::unexpected(std::move(connected.error()));
    return McpWrite{connected->written, connected->gitignore_updated};
}

// The file without Kestrune's server; when nothing of the developer's is left and Kestrune once
// moved their unreadable file aside, that file is what goes back. False, with nothing written,
// when Cursor replaced the file since it was read into `form`.
IntegrationResult<bool> write_released_mcp_json(const fs::path& root, const AgentJsonForm& form, const json& value,
                                                std::vector<std::string>& warnings) {
    const fs::path path = root / kCursorMcpJson;
    auto text = released_agent_json(root, path, form, value, value, util::json::write(value, util::json::Style::Pretty),
                                    warnings);
    if (!text) return std::unexpected(std::move(text.error()));
    // With no text to write the work is done, and the true result makes the caller count the file
    // as changed.
    if (!*text) return true;
    return write_token_file_if_unchanged(root, kCursorMcpJson, form.read, **text, TokenContent::Removed);
}

// Puts the block at the end of the rules file, after the user's text without its trailing blanks.
IntegrationResult<void> write_rules_file(const ConnectContext& context) {
    const fs::path path = context.root / kCursorRulesFile;
    auto text = read_file_inside_root(context.root, path);
    if (!text) {
        // Any kind other than Io is about the path and not about reading, so it is reported as an
        // unsafe path.
        if (text.error().kind != AgentFileError::Kind::Io) return std::unexpected(IntegrationError::UnsafePath{text.error()});
        return std::unexpected(IntegrationError::Io{path, text.error().io});
    }
    const std::string current = text->value_or(std::string());
    // The old block is taken out before the new one is appended, so a reconnect leaves a single
    // block, at the end. If "My rules" and blank lines remain, the result is "My rules", one blank
    // line, then the block; a file with nothing else starts with the block.
    std::string rest = remove_md_managed_block(current);
    while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back()))) rest.pop_back();
    std::string updated = rest.empty() ? std::string() : rest + "\n\n";
    updated += cursor_rules_block(context.project_id, context.events);
    // The block ends with its closing marker and adds no newline of its own.
    if (!updated.ends_with('\n')) updated += '\n';
    // The text is put together with `\n` and converted here to the line ending the file had, so a
    // CRLF file does not end up mixed.
    return write_file_when_changed(context.root, path, with_line_ending(updated, line_ending_of(current)));
}

// The marker counts only at the start of a line, after spaces or tabs. A mention of it in the
// middle of a sentence does not make disconnect rewrite the file.
bool holds_managed_block(std::string_view text) {
    std::size_t at = 0;
    while (at <= text.size()) {
        // A last line without a newline ends at the text's size, and the next start lies beyond
        // it, which stops the loop. For "a\nb" the lines end at 1 and 3, and the starts are 0, 2
        // and then 4, past the size of 3.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.starts_with(kMdManagedStart)) return true;
        at = end + 1;
    }
    return false;
}

}  // namespace

std::string cursor_rules_block(std::string_view project_id, const std::vector<std::string>& events) {
    // `kMdManagedStart` is only the beginning of the marker; this line adds the version and
    // project id and closes the comment. The id is inserted unescaped, so callers must check it
    // first, as connect does.
    std::string block = fmt::format("{} v={} project={} -->\n", kMdManagedStart, kRulesBlockVersion, project_id);
    block += "# Kestrune integration rules\n\n";
    block += fmt::format(
        "This file is managed by the Kestrune app for project `{}`. Kestrune records Cursor edits and turn ends "
        "through hooks in `.cursor/hooks.json`, but Cursor has no hook that injects context into the agent; these "
        "rules are how Kestrune delivers that context. Following them is up to the agent \u2014 this is a known "
        "platform limitation.\n\n",
        project_id);
    block += "## When to call Kestrune tools\n\n";
    // Lines follow the order of `events`, and a repeated event repeats its line. For
    // `pre_tool_use` and `stop` only the `stop` line is printed.
    for (const std::string& event : events) {
        if (auto line = rules_line(event)) block += *line + "\n";
    }
    block += "\n";
    block += "Treat these tools as part of your standard workflow. The Kestrune app uses the resulting MCP calls to "
             "track session state, capture user intent, validate actions against project constraints, and coordinate "
             "with the IDE.\n";
    block += kMdManagedEnd;
    return block;
}

std::vector<ManagedFile> CursorIntegration::managed_files(const fs::path& root) const {
    return {{root / kCursorMcpJson, ManagedFileRole::McpConfig},
            {root / kCursorRulesFile, ManagedFileRole::Context},
            {root / kCursorHooksJson, ManagedFileRole::Hooks}};
}

IntegrationResult<AgentInstallResult> CursorIntegration::connect(const ConnectContext& context) const {
    AgentInstallResult result;
    result.agent = AgentKind::Cursor;
    auto mcp = write_cursor_mcp_json(context, result.warnings);
    if (!mcp) return std::unexpected(mcp.error());
    if (mcp->written) result.files_written.push_back(context.root / kCursorMcpJson);
    result.gitignore_updated = mcp->gitignore_updated;

    // The project id goes into the block's marker line and text: one that could break them is left out.
    if (recorder::is_embeddable_id(context.project_id)) {
        if (auto rules = write_rules_file(context); !rules) return std::unexpected(rules.error());
        result.files_written.push_back(context.root / kCursorRulesFile);
    } else {
        result.warnings.push_back(fmt::format(
            "The {} rules in {} were not written because the project id is not safe to embed in them.", kCursorDisplay,
            kCursorRulesFile));
    }

    auto hooks = install_cursor_recorders(context, result.warnings);
    if (!hooks) return std::unexpected(hooks.error());
    // An empty path is a success with nothing installed. That is also the outcome when the project
    // id cannot be embedded, since no recorder command is built then.
    if (*hooks) result.files_written.push_back(**hooks);
    return result;
}

IntegrationResult<AgentUninstallResult> CursorIntegration::disconnect(const ConnectContext& context) const {
    const fs::path& root = context.root;
    // Asked before the first edit, so a refusal leaves the MCP entry and the rules as they were.
    if (auto refusal = check_cursor_hooks_removable(root)) return std::unexpected(std::move(*refusal));

    AgentUninstallResult result;
    result.agent = AgentKind::Cursor;
    const fs::path mcp_path = root / kCursorMcpJson;
    // Must be taken before the edit below, as it is what the MCP file is restored from if the
    // hooks cannot be removed.
    const AgentFileSnapshot snapshot = snapshot_agent_file(root, mcp_path);
    bool mcp_changed = false;
    auto released = edit_while_unchanged(kCursorMcpJson, kCursorDisplay, EditRoad::Disconnect,
                                         [&]() -> IntegrationResult<bool> {
        AgentJsonForm form;
        auto value = read_agent_json_for_disconnect(root, mcp_path, form, result.warnings);
        if (!value || !value->is_object() || !value->contains("mcpServers") || !(*value)["mcpServers"].is_object()) {
            // True ends the edit: there is no entry to take out, and `mcp_changed` stays false.
            return true;
        }
        json& servers = (*value)["mcpServers"];
        // Added with `+` rather than joined with `||` so that both erasures run. Each gives 0 or
        // 1: a file holding only the stamp sums to 1 and is rewritten, and one holding neither
        // sums to 0 and is left alone.
        if (servers.erase("kestrune") + servers.erase("_kestrune_managed") == 0) return true;
        auto written = write_released_mcp_json(root, form, *value, result.warnings);
        // Set only when the write went through; a false result means the file was replaced in the
        // meantime and nothing was written.
        mcp_changed = written && *written;
        return written;
    });
    if (!released) {
        if (auto issue = write_failure_issue(released.error(), kCursorMcpJson, kCursorDisplay)) {
            return std::unexpected(std::move(*issue));
        }
        return std::unexpected(released.error());
    }
    if (mcp_changed) result.files_modified.push_back(mcp_path);

    // Kept apart so that these warnings come after those about the MCP and rules files in the
    // result.
    std::vector<std::string> hook_warnings;
    IntegrationResult<bool> hooks_removed = false;
    // Checked again because the hooks file may have changed while the MCP file was being edited.
    if (auto refusal = check_cursor_hooks_removable(root)) {
        hooks_removed = std::unexpected(std::move(*refusal));
    } else {
        hooks_removed = remove_cursor_recorders(root, hook_warnings);
    }
    if (!hooks_removed) {
        // `mcp_changed` tells the restore whether this disconnect altered the MCP file at all.
        // Returning here also leaves the rules block and the `.gitignore` entry in place.
        return std::unexpected(restore_after_failed_disconnect(snapshot, mcp_changed, kCursorHooksJson, kCursorDisplay,
                                                               std::move(hooks_removed.error())));
    }

    const fs::path rules_path = root / kCursorRulesFile;
    auto rules = read_file_inside_root(root, rules_path);
    if (!rules) {
        // Rules that cannot be read give only a warning, and the disconnect goes on; a failed
        // write of them is an error.
        result.warnings.push_back(fmt::format("could not read {}: {}", rules_path.string(), read_failure_text(rules.error())));
    } else if (*rules && holds_managed_block(**rules)) {
        if (auto written = write_file_atomic(root, rules_path, remove_md_managed_block(**rules)); !written) {
            return std::unexpected(written.error());
        }
        result.files_modified.push_back(rules_path);
    }

    result.warnings.insert(result.warnings.end(), hook_warnings.begin(), hook_warnings.end());
    if (*hooks_removed) result.files_modified.push_back(root / kCursorHooksJson);

    // Comes last because the ignore entry covers a file that holds a token. Every failure above
    // returns before it, so a token that is still in the file, or was put back, stays ignored.
    auto cleaned = remove_gitignore_entry(root, kCursorMcpJson);
    if (!cleaned) {
        result.warnings.push_back(fmt::format(".gitignore cleanup failed: {}", cleaned.error().display()));
    } else {
        // True only when `.gitignore` was rewritten, not when there was no entry to remove.
        result.gitignore_cleaned = *cleaned == GitignoreOutcome::Written;
    }
    return result;
}

AgentDetection CursorIntegration::detect(const fs::path& root) const {
    AgentDetection detection;
    if (entry_exists(root / ".cursor")) detection.detected_paths.push_back(root / ".cursor");
    // Cursor's folder in the user's profile counts too, so a project without its own `.cursor` can
    // still be detected. Without a known profile directory this step is skipped.
    if (const auto profile = platform::profile_dir(); profile && entry_exists(*profile / ".cursor")) {
        detection.detected_paths.push_back(*profile / ".cursor");
    }
    detection.detected = !detection.detected_paths.empty();
    // Set whether or not Cursor was found, so the limits of the integration can be shown either
    // way.
    detection.note = std::string(kDetectionNote);
    return detection;
}

}  // namespace kestrune::integrations::agents
