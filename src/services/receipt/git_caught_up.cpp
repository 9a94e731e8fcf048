/*
 * Asks for a git poll of the job's project, then holds the receipt build until the commits of that
 * poll are handled or a deadline passes. False comes only from a requested stop; another trigger,
 * an unknown project, an unanswered poll and a missed deadline all return true, so the build goes
 * on.
 */
#include "services/receipt/git_caught_up.hpp"

#include <cstddef>

#include "db/lock_guard.hpp"
#include "db/queries/tasks.hpp"
#include "logging/log.hpp"
#include "services/receipt/run.hpp"
#include "services/vcs/poll_on_request.hpp"

namespace kestrune::services::receipt {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::receipt::git_caught_up";

std::optional<std::string> job_project(const ReceiptBuildContext& context, const ReceiptJob& job) {
    if (job.project_id) return job.project_id;
    // The guard lives only in this function, so this lock is not held through the poll and the
    // wait that follow.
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
    const auto answer = vcs::poll_git_now(*project, kGitPollAnswerWait);
    if (!answer) return true;
    const auto unstored = [&] {
        std::size_t commits = 0;
        for (const auto& sent : *answer) commits += sent.handled->is_done() ? 0 : sent.commits.size();
        return commits;
    };
    if (const auto waiting = unstored(); waiting > 0) {
        logging::info(kTarget, "receipt build waits for the change consumer to store polled commits",
                      {{"task_id", job.task_id}, {"commits", waiting}});
    }
    // One deadline serves all batches: if the first takes 2000 of the 3000 ms, the others share
    // the remaining 1000.
    const auto deadline = std::chrono::steady_clock::now() + kPolledCommitsStoredWait;
    for (const auto& sent : *answer) {
        if (sent.handled->wait_until(deadline, stop)) continue;
        if (stop.stop_requested()) return false;
        logging::debug(kTarget, "polled commits not stored in time; receipt built without them",
                       {{"task_id", job.task_id}, {"commits", unstored()}});
        return true;
    }
    return true;
}

}  // namespace kestrune::services::receipt
