/*
 * Builds receipts in the background, one worker thread per database file. A process-wide registry
 * maps the resolved file path to the worker's queue; the enqueue functions find the queue there,
 * and dispatch_loop takes jobs from it, waits out late ones, catches up with git, checks that the
 * ticket still needs the build and runs the builder. The worker holds the build context only
 * weakly between jobs, so it does not keep the context alive and ends once the other owners are
 * gone. Callers learn only whether a job was queued; the result of a build goes to the log.
 */
#include "services/receipt/worker.hpp"

#include <map>
#include <set>
#include <system_error>

#include "core/channel.hpp"
#include "core/poison_mutex.hpp"
#include "core/worker.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/receipt_owed.hpp"
#include "db/queries/tasks.hpp"
#include "logging/log.hpp"
#include "services/receipt/git_caught_up.hpp"
#include "services/receipt/receipt_json.hpp"
#include "services/receipt/run.hpp"
#include "services/receipt/worker_internal.hpp"

namespace kestrune::services::receipt {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::receipt::dispatch";
constexpr const char* kThreadName = "receipt-builder";
// A late rebuild waits this long before its check, so that a burst of late evidence for one ticket
// is built once, after the burst.
constexpr std::chrono::milliseconds kLateRebuildDelay{1500};
// How long one wait for a job lasts before the loop looks at its state again.
constexpr std::chrono::minutes kIdleWait{1};

using QueuedLate = core::PoisonMutex<std::set<std::string>>;

// What an enqueuing thread needs to reach a worker. The weak context shows whether the entry is
// stale, and queued_late is shared with the worker's loop, which removes the ids that
// enqueue_late_rebuild adds.
struct WorkerEntry {
    core::Sender<ReceiptJob> jobs;
    std::weak_ptr<const ReceiptBuildContext> context;
    std::shared_ptr<QueuedLate> queued_late;
};

// Allocated once and not deleted, so threads still running while static objects are destroyed at
// exit can use it.
core::PoisonMutex<std::map<std::filesystem::path, WorkerEntry>>& registry() {
    static auto* entries = new core::PoisonMutex<std::map<std::filesystem::path, WorkerEntry>>();
    return *entries;
}

// The registry key of a database file: absolute, links resolved, lexically normal.
std::optional<std::filesystem::path> canonical_db_path(const std::filesystem::path& path) {
    // canonical needs the file to exist; a missing or unreachable file gives nullopt, and then no
    // worker is started and no job queued.
    std::error_code ec;
    auto canonical = std::filesystem::canonical(path, ec);
    if (ec) return std::nullopt;
    return canonical.lexically_normal();
}

// Such a database has no file path to serve as a registry key. The prefix test also covers forms
// with parameters, such as "file::memory:?cache=shared".
bool is_in_memory(const std::filesystem::path& path) {
    const auto& text = path.native();
    return text.empty() || text == ":memory:" || text.starts_with("file::memory:");
}

void forget_late(QueuedLate& queued, const std::string& task_id) { queued.lock_ignoring_poison()->erase(task_id); }

enum class Due { Yes, No };

// Whether a review, done or late job still has its ticket in review or done.
Due still_due(const ReceiptBuildContext& context, const ReceiptJob& job) {
    // The guard lives only in this function, so the lock is free again before the build starts.
    auto locked = db::db_lock_guard(*context.db, "dispatch::still_due");
    if (locked.poisoned) {
        logging::warn(kTarget, "receipt status re-check: db lock poisoned",
                      {{"task_id", job.task_id}, {"error", core::kPoisonedLockText}});
        return Due::No;
    }
    auto task = db::queries::get_task_row(*locked.guard, job.task_id);
    // On this path the owed mark is left alone, unlike below, where the status is known.
    if (!task) {
        logging::debug(kTarget, "receipt skipped: ticket unreadable",
                       {{"task_id", job.task_id}, {"error", task.error().to_string()}});
        return Due::No;
    }
    if (task->status != "review" && task->status != "done") {
        logging::debug(kTarget, "receipt skipped: ticket left review/done before its build",
                       {{"task_id", job.task_id}, {"status", task->status}});
        // Nothing is owed any more; a later move to review marks the ticket again.
        if (auto cleared = db::queries::clear_receipt_owed(*locked.guard, job.task_id); !cleared) {
            logging::warn(kTarget, "owed receipt build still marked; the next start looks at it again",
                          {{"task_id", job.task_id}, {"error", cleared.error().to_string()}});
        }
        return Due::No;
    }
    return Due::Yes;
}

// Success, a returned error and an exception all end in a log line. Nothing is thrown on to the
// loop, so one failed build does not keep the next job from running.
void build_and_log(const ReceiptBuildContext& context, const ReceiptJob& job, const ReceiptJobBuilder& build) {
    const std::string_view trigger = trigger_text(job.trigger);
    try {
        auto built = build(context, job);
        if (built) {
            logging::info(kTarget, "receipt built",
                          {{"task_id", job.task_id},
                           {"trigger", trigger},
                           {"receipt_id", built->receipt.id},
                           {"filed", built->filed},
                           {"proposal", built->receipt.proposal}});
        } else {
            logging::warn(kTarget, "receipt build failed",
                          {{"task_id", job.task_id}, {"trigger", trigger}, {"error", built.error().to_string()}});
        }
    } catch (...) {
        // Whatever the failure carried may hold ticket text; only the fact is logged.
        logging::error(kTarget, "receipt build panicked", {{"task_id", job.task_id}});
    }
}

// Jobs one at a time, in arrival order, until the queue closes, the worker is stopped or the build
// context has no other owner left.
void dispatch_loop(std::stop_token stop, core::Receiver<ReceiptJob>& jobs,
                   const std::weak_ptr<const ReceiptBuildContext>& weak_context,
                   const std::shared_ptr<QueuedLate>& queued_late, const ReceiptJobBuilder& build) {
    while (!stop.stop_requested()) {
        auto received = jobs.receive_until(std::chrono::steady_clock::now() + kIdleWait, stop);
        if (auto* end = std::get_if<core::ReceiveEnd>(&received)) {
            // A timeout with the context still alive is just an idle minute. Any other end, or a
            // timeout after the context is gone, finishes the worker.
            if (*end == core::ReceiveEnd::Timeout && !weak_context.expired()) continue;
            return;
        }
        ReceiptJob job = std::move(std::get<ReceiptJob>(received));
        // The id is forgotten after the wait and before the build. Requests that come during the
        // 1.5 seconds are covered by this job; one that comes later, even in the middle of the
        // build, queues a new job, so its evidence is not missed. The wait also holds up the jobs
        // behind this one.
        if (job.trigger == ReceiptTrigger::Late) {
            if (!core::sleep_unless_stopped(stop, kLateRebuildDelay)) return;
            forget_late(*queued_late, job.task_id);
        }
        // Held strongly from here to the reset below, so the context cannot vanish during the
        // build.
        auto context = weak_context.lock();
        if (!context) return;
        // False ends the whole worker, not just this job.
        if (!catch_up_with_git(stop, *context, job)) return;
        // A manual job is built whatever the ticket's status. For the others the ticket may have
        // moved on while the job waited in the queue, so the status is read again.
        if (job.trigger == ReceiptTrigger::Manual || still_due(*context, job) == Due::Yes) {
            build_and_log(*context, job, build);
        }
        // Read while this thread still holds its share: a count of 1 means that all other owners
        // have let go. Returning then saves up to a minute of waiting on the queue before the
        // expired context would be noticed.
        const bool last_owner = context.use_count() == 1;
        context.reset();
        if (last_owner) return;
    }
}

}  // namespace

