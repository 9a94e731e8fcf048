/*
 * Appends rows to `write_ledger` and decodes them again. An insert normalises the time and checks
 * the session before opening its savepoint, then looks up the path's previous blob, settles the
 * ticket, writes the row and prunes old ones as a single unit. The reader takes one step of a
 * caller's statement at a time, so the caller chooses the filter and order but must keep the
 * shared column list.
 */
#include "db/queries/write_ledger.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/queries/sessions.hpp"
#include "db/row_id.hpp"
#include "db/savepoint.hpp"
#include "db/stored_values.hpp"
#include "logging/log.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kLogTarget = "kestrune_lib::db::write_ledger";
constexpr UnknownTicketReport kUnknownTicket{kLogTarget, "write_ledger: unknown ticket, storing NULL"};
constexpr RollbackReport kRollbackReport{kLogTarget, "write_ledger savepoint rollback failed"};

constexpr std::string_view kInsert =
    "INSERT INTO write_ledger (id, project_id, session_id, task_id_at_call, agent_id, worktree_root, tool_use_id, "
    "tool, path, blob_oid, pre_oid, kind, duration_ms, ts, path_raw) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)";
// Both sides are canonical UTC text, so `<` orders them by time; a row exactly at the cutoff
// stays.
constexpr std::string_view kPrune = "DELETE FROM write_ledger WHERE project_id = ?1 AND ts < ?2";

// The outer result carries a database error; the inner optional is empty when no earlier write
// matches, which is stored as a NULL pre_oid. A value that is not text also counts as none.
Result<std::optional<std::string>> previous_blob(Connection& connection, const NewWriteLedgerEntry& entry) {
    auto found = connection.query_value(kPriorBlobLookup, entry.project_id, entry.path, entry.worktree_root);
    if (!found) return fail(found.error());
    if (!*found) return std::optional<std::string>{};
    const auto* text = std::get_if<std::string>(&**found);
    return text ? std::optional<std::string>{*text} : std::nullopt;
}


}  // namespace

// A seek on write_ledger_file_path_ts_idx, walked back from the path's newest file write to the
// first of this work tree with a blob: nearly always that newest write itself.
const std::string_view kPriorBlobLookup =
    "SELECT blob_oid FROM write_ledger WHERE project_id = ?1 AND path = ?2 AND worktree_root IS ?3 "
    "AND kind = 'file' AND blob_oid IS NOT NULL ORDER BY ts DESC, rowid DESC LIMIT 1";

std::string_view write_kind_text(WriteKind kind) { return kind == WriteKind::Shell ? "shell" : "file"; }

Result<std::string> insert_write_ledger_entry(Connection& connection, const NewWriteLedgerEntry& entry,
                                              std::string_view path_raw) {
    // The two checks stand outside the savepoint, so a refused entry has written nothing that
    // needs undoing.
    auto ts = canonical_timestamp("write_ledger.ts", entry.ts);
    if (!ts) return fail(ts.error());
    if (auto owned = check_session_project(connection, entry.session_id, entry.project_id); !owned) {
        return fail(owned.error());
    }
    return in_savepoint(connection, "write_ledger_insert", kRollbackReport, [&]() -> Result<std::string> {
        auto id = new_time_ordered_row_id(connection);
        if (!id) return id;
        // Must run before the insert: afterwards the new row could itself match the lookup and be
        // returned as its own predecessor. If the path last held blob A and this write leaves B,
        // the row stores pre_oid A and blob_oid B, the link that a later confirmation follows
        // backwards.
        auto pre_oid = previous_blob(connection, entry);
        if (!pre_oid) return fail(pre_oid.error());
        auto ticket = known_ticket(connection, entry.task_id_at_call, kUnknownTicket);
        if (!ticket) return fail(ticket.error());
        auto inserted = connection.execute(kInsert, *id, entry.project_id, entry.session_id, *ticket, entry.agent_id,
                                           entry.worktree_root, entry.tool_use_id, entry.tool, entry.path,
                                           entry.blob_oid, *pre_oid, write_kind_text(entry.kind), entry.duration_ms,
                                           *ts, path_raw);
        if (!inserted) return fail(inserted.error());
        // A failed prune fails the whole insert, so the new row is undone with it.
        if (auto pruned = connection.execute(kPrune, entry.project_id, retention_cutoff()); !pruned) {
            return fail(pruned.error());
        }
        return id;
    });
}

// Has three outcomes: an error, an empty optional at the end of the rows, or one entry. The kind
// travels beside the entry as raw text because an unknown kind is reported as an application
// error, after the database read itself has succeeded.
rows::StepOutcome<WriteLedgerEntry, AppError> next_write_ledger_row(Statement& statement) {
    auto row = rows::step_wrapped<std::pair<WriteLedgerEntry, std::string>>(statement, [](const Statement& r) {
        rows::RowReader read(r);
        WriteLedgerEntry entry;
        entry.id = read.text(0);
        entry.project_id = read.text(1);
        entry.session_id = read.text(2);
        entry.task_id_at_call = read.optional_text(3);
        entry.agent_id = read.optional_text(4);
        entry.worktree_root = read.optional_text(5);
        entry.tool_use_id = read.optional_text(6);
        entry.tool = read.text(7);
        entry.path = read.text(8);
        entry.blob_oid = read.optional_text(9);
        entry.pre_oid = read.optional_text(10);
        entry.duration_ms = read.optional_integer(12);
        entry.ts = read.text(13);
        entry.path_raw = read.optional_text(14);
        // Column 11 sits between pre_oid and duration_ms in the select list, which is why the
        // numbers above skip it.
        std::string kind = read.text(11);
        return read.finish(std::pair<WriteLedgerEntry, std::string>{std::move(entry), std::move(kind)});
    });
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<WriteLedgerEntry>{};
    auto& [entry, kind] = **row;
    // The match is exact and case-sensitive, so "File" would fail instead of falling back to the
    // default kind.
    if (kind == "file") entry.kind = WriteKind::File;
    else if (kind == "shell") entry.kind = WriteKind::Shell;
    else return std::unexpected(AppError::other(fmt::format("unknown write kind {}", kind)));
    return std::optional<WriteLedgerEntry>{std::move(entry)};
}

}  // namespace kestrune::db::queries
