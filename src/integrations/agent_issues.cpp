/*
 * Turns a failed agent operation into an issue to show, and keeps the latest one per project and
 * agent in a map guarded by a mutex. An integration error is mapped to a kind and a file, gets its
 * own text as message only when recognised, and is then recorded, with a warning if the entry
 * changed. A refused disconnect differs: an entry saying that a disconnect left a file is
 * refreshed or kept, not replaced by an ordinary issue.
 */
#include "integrations/agent_issues.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "integrations/left_file.hpp"
#include "logging/log.hpp"

namespace kestrune::integrations {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "kestrune_lib::integrations::resync_issues";
// Used both as a path tail and as the opening of the Gemini messages recognised below.
constexpr std::string_view kGeminiSettings = ".gemini/settings.json";
constexpr std::string_view kGeminiName = "Gemini CLI";
// The tail of the problem Gemini CLI's connect reports when it left the user's `hooks` alone.
constexpr std::string_view kHooksLeftPhrase = ", so Kestrune did not add its recorders and left `hooks` as it is";

struct KindNames {
    std::string_view name;
    std::string_view variant;
};
// Indexed by the numeric value of `AgentIssueKind`, with no bounds check: the rows must stand in
// the enum's order, and a new kind needs its row at the same position.
constexpr std::array<KindNames, 8> kKindNames = {{
    {"permission_denied", "PermissionDenied"},
    {"write_failed", "WriteFailed"},
    {"tracked_by_git", "TrackedByGit"},
    {"git_unreadable", "GitUnreadable"},
    {"disconnect_refused", "DisconnectRefused"},
    {"left_by_disconnect", "LeftByDisconnect"},
    {"folder_gone", "FolderGone"},
    {"token_not_ignored", "TokenNotIgnored"},
}};

// The path below the root with "/" separators; none outside it.
std::optional<std::string> relative_to_root(const fs::path& root, const fs::path& path) {
    // Compares whole components without touching the disk: below `/p`, `/p/.codex/config.toml`
    // gives `.codex/config.toml`, while `/p2/a` gives none. The root itself gives an empty string,
    // not none.
    auto at = path.begin();
    for (const auto& part : root) {
        // A root written with a trailing slash ends in an empty component, which would not match
        // the next folder of the path.
        if (part.empty()) continue;
        if (at == path.end() || *at != part) return std::nullopt;
        ++at;
    }
    fs::path rest;
    for (; at != path.end(); ++at) rest /= *at;
    std::string text = rest.generic_string();
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// The problem Gemini CLI's connect reports when the user's `hooks` could not take its recorders:
// shown as it is, but only when it is exactly that sentence.
bool is_gemini_hooks_left_problem(const IntegrationError& error) {
    // The sentence embeds a free-form reason. It is cut out from between the fixed head and the
    // fixed phrase, the whole sentence is rebuilt around it, and the two must be equal. If the
    // wording on the connect side changes and this one does not, the match fails and the issue is
    // recorded without a message.
    const auto* io = error.get<IntegrationError::Io>();
    if (!io || io->source.kind != IoKind::Other || !path_ends_with(io->path, kGeminiSettings)) return false;
    const std::string text = io->source.display();
    const std::string head = fmt::format("{}: ", kGeminiSettings);
    if (text.size() < head.size() || !text.starts_with(head)) return false;
    const std::size_t phrase = text.find(kHooksLeftPhrase, head.size());
    if (phrase == std::string::npos) return false;
    const std::string_view reason = std::string_view(text).substr(head.size(), phrase - head.size());
    return text == fmt::format("{}: {}{}. {} is connected, but its prompts, edits and commands are not recorded. Fix "
                               "`hooks`, then connect {} again.",
                               kGeminiSettings, reason, kHooksLeftPhrase, kGeminiName, kGeminiName);
}

// The errors whose own text is what the user must read in the Agents tab.
bool error_text_is_message(AgentKind agent, const IntegrationError& error) {
    // The first two errors speak for themselves whichever agent raised them; an untouched file
    // does so only for the three agents named. Errors not accepted here leave the issue with a
    // kind and, where known, a file.
    if (error.get<IntegrationError::NotRepositoryRoot>() || error.get<IntegrationError::NotDisconnected>()) return true;
    if (error.get<IntegrationError::LeftUntouched>() &&
        (agent == AgentKind::Antigravity || agent == AgentKind::Copilot || agent == AgentKind::Codex)) {
        return true;
    }
    return agent == AgentKind::Gemini && (is_gemini_settings_issue(error) || is_gemini_hooks_left_problem(error));
}

// A refusal's reason without the system's error number, which reads badly inside a sentence.
std::string without_os_error(std::string reason) {
    // `cannot be read. (os error 13), try later` becomes `cannot be read, try later`: dots before
    // the number go too, so that they do not break the sentence. Without the marker or its closing
    // bracket the text comes back unchanged.
    const std::size_t at = reason.find(" (os error ");
    if (at == std::string::npos) return reason;
    const std::size_t close = reason.find(')', at);
    if (close == std::string::npos) return reason;
    std::string before = reason.substr(0, at);
    while (!before.empty() && before.back() == '.') before.pop_back();
    return before + reason.substr(close + 1);
}

}  // namespace

// Walks both paths backwards by whole components: `/p/.gemini/settings.json` ends with
// `.gemini/settings.json`, but `/p/x.gemini/settings.json` does not. A path shorter than the tail
// runs out first and gives false.
bool path_ends_with(const fs::path& path, std::string_view tail) {
    const fs::path suffix(tail);
    auto p = path.end();
    for (auto s = suffix.end(); s != suffix.begin();) {
        if (p == path.begin() || *--p != *--s) return false;
    }
    return true;
}

// Two shapes count: a serialize error recognised by how its text opens and closes, and an I/O
// error of kind `InvalidData` at the settings path. Kind `Other` is left to the hooks check.
bool is_gemini_settings_issue(const IntegrationError& error) {
    if (const auto* serialize = error.get<IntegrationError::Serialize>()) {
        return serialize->text.starts_with(kGeminiSettings) && serialize->text.ends_with("connect Gemini CLI again.");
    }
    if (const auto* io = error.get<IntegrationError::Io>()) {
        return io->source.kind == IoKind::InvalidData && path_ends_with(io->path, kGeminiSettings);
    }
    return false;
}

std::string_view agent_issue_kind_name(AgentIssueKind kind) { return kKindNames[static_cast<std::size_t>(kind)].name; }
std::string_view agent_issue_kind_variant(AgentIssueKind kind) {
    return kKindNames[static_cast<std::size_t>(kind)].variant;
}

// Sets agent, kind and file; the message is left to the caller. A path outside the root leaves the
// file empty, whereas errors that carry a `file` pass it on as it stands.
AgentConfigIssue issue_from_integration_error(AgentKind agent, const fs::path& root, const IntegrationError& error) {
    AgentConfigIssue issue;
    issue.agent = agent;
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, IntegrationError::PermissionDenied>) {
                issue.kind = AgentIssueKind::PermissionDenied;
                issue.file = relative_to_root(root, e.path);
            } else if constexpr (std::is_same_v<E, IntegrationError::Io>) {
                // A permission refusal arriving as a plain I/O error gets the same kind as the
                // dedicated error.
                issue.kind = e.source.kind == IoKind::PermissionDenied ? AgentIssueKind::PermissionDenied
                                                                       : AgentIssueKind::WriteFailed;
                issue.file = relative_to_root(root, e.path);
            } else if constexpr (std::is_same_v<E, IntegrationError::TokenFileTracked> ||
                                 std::is_same_v<E, IntegrationError::TrackedTokenPresent>) {
                issue.kind = AgentIssueKind::TrackedByGit;
                issue.file = e.file;
            } else if constexpr (std::is_same_v<E, IntegrationError::NotRepositoryRoot> ||
                                 std::is_same_v<E, IntegrationError::LeftUntouched>) {
                issue.kind = AgentIssueKind::WriteFailed;
                issue.file = e.file;
            } else if constexpr (std::is_same_v<E, IntegrationError::NotDisconnected>) {
                issue.kind = AgentIssueKind::DisconnectRefused;
                issue.file = e.file;
            } else if constexpr (std::is_same_v<E, IntegrationError::GitUnreadable>) {
                issue.kind = AgentIssueKind::GitUnreadable;
            } else {
                issue.kind = AgentIssueKind::WriteFailed;
            }
        },
        error.value());
    return issue;
}

