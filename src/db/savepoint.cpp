/*
 * Groups database work so that it is kept or undone as a whole. begin opens a transaction of its
 * own if none is running and the connection is writable, then sets the named savepoint inside it;
 * otherwise it sets the savepoint alone. A non-null connection pointer marks a guard as
 * unfinished: release, rollback and a move clear it, and the destructor rolls back whatever is
 * still unfinished. Nested guards must end in reverse order of their creation, as SQLite keeps
 * savepoints on a stack.
 */
#include "db/savepoint.hpp"

#include <utility>

#include <fmt/format.h>

#include "db/busy_error.hpp"
#include "logging/log.hpp"

namespace kestrune::db {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::db";

// Plain ASCII ranges, so the answer does not depend on the locale as isalpha would.
bool is_ident_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_ident_char(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }

}  // namespace

// The empty test comes first because front() needs a character. "sync_1" passes; "1sync" and "a b"
// do not.
bool is_savepoint_name(std::string_view name) {
    if (name.empty() || !is_ident_start(name.front())) return false;
    for (char c : name) {
        if (!is_ident_char(c)) return false;
    }
    return true;
}

Result<Savepoint> Savepoint::begin(Connection& connection, std::string_view name) {
    // Savepoint names cannot be bound parameters; only plain identifiers ever reach the SQL text.
    if (!is_savepoint_name(name)) {
        return fail(AppError::other(fmt::format("invalid savepoint name: {:?}", name)));
    }
    // Inside a running transaction a second BEGIN would be an error, so the savepoint simply
    // nests. On a read-only connection the plain SAVEPOINT opens the transaction and its RELEASE
    // ends it.
    const bool outermost = !connection.in_transaction() && connection.writable();
    if (outermost) {
        auto r = connection.execute_batch("BEGIN IMMEDIATE;");
        if (!r && is_busy_error(r.error())) {
            // Held past the busy timeout by another connection (a long sync to disk, say): once more.
            logging::warn(kTarget, "database busy; trying the write once more", {{"savepoint", name}, {"error", r.error().to_string()}});
            r = connection.execute_batch("BEGIN IMMEDIATE;");
        }
        if (!r) return std::unexpected(r.error());
    }
    if (auto r = connection.execute_batch(fmt::format("SAVEPOINT {};", name)); !r) {
        // Ends the transaction begun above; otherwise the connection would stay inside it with no
        // guard to finish it.
        if (outermost && connection.in_transaction()) (void)connection.execute_batch("ROLLBACK;");
        return std::unexpected(r.error());
    }
    return Savepoint(&connection, std::string(name), outermost);
}

// Clearing the source leaves one guard in charge, so the moved-from object's destructor does
// nothing.
Savepoint::Savepoint(Savepoint&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), name_(std::move(other.name_)), outermost_(other.outermost_) {}

Savepoint::~Savepoint() {
    if (!connection_) return;
    if (auto r = rollback(); !r) {
        logging::warn(kTarget, "savepoint rollback failed", {{"savepoint", name_}, {"error", r.error().to_string()}});
    }
}

Result<void> Savepoint::release() {
    // Cleared before any SQL runs, so a failed release is not followed by a second rollback from
    // the destructor, and a repeated call gets the "already finished" error.
    Connection* connection = std::exchange(connection_, nullptr);
    if (!connection) return fail(AppError::other(fmt::format("savepoint {} already finished", name_)));
    if (!outermost_) return connection->execute_batch(fmt::format("RELEASE {};", name_));
    // COMMIT also ends the savepoint inside the transaction, so no RELEASE is sent first.
    auto committed = connection->execute_batch("COMMIT;");
    // A commit refused (a deferred constraint) leaves the transaction open; nothing of it is kept.
    if (!committed && connection->in_transaction()) (void)connection->execute_batch("ROLLBACK;");
    return committed;
}

Result<void> Savepoint::rollback() {
    Connection* connection = std::exchange(connection_, nullptr);
    if (!connection) return fail(AppError::other(fmt::format("savepoint {} already finished", name_)));
    if (outermost_) {
        // SQLite may have rolled the transaction back by itself already (an I/O or memory error).
        if (!connection->in_transaction()) return {};
        return connection->execute_batch("ROLLBACK;");
    }
    auto undone = connection->execute_batch(fmt::format("ROLLBACK TO {};", name_));
    // ROLLBACK TO undoes the work but leaves the savepoint on the stack; RELEASE removes it.
    auto released = connection->execute_batch(fmt::format("RELEASE {};", name_));
    if (!undone) return undone;
    return released;
}

// Takes the guard by value, so it is finished by the time this returns. After failed work the
// result is success even if the undo failed, which is only logged.
Result<void> end_savepoint(Savepoint savepoint, const AppError* work_error, RollbackReport report) {
    if (!work_error) return savepoint.release();
    if (auto undone = savepoint.rollback(); !undone) {
        logging::warn(report.target, report.message, {{"error", undone.error().to_string()}});
    }
    return {};
}

}  // namespace kestrune::db
