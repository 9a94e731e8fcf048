// The receipt worker: one thread ("receipt-builder") per main database file takes build jobs one
// at a time in arrival order, checks that each is still due, builds and stores the receipt and logs
// the outcome. Producers reach it through a process-wide registry keyed by the canonical path of
// the database file, so any code holding a connection can queue without a handle.
//
// Enqueueing never blocks and never takes the database lock (callers may hold it). A late rebuild
// waits 1.5 s on the worker before its check, so a burst of late evidence builds once; it is logged
// and stored as "manual". Jobs still queued at exit are dropped; the builds that moves to review or
// done queued are marked owed in the database and queued again at the next start (owed_builds.hpp).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "services/receipt/receipt_types.hpp"

namespace kestrune::core {
class WorkerSet;
}
namespace kestrune::db {
class Connection;
}

namespace kestrune::services::receipt {

struct ReceiptBuildContext;

struct ReceiptJob {
    std::optional<std::string> project_id;
    std::string task_id;
    ReceiptTrigger trigger = ReceiptTrigger::Manual;
    std::optional<std::string> late_evidence{};  // a late rebuild's: what arrived
};

// Starts the worker of the database file at `db_path` and registers it (replacing, and so ending,
// an earlier worker of the same file). The worker ends when `workers` stops it, when its entry is
// replaced, or when `context` has no other owner left. Failures are logged; no worker then.
void start_receipt_worker(core::WorkerSet& workers, const std::shared_ptr<const ReceiptBuildContext>& context,
                          const std::filesystem::path& db_path);

// Hands the job to the worker of the connection's database; true when queued.
bool enqueue_receipt_job(db::Connection& connection, ReceiptJob job);

// A manual build of the task, whatever its status.
bool enqueue_manual_receipt(db::Connection& connection, std::string_view project_id, std::string_view task_id);

// A late rebuild of the task, unless one is still waiting for it; true when queued.
// The first evidence stands for a burst: later ones find the rebuild waiting.
bool enqueue_late_rebuild(db::Connection& connection, std::string_view project_id, std::string_view task_id,
                          std::string_view evidence);

}  // namespace kestrune::services::receipt
