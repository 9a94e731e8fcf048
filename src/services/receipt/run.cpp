/*
 * Builds and stores the receipt of a task, and keeps a process-wide set of claimed keys.
 * `build_with_claims` gathers the inputs under the main lock, computes without it, then locks
 * again and rebuilds if the claims in the database have changed since, up to a fixed number of
 * attempts. The notification and the follow-ups run after the locks are released.
 * `linked_worktrees` and the pruning functions prepare the input, while `queue_receipt_build`
 * hands a build to the job queue instead of running it.
 */
#include "services/receipt/run.hpp"

#include <set>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/phases.hpp"
#include "db/queries/project_roots.hpp"
#include "db/queries/receipt_owed.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/task_reports.hpp"
#include "db/queries/tasks.hpp"
#include "logging/log.hpp"
#include "services/change_review/nested_worktrees.hpp"
#include "services/judgement/alert_notices.hpp"
#include "services/monitor/project_root.hpp"
#include "services/receipt/compute.hpp"
#include "services/receipt/input.hpp"
#include "services/receipt/persist.hpp"
#include "services/receipt/run_followups.hpp"
#include "services/receipt/worker.hpp"

namespace kestrune::services::receipt {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::receipt::run";
constexpr int kMaxAttempts = 3;

// The project's folder from the registry database, when the main database knows none.
Result<std::optional<std::string>> registry_path(const ReceiptBuildContext& context, const std::string& project_id) {
    if (!context.registry) return std::optional<std::string>{};
    auto registry = context.registry->lock();
    if (!registry) return fail(AppError::other(std::string(core::kPoisonedLockText)));
    // The lock guards a pointer; a null one counts as no known folder, not as a failure.
    if (!**registry) return std::optional<std::string>{};
    return db::queries::registry_project_path(***registry, project_id);
}

// One gathered and computed attempt, with the claims the gathering read and the owed-build mark
// it answers (a later move's mark is left for the build that move queued).
struct Attempt {
    ReceiptInputs inputs;
    ComputedReceipt computed;
    std::optional<std::string> claims_snapshot;
    std::optional<std::int64_t> owed_mark;
};

Result<Attempt> gather_and_compute(const ReceiptBuildContext& context, const std::optional<std::string>& project_id,
                                   const std::string& task_id, const std::vector<std::string>& worktrees,
                                   const std::optional<std::string>& claims) {
    Attempt attempt;
    {
        auto locked = db::lock_db(*context.db, "run::build_with_claims");
        if (!locked) return fail(locked.error());
        auto gathered = gather_receipt_inputs(**locked, task_id, worktrees);
        if (!gathered) return fail(gathered.error());
        attempt.inputs = std::move(*gathered);
        // Read under the same lock as the inputs, so the mark cannot be newer than what the build
        // saw.
        auto owed = db::queries::receipt_owed_mark(**locked, task_id);
        if (!owed) return fail(owed.error());
        attempt.owed_mark = *owed;
    }
    // Saved before the override: the later check compares database with database, and claims given
    // by the caller would look like a change.
    attempt.claims_snapshot = attempt.inputs.claims_json;
    if (claims) attempt.inputs.claims_json = claims;
    if (project_id && *project_id != attempt.inputs.project_id) {
        return fail(AppError::other(fmt::format("task {} does not belong to project {}", task_id, *project_id)));
    }
    if (attempt.inputs.repo_path.empty()) {
        auto found = registry_path(context, attempt.inputs.project_id);
        if (!found) return fail(found.error());
        if (*found) attempt.inputs.repo_path = std::move(**found);
    }
    // With an empty root the paths would be looked up relative to the process's working directory.
    if (!attempt.inputs.repo_path.empty()) prune_directory_paths(attempt.inputs, attempt.inputs.repo_path);
    attempt.computed = compute_receipt(attempt.inputs, DeterministicJudge{});
    return attempt;
}

struct Stored {
    PersistOutcome outcome;
    std::optional<BypassNotice> notice;
};

// Under the main lock the caller holds: the version history's lock, the persistence and the bypass
// notice. Both locks are released when this returns.
Result<Stored> store(const ReceiptBuildContext& context, db::Connection& main, const Attempt& attempt,
                     ReceiptTrigger trigger, const std::optional<std::string>& late_evidence) {
    using VersionGuard = ReceiptBuildContext::GuardedConnection::Guard;
    // Taken while the main lock is held, so code that needs both has to lock in this order or risk
    // a deadlock.
    auto version = context.version_db ? context.version_db->lock() : std::optional<VersionGuard>{};
    if (context.version_db && !version) {
        return fail(AppError::other(fmt::format("db lock poisoned: {}", core::kPoisonedLockText)));
    }
    db::Connection* version_db = version ? (**version).get() : nullptr;
    const ReceiptWriteContext write{main, version_db, context.data_dir, context.events.get()};
    auto persisted = persist_receipt(write, attempt.inputs, attempt.computed, trigger, late_evidence);
    if (!persisted) return fail(persisted.error());
    Stored stored{std::move(*persisted), std::nullopt};
    stored.notice = notify_bypass_alert(main, stored.outcome.receipt);
    return stored;
}

}  // namespace