void start_receipt_worker_with(core::WorkerSet& workers, const std::shared_ptr<const ReceiptBuildContext>& context,
                               const std::filesystem::path& db_path, ReceiptJobBuilder build) {
    auto key = canonical_db_path(db_path);
    if (!key) {
        logging::warn(kTarget, "receipt worker not started: database path unresolved", {{"path", db_path.string()}});
        return;
    }
    auto [sender, receiver] = core::make_unbounded_channel<ReceiptJob>();
    auto queued_late = std::make_shared<QueuedLate>();
    std::weak_ptr<const ReceiptBuildContext> weak = context;
    // The thread is started before the registry entry is made, so a failed start leaves no queue
    // that nobody reads. The thread gets only the weak pointer; a strong one would keep the
    // context alive for as long as the loop runs.
    auto started = core::Worker::start(
        workers, kThreadName,
        [receiver = std::make_shared<core::Receiver<ReceiptJob>>(std::move(receiver)), weak, queued_late,
         build = std::move(build)](std::stop_token stop) { dispatch_loop(stop, *receiver, weak, queued_late, build); });
    if (!started) {
        logging::warn(kTarget, "receipt worker thread failed to start", {{"error", started.error().to_string()}});
        return;
    }
    // A worker already registered for this file loses its queue: it finishes what it holds and ends.
    registry().lock_ignoring_poison()->insert_or_assign(*key, WorkerEntry{std::move(sender), weak, queued_late});
}

