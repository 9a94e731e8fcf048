// The version history of operations: after an operation committed, one `spec_event` row per
// create, per delete, per changed field of an update (base vs patch, type-strict) and per field a
// domain operation reports.
//
// Best-effort: the first failure (a payload fault, a refused insert) ends the projection with one
// WARN "spec_event projection failed; continuing (best-effort)" and writes none of the
// operation's events. An operation on a kind outside the twelve is not projected and nothing is
// logged.
//
// A write of its own transaction stages its events in the main database's outbox before its
// commit, so that they stand or fall with it, and delivers them to the history right after: the
// write then waits for one sync to disk, not one per database. A stop between the two commits
// leaves them staged, and the next delivery (the next write, or the start) brings them over, in
// their order, before any later event of a write.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/poison_mutex.hpp"
#include "sync/domain_ops.hpp"
#include "sync/local_op.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
}

namespace kestrune::sync {

// Writes the events to the history directly, now: for a write inside a caller's transaction, whose
// commit is not the write's.
void project_spec_events(db::Connection& version_db, const LocalOp& op, const std::optional<nlohmann::json>& row_before,
                         std::span<const FieldChange> changes);

// Stages the events on the main connection, inside the write's open transaction.
void stage_spec_events(db::Connection& main_db, const LocalOp& op, const std::optional<nlohmann::json>& row_before,
                       std::span<const FieldChange> changes);

// Brings every staged event the history lacks over, oldest first, in one commit of the history;
// the caller holds both databases, the main one outside a transaction of its own. A failure is a
// WARN and leaves the events staged for the next delivery. Delivered events leave the outbox once
// the history's log holding them has been synced: every 512 by the delivery itself (a sync inside
// the write's hold), or by an `OutboxTrimmer` while one is kept for that history.
void deliver_spec_events(db::Connection& main_db, db::Connection& version_db);

using VersionDb = core::PoisonMutex<std::unique_ptr<db::Connection>>;

// Takes the outbox's trimming off the deliveries of one version history while it lives (they
// still trim once the outbox grew sixteen times larger). `trim` syncs the history's log holding
// no lock, then drops the events delivered before that sync under the main lock (put off to the
// next trim while another connection holds the write lock); its caller runs it every so often
// (the history's checkpointer, after each checkpoint).
class OutboxTrimmer {
public:
    OutboxTrimmer(std::shared_ptr<db::DbMutex> main_db, std::shared_ptr<VersionDb> version_db);
    OutboxTrimmer(const OutboxTrimmer&) = delete;
    OutboxTrimmer& operator=(const OutboxTrimmer&) = delete;
    ~OutboxTrimmer();

    void trim();

private:
    std::shared_ptr<db::DbMutex> main_db_;
    std::shared_ptr<VersionDb> version_db_;
    std::string version_file_;
};

}  // namespace kestrune::sync
