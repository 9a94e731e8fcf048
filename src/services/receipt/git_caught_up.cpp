#include "services/receipt/git_caught_up.hpp"

#include <algorithm>

#include "core/worker.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/change_events.hpp"
#include "db/queries/tasks.hpp"
#include "logging/log.hpp"
#include "services/receipt/run.hpp"
#include "services/vcs/poll_on_request.hpp"

namespace kestrune::services::receipt {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::receipt::git_caught_up";
// How often the stored commits are looked for while the change consumer stores them.
constexpr std::chrono::milliseconds kStoredCheckInterval{50};

enum class Stored { All, NotYet, Unknown };

Stored all_stored(const ReceiptBuildContext& context, const std::string& project_id,
                  const std::vector<std::string>& commits) {
    auto locked = db::db_lock_guard(*context.db, "receipt::git_caught_up");
    if (locked.poisoned) return Stored::Unknown;
    for (const auto& commit : commits) {
        auto recorded = db::queries::commit_recorded(*locked.guard, project_id, commit);
        if (!recorded) return Stored::Unknown;
        if (!*recorded) return Stored::NotYet;
    }
    return Stored::All;
}

std::optional<std::string> job_project(const ReceiptBuildContext& context, const ReceiptJob& job) {
    if (job.project_id) return job.project_id;
    auto locked = db::db_lock_guard(*context.db, "receipt::git_caught_up::project");
    if (locked.poisoned) return std::nullopt;
    auto project = db::queries::task_project_id(*locked.guard, job.task_id);
    if (!project) return std::nullopt;
    return std::move(*project);
}

}  // namespace

bool catch_up_with_git(const std::stop_token& stop, const ReceiptBuildContext& context, const ReceiptJob& job) {
    if (job.trigger != ReceiptTrigger::Review && job.trigger != ReceiptTrigger::Done) return true;
    const auto project = job_project(context, job);
    if (!project) return true;
    const auto sent = vcs::poll_git_now(*project, kGitPollAnswerWait);
    if (!sent || sent->empty()) return true;
    const auto deadline = std::chrono::steady_clock::now() + kPolledCommitsStoredWait;
    for (;;) {
        const auto stored = all_stored(context, *project, *sent);
        if (stored != Stored::NotYet) return true;
        if (std::chrono::steady_clock::now() >= deadline) {
            logging::debug(kTarget, "polled commits not stored in time; receipt built without them",
                           {{"task_id", job.task_id}, {"commits", sent->size()}});
            return true;
        }
        if (!core::sleep_unless_stopped(stop, kStoredCheckInterval)) return false;
    }
}

}  // namespace kestrune::services::receipt
