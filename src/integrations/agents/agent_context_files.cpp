/*
 * Keeps the session-start envelopes, the hooks folder and its .gitignore entries in step, and
 * reports context files that could not be updated. The functions return nothing: a failure becomes
 * a line in `notes` and the caller carries on, while changes made are added to `outcome`.
 */
#include "integrations/agents/agent_context_files.hpp"

#include <system_error>

#include <fmt/format.h>

#include "integrations/agent_file_issues.hpp"
#include "integrations/context_problems.hpp"
#include "integrations/gitignore_entries.hpp"
#include "integrations/hook_envelopes.hpp"
#include "logging/log.hpp"

namespace kestrune::integrations::agents {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "kestrune_lib::integrations::agents";

}  // namespace

// The log gets the reason and label as fields; `notes` and record_context_problem get the same
// full sentence, which is moved only on its last use.
void report_context_problem(std::string_view agent, std::string_view label, const fs::path& path,
                            const IntegrationError& error, std::string_view consequence,
                            std::vector<std::string>& notes) {
    const std::string reason = file_problem_text(path, error);
    logging::warn(kLogTarget, fmt::format("{}: a context file could not be brought up to date", agent),
                  {{"file", label}, {"reason", reason}});
    std::string message = fmt::format("{} was left as it is: {}. {}", label, reason, consequence);
    notes.push_back(message);
    record_context_problem(std::move(message), std::string(label));
}

// The order matters: envelope, then the emptied folder, then the ignore entries. `always` runs the
// cleanup even when there was no envelope to remove; a failed removal is noted and the cleanup is
// still tried.
void remove_context_envelope(const fs::path& root, std::string_view agent, bool always, ContextFilesOutcome& outcome,
                             std::vector<std::string>& notes) {
    auto removed = remove_hook_envelope(root, agent, "session_start");
    if (!removed) {
        logging::warn(kLogTarget, fmt::format("{}: the session digest envelope could not be removed", agent),
                      {{"file", fmt::format(".kestrune/hooks/{}-session-start.json", agent)},
                       {"reason", removed.error().display()}});
        notes.push_back(fmt::format("envelope removal failed: {}", removed.error().display()));
    } else if (*removed) {
        outcome.files.push_back(hook_envelope_path(root, agent, "session_start"));
    } else if (!always) {
        return;
    }
    if (auto pruned = remove_empty_hooks_dir(root); !pruned) {
        notes.push_back(fmt::format("prune .kestrune/hooks/ failed: {}", pruned.error().display()));
    }
    std::error_code ec;
    // While the folder remains, for instance because another agent's envelope is in it, its ignore
    // entries must stay. symlink_status does not follow links, so a dangling link also counts as
    // present.
    if (fs::exists(fs::symlink_status(root / ".kestrune" / "hooks", ec))) return;
    auto current = remove_gitignore_entry(root, kHooksDirEntry);
    if (!current) {
        notes.push_back(fmt::format(".gitignore cleanup for hooks dir failed: {}", current.error().display()));
        return;
    }
    auto older = remove_gitignore_entry(root, kOldHooksDirEntry, GitignoreRemoval::Any);
    if (!older) {
        notes.push_back(fmt::format(".gitignore cleanup for hooks dir failed: {}", older.error().display()));
        return;
    }
    if (*current == GitignoreOutcome::Written || *older == GitignoreOutcome::Written) outcome.gitignore_updated = true;
}

void ignore_hooks_dir(const fs::path& root, std::string_view agent, ContextFilesOutcome& outcome,
                      std::vector<std::string>& notes) {
    auto ignored = ensure_hooks_dir_ignored(root);
    if (!ignored) {
        // Unlike the removal failures above, this one is also recorded as a context problem.
        report_context_problem(agent, ".gitignore", root / ".gitignore", ignored.error(), kHooksDirNotIgnored, notes);
        return;
    }
    // Only ever set to true, so a change noted earlier in the same outcome is kept.
    if (*ignored == GitignoreOutcome::Written) outcome.gitignore_updated = true;
}

}  // namespace kestrune::integrations::agents
