/*
 * Binds a ticket to one unticketed write and then walks back through the writes that led to it.
 * Each step takes the content a row started from and looks for the earlier row that left that
 * content, binding it before going further. The walk ends at the first gap, at a row that already
 * has a ticket, or at the step limit. All updates share one savepoint, and the returned ids are in
 * the order they were bound.
 */
#include "db/queries/write_ledger_confirm.hpp"

#include <cstdint>
#include <optional>

#include "db/connection.hpp"
#include "db/savepoint.hpp"

namespace kestrune::db::queries {

namespace {

constexpr RollbackReport kRollbackReport{"kestrune_lib::db::write_ledger::confirm",
                                         "write_ledger confirm rollback failed"};

// The NULL test inside the update decides who binds a row, whatever the caller read before.
constexpr std::string_view kBind =
    "UPDATE write_ledger SET task_id_at_call = ?1, bound_by_confirmation = 1 WHERE id = ?2 AND task_id_at_call IS NULL";
constexpr std::string_view kRowid = "SELECT rowid FROM write_ledger WHERE id = ?1";
// The latest earlier file write of the same session, path and tree that left the current content.
constexpr std::string_view kPredecessor =
    "SELECT rowid, id, task_id_at_call, pre_oid FROM write_ledger WHERE project_id = ?1 AND path = ?2 "
    "AND session_id = ?3 AND worktree_root IS ?4 AND kind = 'file' AND blob_oid = ?5 AND rowid < ?6 "
    "ORDER BY rowid DESC LIMIT 1";

// `rowid` and `pre_oid` are where the next step of the walk continues; the ticket's text is not
// needed, only whether there is one.
struct Predecessor {
    std::int64_t rowid = 0;
    std::string id;
    bool has_ticket = false;
    std::optional<std::string> pre_oid;
};

// False means that no row was changed: it already has a ticket or no longer exists.
Result<bool> bind_one(Connection& connection, std::string_view ticket_id, std::string_view row_id) {
    auto changed = connection.execute(kBind, ticket_id, row_id);
    if (!changed) return fail(changed.error());
    return *changed == 1;
}

// `before_rowid` is exclusive, so each step moves to a strictly smaller rowid and a file that
// returns to earlier content cannot make the walk loop.
Result<std::optional<Predecessor>> predecessor(Connection& connection, const WriteLedgerEntry& entry,
                                               std::string_view content, std::int64_t before_rowid) {
    auto statement = connection.prepare(kPredecessor);
    if (!statement) return fail(statement.error());
    statement->bind_all(entry.project_id, entry.path, entry.session_id, entry.worktree_root, content, before_rowid);
    auto row = rows::step_wrapped<Predecessor>(*statement, [](const Statement& r) {
        rows::RowReader read(r);
        Predecessor p{read.integer(0), read.text(1), read.optional_text(2).has_value(), read.optional_text(3)};
        return read.finish(std::move(p));
    });
    if (!row) return fail(std::move(row.error()));
    return std::move(*row);
}

}  // namespace

Result<std::vector<std::string>> confirm_write_ledger_entry(Connection& connection, const WriteLedgerEntry& entry,
                                                            std::string_view ticket_id) {
    // A quick exit on the caller's copy of the row, which may be out of date; the guarded update
    // below tests the stored one.
    if (entry.task_id_at_call) return std::vector<std::string>{};
    return in_savepoint(connection, "write_ledger_confirm", kRollbackReport, [&]() -> Result<std::vector<std::string>> {
        std::vector<std::string> bound;
        auto first = bind_one(connection, ticket_id, entry.id);
        if (!first) return fail(first.error());
        if (!*first) return bound;
        bound.push_back(entry.id);
        auto rowid = connection.query_value(kRowid, entry.id);
        if (!rowid) return fail(rowid.error());
        const auto* position = *rowid ? std::get_if<std::int64_t>(&**rowid) : nullptr;
        if (!position) return fail(DbError{12 /*SQLITE_NOTFOUND*/, 12, "confirmed write_ledger row has no rowid"});

        // Example: row 1 leaves A from nothing, row 2 turns A into B, row 3 turns B into C.
        // Confirming row 3 searches for B below 3 and binds row 2, then for A below 2 and binds
        // row 1, whose empty pre_oid ends the walk. The result is the ids of rows 3, 2 and 1.
        std::optional<std::string> content = entry.pre_oid;
        std::int64_t current = *position;
        // The limit counts predecessors only, so up to 51 ids can come back with the entry
        // included.
        for (int step = 0; step < kConfirmWalkLimit && content; ++step) {
            auto found = predecessor(connection, entry, *content, current);
            if (!found) return fail(found.error());
            // A ticketed predecessor ends the walk even if it names this same ticket; rows behind
            // it are left alone.
            if (!*found || (*found)->has_ticket) break;
            auto took = bind_one(connection, ticket_id, (*found)->id);
            if (!took) return fail(took.error());
            if (!*took) break;
            bound.push_back((*found)->id);
            content = (*found)->pre_oid;
            current = (*found)->rowid;
        }
        return bound;
    });
}

}  // namespace kestrune::db::queries