// Claims that change during attempts 1 and 2 cause two rebuilds, and attempt 3 is stored even if
// they changed again. So the loop ends either with an error return or with `stored` set, which the
// code after it relies on.
Result<ReceiptBuildOutcome> build_with_claims(const ReceiptBuildContext& context, std::optional<std::string> project_id,
                                              const std::string& task_id, ReceiptTrigger trigger,
                                              std::optional<std::string> claims,
                                              std::optional<std::string> late_evidence) {
    // Looked up once, ahead of the loop, because `linked_worktrees` takes the main lock itself.
    const auto worktrees = linked_worktrees(context, task_id);
    std::optional<Stored> stored;
    for (int attempt_no = 1; attempt_no <= kMaxAttempts && !stored; ++attempt_no) {
        // Claims given by the caller count for the first attempt only; a rebuild takes the newer
        // ones from the database.
        auto attempt = gather_and_compute(context, project_id, task_id, worktrees,
                                          attempt_no == 1 ? claims : std::nullopt);
        if (!attempt) return fail(attempt.error());
        auto locked = db::lock_db(*context.db, "run::build_with_claims");
        if (!locked) return fail(locked.error());
        // Compared and stored under one lock, so no other holder of it can change the claims in
        // between.
        auto current = db::queries::current_claims_json_for_task(**locked, task_id);
        if (!current) return fail(current.error());
        if (*current != attempt->claims_snapshot) {
            if (attempt_no < kMaxAttempts) {
                logging::debug(kTarget, "receipt claims changed during the build; rebuilding",
                               {{"task_id", task_id}, {"attempt", attempt_no}});
                continue;
            }
            logging::warn(kTarget, "receipt claims changed again on the last attempt; persisting this build",
                          {{"task_id", task_id}});
        }
        auto done = store(context, **locked, *attempt, trigger, late_evidence);
        if (!done) return fail(done.error());
        // Claims waiting for a receipt stop waiting once one is stored with them.
        if (const auto& used = done->outcome.receipt.claims_json) {
            // From here on a failure is logged and not returned, since the receipt is already
            // persisted.
            if (auto settled = db::queries::settle_pending_claims(**locked, task_id, *used); !settled) {
                logging::warn(kTarget, "agent claims used by a receipt still wait",
                              {{"task_id", task_id}, {"error", settled.error().to_string()}});
            }
        }
        // The build a move to review or done queued is done once a receipt is stored after it.
        if (attempt->owed_mark) {
            if (auto cleared = db::queries::clear_receipt_owed(**locked, task_id, attempt->owed_mark); !cleared) {
                logging::warn(kTarget, "owed receipt build still marked; the next start builds it again",
                              {{"task_id", task_id}, {"error", cleared.error().to_string()}});
            }
        }
        stored = std::move(*done);
    }
    // `locked` ended with the loop body, so the notification goes out without the main lock.
    if (stored->notice) judgement::post_alert_notification(stored->notice->title, stored->notice->body);
    auto& outcome = stored->outcome;
    if (outcome.new_version) on_new_version(context, outcome.receipt);
    return ReceiptBuildOutcome{std::move(outcome.receipt), outcome.filed, outcome.new_version};
}