void AgentIssueRegistry::record(const std::string& project_id, AgentConfigIssue issue, std::string_view error_for_log) {
    bool changed = true;
    // Copied before `issue` may be moved into the map, since the warning is written after the lock
    // is released.
    const AgentConfigIssue logged = issue;
    {
        std::lock_guard lock(mutex_);
        auto [at, inserted] = issues_.try_emplace(Key{project_id, issue.agent}, issue);
        if (!inserted) {
            // A repeat equal to the stored issue is not logged again until the entry changes or is
            // cleared. `error_for_log` takes no part in the comparison.
            changed = !(at->second == issue);
            at->second = std::move(issue);
        }
    }
    if (!changed) return;
    logging::warn(kTarget, "agent config write failed; shown in the Agents tab",
                  {{"project_id", project_id},
                   {"agent", agent_variant_name(logged.agent)},
                   {"kind", agent_issue_kind_variant(logged.kind)},
                   {"file", logged.file.value_or("-")},
                   {"error", error_for_log}});
}

std::optional<AgentConfigIssue> AgentIssueRegistry::get(const std::string& project_id, AgentKind agent) const {
    std::lock_guard lock(mutex_);
    auto at = issues_.find(Key{project_id, agent});
    if (at == issues_.end()) return std::nullopt;
    return at->second;
}

