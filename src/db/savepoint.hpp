// A named SQLite savepoint held by an RAII guard.
//
// `Savepoint::begin` issues "SAVEPOINT <name>"; `release` commits it ("RELEASE <name>");
// `rollback` undoes its work ("ROLLBACK TO <name>" then "RELEASE <name>"). Outside a transaction
// on a writable connection the savepoint is the outermost one, and it begins with "BEGIN
// IMMEDIATE": a deferred transaction that reads first and then writes meets another connection's
// write lock (a sync engine applying operations) with SQLITE_BUSY at once, past the busy timeout,
// whereas the write lock taken up front waits through it. Such a savepoint's release is the
// transaction's COMMIT (rolled back when the commit fails) and its undo the ROLLBACK. A guard destroyed
// before either rolls back and releases, logging a failure at WARN (target "kestrune_lib::db").
// Names are constant identifiers ([A-Za-z_][A-Za-z0-9_]*), checked before any SQL is formed.
// The guard borrows the connection: it must not outlive it, and is used on the connection's thread.
#pragma once

#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "db/connection.hpp"

namespace kestrune::db {

class Savepoint {
public:
    static Result<Savepoint> begin(Connection& connection, std::string_view name);

    Savepoint(Savepoint&& other) noexcept;
    Savepoint& operator=(Savepoint&&) = delete;
    Savepoint(const Savepoint&) = delete;
    ~Savepoint();

    // Keeps the work done since `begin`. The guard is finished either way.
    Result<void> release();
    // Undoes the work done since `begin` and ends the savepoint; on a failed ROLLBACK TO the RELEASE
    // is still attempted and the ROLLBACK TO error is returned.
    Result<void> rollback();

    const std::string& name() const { return name_; }

private:
    Savepoint(Connection* connection, std::string name, bool outermost)
        : connection_(connection), name_(std::move(name)), outermost_(outermost) {}
    Connection* connection_;
    std::string name_;
    bool outermost_;  // began the transaction itself (BEGIN IMMEDIATE)
};

// True when `name` may be used as a savepoint name.
bool is_savepoint_name(std::string_view name);

// Where a failed undo of `in_savepoint` is reported (WARN, field `error`).
struct RollbackReport {
    std::string_view target;
    std::string_view message;
};

// Ends a savepoint after its work: released when `work_error` is null, else undone (a failed undo
// is reported and the release still attempted). The release's error, or the undo's outcome
// discarded in favour of the work's own error, which the caller already holds.
Result<void> end_savepoint(Savepoint savepoint, const AppError* work_error, RollbackReport report);

// Runs `work` (returning a Result) inside the savepoint `name`: kept when it succeeds, undone when
// it fails. The work's error wins over a release error; a release error fails successful work.
template <typename Work>
auto in_savepoint(Connection& connection, std::string_view name, RollbackReport report, Work&& work)
    -> decltype(work()) {
    auto savepoint = Savepoint::begin(connection, name);
    if (!savepoint) return std::unexpected(savepoint.error());
    auto result = work();
    auto ended = end_savepoint(std::move(*savepoint), result ? nullptr : &result.error(), report);
    if (!result) return result;
    if (!ended) return std::unexpected(ended.error());
    return result;
}

}  // namespace kestrune::db
