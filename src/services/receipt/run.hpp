// The receipt build run: the one entry point that gathers a ticket's evidence, computes its receipt
// and stores it, and the small routines around it (linked worktrees, directory pruning, queueing a
// build for the receipt worker, the process-wide in-flight set).
//
// A build holds the main database lock while gathering and while storing, never while computing,
// looking the project up in the registry or reading the file system; the version database is taken
// by the local-write road, always after the main lock. The agent's claims may change while a build
// runs: the build is then thrown away and run again, three builds at most. Follow-ups of a new
// version (judgement, policy) and the alert notifier run after every lock is released.
//
// `build_with_claims` blocks: call it from the receipt worker's thread or the blocking pool, never
// with the main lock held. Everything else here may be called from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/poison_mutex.hpp"
#include "services/receipt/receipt_types.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
}  // namespace kestrune::db

namespace kestrune::sync {
class EntityEvents;
}

namespace kestrune::services::receipt {

// What a build needs of the running program. The state holds one (AppState::receipts); the worker
// keeps only a weak reference, so it never keeps the program's databases alive.
struct ReceiptBuildContext {
    using GuardedConnection = core::PoisonMutex<std::unique_ptr<db::Connection>>;
    std::shared_ptr<db::DbMutex> db;
    // The registry database; null when unavailable.
    std::shared_ptr<GuardedConnection> registry;
    // What the task-report filing records its local operation with: the version history (taken
    // after the main lock; null: none), the data folder of the post-commit effects and the page's
    // change events (null: none).
    GuardedConnection* version_db = nullptr;
    std::filesystem::path data_dir;
    std::shared_ptr<sync::EntityEvents> events;
};

struct ReceiptBuildOutcome {
    TicketReceipt receipt;  // as stored (read back)
    bool filed = false;        // a task report was filed and linked during this build
    bool new_version = false;  // a row was added (false: the newest row was refreshed)
};

// Builds and stores the ticket's receipt. With `project_id`, the ticket must belong to it ("task {}
// does not belong to project {}", nothing stored). `claims` replace the stored claims for the first
// attempt only. An unknown task fails with "task not found: {}" (not found).
Result<ReceiptBuildOutcome> build_with_claims(const ReceiptBuildContext& context, std::optional<std::string> project_id,
                                              const std::string& task_id, ReceiptTrigger trigger,
                                              std::optional<std::string> claims,
                                              std::optional<std::string> late_evidence = std::nullopt);

// The project's linked worktree folders inside its root, relative, each ending in "/"; empty on
// any failure.
std::vector<std::string> linked_worktrees(const ReceiptBuildContext& context, const std::string& task_id);

// Removes from the list, in place and in order, every path that is a directory under `root`
// (a link to a folder is no directory; a path that cannot be examined stays).
void retain_non_directories(std::vector<std::string>& paths, const std::filesystem::path& root);

// Drops directories from the touched paths, then keeps in the provenance lists and the foreign
// agent paths only what is still touched; a provenance class left empty disappears.
void prune_directory_paths(ReceiptInputs& inputs, const std::filesystem::path& root);

// Hands a build job to the receipt worker of the connection's database; true when queued. Never
// takes the database lock, so callers may hold it.
bool queue_receipt_build(db::Connection& connection, std::string_view project_id, std::string_view task_id,
                         ReceiptTrigger trigger);

// One key of the process-wide in-flight set; the key leaves the set when the guard goes.
class InFlightGuard {
public:
    explicit InFlightGuard(std::string key) : key_(std::move(key)) {}
    InFlightGuard(InFlightGuard&& other) noexcept : key_(std::move(other.key_)), held_(other.held_) { other.held_ = false; }
    InFlightGuard& operator=(InFlightGuard&&) = delete;
    InFlightGuard(const InFlightGuard&) = delete;
    ~InFlightGuard();
    const std::string& key() const { return key_; }

private:
    std::string key_;
    bool held_ = true;
};

// The guard when `key` was not in flight (it is now); none when someone holds it already. The
// judgement claims a receipt id, or "canary:" and a canary id, before working on it.
std::optional<InFlightGuard> claim_in_flight(std::string key);

}  // namespace kestrune::services::receipt