void start_receipt_worker(core::WorkerSet& workers, const std::shared_ptr<const ReceiptBuildContext>& context,
                          const std::filesystem::path& db_path) {
    // The usual builder: it hands the job's ids, trigger and late evidence to build_with_claims.
    start_receipt_worker_with(workers, context, db_path, [](const ReceiptBuildContext& ctx, const ReceiptJob& job) {
        return build_with_claims(ctx, job.project_id, job.task_id, job.trigger, std::nullopt, job.late_evidence);
    });
}

// True means that the job is in a queue, not that a receipt was or will be built: the worker may
// still skip it. The registry stays locked through the send, so the entry cannot be replaced in
// between.
bool enqueue_receipt_job(db::Connection& connection, ReceiptJob job) {
    if (is_in_memory(connection.path())) {
        logging::debug(kTarget, "receipt not queued: in-memory database", {{"task_id", job.task_id}});
        return false;
    }
    auto key = canonical_db_path(connection.path());
    if (!key) return false;
    auto entries = registry().lock_ignoring_poison();
    // Entries whose context is gone are dropped on each call, for every database, so a finished
    // worker counts as no worker.
    std::erase_if(*entries, [](const auto& entry) { return entry.second.context.expired(); });
    auto found = entries->find(*key);
    if (found == entries->end()) {
        logging::debug(kTarget, "receipt not queued: no worker for this database", {{"task_id", job.task_id}});
        return false;
    }
    // Copied because the job is moved into the send, and the warning needs the id afterwards.
    const std::string task_id = job.task_id;
    if (found->second.jobs.try_send(std::move(job)) != core::TrySend::Sent) {
        logging::warn(kTarget, "receipt not queued: worker stopped", {{"task_id", task_id}});
        return false;
    }
    return true;
}

bool enqueue_manual_receipt(db::Connection& connection, std::string_view project_id, std::string_view task_id) {
    return enqueue_receipt_job(connection,
                               ReceiptJob{std::string(project_id), std::string(task_id), ReceiptTrigger::Manual});
}

// Queues at most one waiting late job per ticket. False also covers the case where one is already
// waiting; that job keeps the evidence text of the first request.
bool enqueue_late_rebuild(db::Connection& connection, std::string_view project_id, std::string_view task_id,
                          std::string_view evidence) {
    if (is_in_memory(connection.path())) return false;
    auto key = canonical_db_path(connection.path());
    if (!key) return false;
    std::shared_ptr<QueuedLate> queued_late;
    {
        // This scope must end before enqueue_receipt_job, which locks the registry again on the
        // same thread. The shared pointer keeps the set alive after the lock is released.
        auto entries = registry().lock_ignoring_poison();
        auto found = entries->find(*key);
        if (found == entries->end()) return false;
        queued_late = found->second.queued_late;
    }
    const std::string task(task_id);
    // Inserting and testing are one step under the lock, so of two threads reporting evidence for
    // the same ticket only one goes on to queue a job.
    if (!queued_late->lock_ignoring_poison()->insert(task).second) return false;
    const bool queued =
        enqueue_receipt_job(connection, ReceiptJob{std::string(project_id), task, ReceiptTrigger::Late, std::string(evidence)});
    // Without this a failed send would leave the id in the set, and later late rebuilds of the
    // ticket would be turned away with no job waiting.
    if (!queued) forget_late(*queued_late, task);
    return queued;
}

}  // namespace kestrune::services::receipt
