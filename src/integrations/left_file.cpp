/*
 * Tells whether an agent's shared MCP file still names Kestrune's server in a form Kestrune will
 * not edit, and puts the reason into words for the user. `check_left_file` picks the target, reads
 * its text, parses it as strict JSON and looks for repeated keys; the first step that fails
 * becomes a `Failure`, which `reason_and_remedy` turns into two parts of the message.
 * `check_uninstalled_agent_files` keeps the issue registry in step: it looks again at an entry a
 * disconnect left, or otherwise reads the file itself and may record a new issue.
 */
#include "integrations/left_file.hpp"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "integrations/agent_file_issues.hpp"
#include "integrations/agent_issues.hpp"
#include "integrations/managed_markers.hpp"
#include "util/text.hpp"

namespace kestrune::integrations {
namespace {

namespace fs = std::filesystem;

// The quotes are part of the search text, so `"kestrune"` is found as a whole JSON string, while
// the hook tag `"_kestrune"` or a server called `"kestrune-dev"` does not match.
constexpr std::string_view kServerNameQuoted = "\"kestrune\"";

// Why the left file could not be edited, in the order of the checks.
struct Strictness { std::optional<std::string> reason; };
// `key` is "mcpServers" or "kestrune" here, because `check_left_file` leaves "hooks" out of the
// count.
struct RepeatedKey { std::string key; };
struct ThroughLink {};
// Holds the system's read error, or the InvalidData error that `text_naming_server` raises itself
// for text that is not UTF-8.
struct Unreadable { OsError error; };
using Failure = std::variant<Strictness, RepeatedKey, ThroughLink, Unreadable>;

std::size_t count_key(const OrderedJson::Object& object, std::string_view key) {
    return static_cast<std::size_t>(
        std::count_if(object.begin(), object.end(), [&](const OrderedJson::Entry& entry) { return entry.key == key; }));
}

// Both callers rule out a second `mcpServers` first, so the last one is also the only one. When it
// is missing or not an object, there is no server key that could repeat.
std::optional<std::string> repeated_server_key(const OrderedJson::Object& root) {
    const OrderedJson* servers = object_get_last(root, "mcpServers");
    if (servers && servers->as_object() && count_key(*servers->as_object(), "kestrune") > 1) return "kestrune";
    return std::nullopt;
}

// The system's short text of the error without its number, for a sentence.
std::string short_error_text(const OsError& error) {
    std::string text = io_error_text(error);
    // "Permission denied (os error 13)" becomes "Permission denied". The closing bracket is
    // checked first so that a number in the middle of a longer text is not taken for the ending.
    // Full stops at the end go too, because the caller puts the text in brackets inside a
    // sentence.
    if (text.ends_with(")")) {
        const std::size_t at = text.rfind(" (os error ");
        if (at != std::string::npos) text.resize(at);
    }
    while (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

// The reason is a clause that follows a colon, and the remedy is a sentence without its full stop,
// because the messages go on with ", then press Retry". A new wording has to keep both shapes.
std::pair<std::string, std::string> reason_and_remedy(const LeftFileTarget& target, const Failure& failure) {
    const std::string strict_remedy = fmt::format(
        "Make it strict JSON (no comments, no trailing commas, no byte order mark), or remove {} from it by hand",
        target.what_to_remove);
    // `decay_t` strips the const reference from the type of `f`; without it no `is_same_v` test
    // would match. The last branch stands for `Unreadable`, so a new alternative of `Failure`
    // needs a branch of its own before it.
    return std::visit(
        [&](const auto& f) -> std::pair<std::string, std::string> {
            using F = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<F, Strictness>) {
                const std::string what =
                    f.reason ? fmt::format("it is not strict JSON (it has {})", *f.reason) : "it is not valid JSON";
                return {fmt::format("{}, and Kestrune edits strict JSON only", what), strict_remedy};
            } else if constexpr (std::is_same_v<F, RepeatedKey>) {
                // "mcpServers" repeats at the root and needs no place named, while "kestrune"
                // reads as "more than one `kestrune` key under `mcpServers`".
                const std::string_view where = f.key == "kestrune" ? " under `mcpServers`" : "";
                return {fmt::format("it has more than one `{}` key{}, and Kestrune does not edit a file that repeats "
                                    "that key",
                                    f.key, where),
                        fmt::format("Leave one `{}`{}, or remove {} from the file by hand", f.key, where,
                                    target.what_to_remove)};
            } else if constexpr (std::is_same_v<F, ThroughLink>) {
                return {"it is reached through a link or lies outside the project, so Kestrune did not read it",
                        "Replace the link with a file or folder of the project, or remove it"};
            } else {
                if (f.error.kind == IoKind::InvalidData) {
                    return {"its text is not UTF-8, so Kestrune could not read it", "Save it as UTF-8 text, or delete it"};
                }
                return {fmt::format("it could not be read ({})", short_error_text(f.error)),
                        "Make it a file Kestrune can read, or delete it"};
            }
        },
        failure);
}

// The text of the target's file when it still names Kestrune's server; none when it is missing
// or names nothing of Kestrune's. A failure to read it is the failure.
std::expected<std::optional<std::string>, Failure> text_naming_server(const fs::path& root, const fs::path& path) {
    auto text = read_file_inside_root(root, path);
    if (!text) {
        // Every refusal that is not an I/O error is told to the user as a link or a path outside
        // the project.
        if (text.error().kind != AgentFileError::Kind::Io) return std::unexpected(ThroughLink{});
        // A missing file holds nothing of Kestrune's, so it counts as an answer and not as a
        // failure.
        if (text.error().io.kind == IoKind::NotFound) return std::optional<std::string>{};
        return std::unexpected(Unreadable{text.error().io});
    }
    if (!*text) return std::optional<std::string>{};
    // Checked before the marker search, so text that is not UTF-8 is a failure whatever it names.
    if (!util::text::is_valid_utf8(**text)) return std::unexpected(Unreadable{OsError::raised(IoKind::InvalidData)});
    // Both marks must be there: a user's own `"kestrune"` entry without the managed header does
    // not count. The search runs on the raw text, so it also works on a file that does not parse.
    if ((*text)->find(kManagedHeader) == std::string::npos || (*text)->find(kServerNameQuoted) == std::string::npos) {
        return std::optional<std::string>{};
    }
    return std::move(*text);
}

}  // namespace

// The names are views of string literals, which live as long as the program, so a target can be
// copied and kept. Antigravity's target alone has a second file.
std::optional<LeftFileTarget> left_file_target(AgentKind agent, const fs::path& root) {
    if (agent == AgentKind::Antigravity) {
        return LeftFileTarget{root / ".agents" / "mcp_config.json", "Antigravity", ".agents/mcp_config.json",
                              "the `kestrune` server", ".agents/hooks.json"};
    }
    if (agent == AgentKind::Gemini) {
        return LeftFileTarget{root / ".gemini" / "settings.json", "Gemini CLI", ".gemini/settings.json",
                              "the `kestrune` server and the hook definitions tagged `\"_kestrune\": \"system\"`",
                              std::nullopt};
    }
    return std::nullopt;
}

std::string left_file_message(const LeftFileTarget& target, std::string_view reason, std::string_view remedy) {
    return fmt::format(
        "Kestrune disconnected {} but left {} as it is: {}. The file may still hold the Kestrune address and access "
        "token. {}, then press Retry so Kestrune can check the file again.",
        target.agent_name, target.file, reason, remedy);
}

// Names both files: the second file is the one left as it is, and the target's own file is the one
// that may still hold the token until the Retry. It suits a target with a second file, since the
// name would otherwise be empty.
std::string left_second_file_message(const LeftFileTarget& target, std::string_view reason, std::string_view remedy) {
    return fmt::format(
        "Kestrune disconnected {} but left {} as it is: {}. {}, then press Retry so Kestrune can check the files "
        "again. Until that Retry goes through, {} may still hold the Kestrune address and access token.",
        target.agent_name, target.second_file.value_or(""), reason, remedy, target.file);
}

// The root is checked before the servers: with two `mcpServers` the answer is "mcpServers", even
// if "kestrune" repeats inside one of them. A root that is not an object has no keys and gives
// none.
std::optional<std::string> repeated_mcp_config_key(const OrderedJson& value) {
    const auto* root = value.as_object();
    if (!root) return std::nullopt;
    if (count_key(*root, "mcpServers") > 1) return "mcpServers";
    return repeated_server_key(*root);
}

// The calls in this source pass false for `count_hooks`, because they ask about the server entry;
// a repeated "hooks" key is then no reason to report the file.
std::optional<std::string> repeated_settings_key(const OrderedJson& value, bool count_hooks) {
    const auto* root = value.as_object();
    if (!root) return std::nullopt;
    if (count_key(*root, "mcpServers") > 1) return "mcpServers";
    if (count_hooks && count_key(*root, "hooks") > 1) return "hooks";
    return repeated_server_key(*root);
}

IntegrationError gemini_strict_json_issue(const StrictJsonError& strictness, const fs::path& path) {
    if (strictness.reason == "comments") {
        return IntegrationError::Io{
            path, OsError::raised(IoKind::InvalidData,
                                  "the file has comments and Kestrune edits strict JSON only, so it was left "
                                  "untouched; remove the comments, then connect Gemini CLI again")};
    }
    return not_strict_json_issue(strictness, path, "Gemini CLI");
}

std::optional<LeftFile> check_left_file(AgentKind agent, const fs::path& root) {
    const auto target = left_file_target(agent, root);
    if (!target) return std::nullopt;

    std::optional<Failure> failure;
    auto text = text_naming_server(root, target->path);
    if (!text) {
        failure = text.error();
    } else if (!*text) {
        return std::nullopt;
    } else if (auto strict = strict_json_check(**text); !strict) {
        failure = Strictness{strict.error().reason};
    } else {
        // `strict` was declared in the condition above and is still in scope in this branch, where
        // it holds the parsed value.
        auto key = agent == AgentKind::Antigravity ? repeated_mcp_config_key(strict->value())
                                                   : repeated_settings_key(strict->value(), false);
        // A file Kestrune can edit: a connect or disconnect deals with what is left in it.
        if (!key) return std::nullopt;
        failure = RepeatedKey{*key};
    }
    // Each branch that gets this far has set `failure`, so it can be dereferenced; a new branch
    // must set it or return.
    auto [reason, remedy] = reason_and_remedy(*target, *failure);
    return LeftFile{std::string(target->file), left_file_message(*target, reason, remedy)};
}

void check_uninstalled_agent_files(AgentIssueRegistry& issues, const std::string& project_id, const fs::path& root,
                                   AgentKind agent) {
    // An entry of any other kind falls through to the fresh look below, as if there were none.
    if (const auto existing = issues.get(project_id, agent)) {
        // A refusal stays until a disconnect goes through; a left file is looked at again.
        if (existing->kind == AgentIssueKind::DisconnectRefused) return;
        if (existing->kind == AgentIssueKind::LeftByDisconnect) {
            // Recording again replaces the reason with the present one: a file that had comments
            // may now be strict JSON with a repeated key.
            if (auto left = check_left_file(agent, root)) {
                issues.record_left_by_disconnect(project_id, agent, std::move(left->file), std::move(left->message));
            } else {
                issues.clear(project_id, agent);
            }
            return;
        }
    }
    const auto target = left_file_target(agent, root);
    if (!target) return;
    auto text = read_file_inside_root(root, target->path);
    // A file that cannot be read ends the look without an issue, whereas `check_left_file` turns
    // the same error into a message.
    if (!text || !*text) return;
    if ((*text)->find(kManagedHeader) == std::string::npos || (*text)->find(kServerNameQuoted) == std::string::npos) {
        return;
    }

    std::optional<IntegrationError> problem;
    auto strict = strict_json_check(**text);
    if (!strict) {
        problem = agent == AgentKind::Antigravity ? not_strict_json_issue(strict.error(), target->path, "Antigravity")
                                                  : gemini_strict_json_issue(strict.error(), target->path);
    } else if (agent == AgentKind::Antigravity) {
        if (auto key = repeated_mcp_config_key(strict->value())) {
            problem = IntegrationError::Serialize{fmt::format(
                "{} has more than one `{}` key, so Kestrune left it untouched. Keep one, then connect Antigravity again.",
                target->file, *key)};
        }
    } else if (auto key = repeated_settings_key(strict->value(), false)) {
        problem = IntegrationError::Io{
            target->path, OsError::raised(IoKind::InvalidData,
                                          fmt::format("the file has more than one `{}` key, so Kestrune left it "
                                                      "untouched; keep one, then connect {} again",
                                                      *key, target->agent_name))};
    }
    // Kestrune can edit this file, so nothing is recorded, and an entry of another kind found
    // above stays as it was.
    if (!problem) return;

    // The text is taken once and used both as the issue's message and as the last argument, so the
    // two agree. It replaces the message that `issue_from_integration_error` set; the other fields
    // stay.
    const std::string shown = problem->display();
    AgentConfigIssue issue = issue_from_integration_error(agent, root, *problem);
    issue.message = shown;
    issues.record(project_id, std::move(issue), shown);
}

}  // namespace kestrune::integrations