void AgentIssueRegistry::clear(const std::string& project_id, AgentKind agent) {
    std::lock_guard lock(mutex_);
    issues_.erase(Key{project_id, agent});
}

void AgentIssueRegistry::record_left_by_disconnect(const std::string& project_id, AgentKind agent, std::string file,
                                                   std::string message) {
    // `message` is moved into the issue in the same call, so the log text needs a string of its
    // own.
    const std::string for_log = message;
    record(project_id, AgentConfigIssue{std::move(file), AgentIssueKind::LeftByDisconnect, agent, std::move(message)},
           for_log);
}

void AgentIssueRegistry::record_integration_issue(const std::string& project_id, const fs::path& root, AgentKind agent,
                                                  const IntegrationError& error) {
    AgentConfigIssue issue = issue_from_integration_error(agent, root, error);
    const std::string text = error.display();
    if (error_text_is_message(agent, error)) issue.message = text;
    record(project_id, std::move(issue), text);
}

std::string AgentIssueRegistry::handle_disconnect_refusal(const std::string& project_id, const fs::path& root,
                                                          AgentKind agent, const IntegrationError& error) {
    const auto existing = get(project_id, agent);
    // With no entry, or one of another kind, the refusal is recorded under its own kind. Doing
    // that to a `LeftByDisconnect` entry would lose the fact that a file was left.
    if (!existing || existing->kind != AgentIssueKind::LeftByDisconnect) {
        record_integration_issue(project_id, root, agent, error);
        return error.display();
    }
    // The entry says a disconnect left a file, so this refusal was the user's Retry.
    logging::warn(kTarget, "the retry of a file a disconnect left was refused; the row keeps left_by_disconnect",
                  {{"project_id", project_id}, {"agent", agent_variant_name(agent)}, {"error", error.display()}});
    // A fresh look at the file goes first; when it reports something left, the refusal's own text
    // is not used for the row.
    if (auto left = check_left_file(agent, root)) {
        record_left_by_disconnect(project_id, agent, left->file, left->message);
        return left->message;
    }
    const auto* refusal = error.get<IntegrationError::NotDisconnected>();
    const auto target = left_file_target(agent, root);
    if (refusal && target) {
        // The problem becomes a predicate after `it `: `cannot be read (os error 13)` gives `it
        // cannot be read`. An empty reason or remedy would leave a broken sentence, so the old
        // message is kept then.
        const std::string reason = without_os_error(refusal->problem);
        if (!reason.empty() && !refusal->remedy.empty()) {
            if (refusal->file == target->file) {
                std::string message = left_file_message(*target, "it " + reason, refusal->remedy);
                record_left_by_disconnect(project_id, agent, std::string(target->file), message);
                return message;
            }
            // The refusal may concern the agent's second file; the row then names that one. A
            // refusal about yet another file falls through.
            if (target->second_file && refusal->file == *target->second_file) {
                std::string message = left_second_file_message(*target, "it " + reason, refusal->remedy);
                record_left_by_disconnect(project_id, agent, std::string(*target->second_file), message);
                return message;
            }
        }
    }
    // Nothing was recorded on this way, so the row stays as it was and the caller gets its earlier
    // message, or an empty string when it had none.
    return existing->message.value_or(std::string());
}

}  // namespace kestrune::integrations