// Goes from task to phase to project to root folder. A failed step gives an empty list, so the
// build goes on without worktree paths instead of failing.
std::vector<std::string> linked_worktrees(const ReceiptBuildContext& context, const std::string& task_id) {
    std::string project_id;
    {
        auto locked = db::db_lock_guard(*context.db, "run::linked_worktrees");
        if (locked.poisoned) return {};
        auto task = db::queries::get_task_row(*locked.guard, task_id);
        if (!task) return {};
        auto phase = db::queries::get_phase_row(*locked.guard, task->phase_id);
        if (!phase) return {};
        project_id = std::move(phase->project_id);
    }
    auto root = monitor::resolve_project_root(*context.db, context.registry, project_id);
    if (!root || !*root) return {};
    return change_review::nested_worktree_paths(**root);
}

// Missing paths are kept: a deleted file has the type not_found, so it stays a touched path. A
// lookup error also keeps the path.
void retain_non_directories(std::vector<std::string>& paths, const std::filesystem::path& root) {
    std::erase_if(paths, [&root](const std::string& path) {
        std::error_code ec;
        // symlink_status: a link to a folder is a link, not a directory.
        return std::filesystem::symlink_status(root / path, ec).type() == std::filesystem::file_type::directory;
    });
}

// The touched list is cut first, as the others are filtered against what remains of it. With src
// and src/a.cpp touched and src a folder, a provenance entry holding only src is removed, and one
// holding both keeps src/a.cpp.
void prune_directory_paths(ReceiptInputs& inputs, const std::filesystem::path& root) {
    retain_non_directories(inputs.touched_paths, root);
    const std::unordered_set<std::string> touched(inputs.touched_paths.begin(), inputs.touched_paths.end());
    auto untouched = [&touched](const std::string& path) { return !touched.contains(path); };
    for (auto& provenance : inputs.provenance_paths) std::erase_if(provenance.paths, untouched);
    std::erase_if(inputs.provenance_paths, [](const ProvenancePaths& provenance) { return provenance.paths.empty(); });
    std::erase_if(inputs.foreign_agent_paths,
                  [&untouched](const ForeignAgentPath& entry) { return untouched(entry.path); });
}

// Works on the caller's connection and takes no lock here; the job gets its own copies of the ids.
bool queue_receipt_build(db::Connection& connection, std::string_view project_id, std::string_view task_id,
                         ReceiptTrigger trigger) {
    return enqueue_receipt_job(connection, ReceiptJob{std::string(project_id), std::string(task_id), trigger});
}

namespace {

// Allocated once and never destroyed, so a guard that ends during process exit still finds the
// set.
core::PoisonMutex<std::set<std::string, std::less<>>>& in_flight() {
    static auto* keys = new core::PoisonMutex<std::set<std::string, std::less<>>>();
    return *keys;
}

}  // namespace

// Poison is ignored because a key left behind would block its later claims until the process ends.
InFlightGuard::~InFlightGuard() {
    if (held_) in_flight().lock_ignoring_poison()->erase(key_);
}

// Testing and claiming are one insert under the lock, so of two callers with the same key one gets
// the guard and the other none, until that guard gives the key back. The set takes a copy, as the
// key then moves into the guard.
std::optional<InFlightGuard> claim_in_flight(std::string key) {
    if (!in_flight().lock_ignoring_poison()->insert(key).second) return std::nullopt;
    return InFlightGuard(std::move(key));
}

}  // namespace kestrune::services::receipt
