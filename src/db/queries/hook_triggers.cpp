/*
 * Records hook triggers and answers questions about them. A new row goes in with notified = 0,
 * mark_hook_trigger_notified sets it to 1, and notified_trigger_paths later reads that flag to
 * tell whether a deletion was already announced. The kind is stored as the text from
 * hook_trigger_kind_text, so writes and filters must keep using that one mapping to find each
 * other's rows. The list queries read columns by position, which ties each SELECT to its row
 * reader. Database failures travel back through Result.
 */
#include "db/queries/hook_triggers.hpp"

#include <algorithm>

#include "db/connection.hpp"
#include "db/row_id.hpp"
#include "db/rows/collect.hpp"
#include "db/rows/row_steps.hpp"
#include "db/stored_values.hpp"
#include "util/text.hpp"

namespace kestrune::db::queries {

namespace {

constexpr UnknownTicketReport kUnknownTicket{"kestrune_lib::db::hook_trigger", "hook_trigger: unknown ticket, storing NULL"};

// With OR IGNORE a row that collides with an existing key is skipped without an error and the
// stored row keeps its notified flag. The flag is a literal 0 here, so a trigger can't be inserted
// as already announced.
constexpr std::string_view kInsert =
    "INSERT OR IGNORE INTO hook_trigger\n"
    "            (id, project_id, session_id, task_id_at_call, kind, path, blob_oid, detail, ts, notified)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0)";
constexpr std::string_view kMarkNotified =
    "UPDATE hook_trigger SET notified = 1 WHERE project_id = ?1 AND kind = ?2 AND path = ?3 AND blob_oid = ?4";
constexpr std::string_view kNotifySetting = "SELECT zerk_notify FROM project WHERE id = ?1";
constexpr std::string_view kTicketName = "SELECT name FROM task WHERE id = ?1";

}  // namespace

// These texts are stored in the kind column and matched again by the queries, so changing one
// would leave existing rows unmatched. The switch has no default, which lets a compiler that
// checks enum switches point out a new enumerator without a case.
std::string_view hook_trigger_kind_text(HookTriggerKind kind) {
    switch (kind) {
        case HookTriggerKind::TestDeleted: return "test_deleted";
        case HookTriggerKind::TestWeakened: return "test_weakened";
        case HookTriggerKind::DeclaredRiskyDelta: return "declared_risky_delta";
    }
    // Reached when the value is none of the enumerators, for example after a cast from an integer.
    return "test_deleted";
}

Result<bool> insert_hook_trigger(Connection& connection, const NewHookTrigger& trigger) {
    // The timestamp is checked before the connection is used, so a bad one fails without any
    // database work. The canonical form also matters to session_hook_triggers, which sorts ts as
    // text.
    auto ts = canonical_timestamp("hook_trigger.ts", trigger.ts);
    if (!ts) return fail(ts.error());
    auto ticket = known_ticket(connection, trigger.task_id_at_call, kUnknownTicket);
    if (!ticket) return fail(ticket.error());
    auto id = new_row_id(connection);
    if (!id) return fail(id.error());
    // The limit counts bytes, so a detail with multi-byte characters keeps fewer than 200
    // characters.
    const std::string_view detail = util::text::cut_at_char_boundary(trigger.detail, kHookTriggerDetailBytes);
    auto inserted = connection.execute(kInsert, *id, trigger.project_id, trigger.session_id, *ticket,
                                       hook_trigger_kind_text(trigger.kind), trigger.path, trigger.blob_oid, detail, *ts);
    if (!inserted) return fail(inserted.error());
    // Zero changed rows means OR IGNORE skipped the insert. That is the normal answer for a
    // repeated report, hence false and not an error.
    return *inserted > 0;
}

Result<void> mark_hook_trigger_notified(Connection& connection, std::string_view project_id, HookTriggerKind kind,
                                        std::string_view path, std::string_view blob_oid) {
    // All four key parts are compared exactly, so the path must be spelled as it was inserted; the
    // folding done by notified_trigger_paths doesn't apply here. The change count is not looked
    // at, and a key without a row still gives success.
    auto marked = connection.execute(kMarkNotified, project_id, hook_trigger_kind_text(kind), path, blob_oid);
    if (!marked) return fail(marked.error());
    return {};
}

Result<bool> project_notices_enabled(Connection& connection, std::string_view project_id) {
    auto value = connection.query_value(kNotifySetting, project_id);
    if (!value) return fail(value.error());
    if (!*value) return fail(AppError::not_found("project " + std::string(project_id)));
    // Notices are off just for a stored integer 0. Any other integer, and a value that isn't an
    // integer, counts as on; a project without a row was already answered with not found.
    const auto* flag = std::get_if<std::int64_t>(&**value);
    return flag == nullptr || *flag != 0;
}

Result<std::optional<std::string>> ticket_name(Connection& connection, std::string_view task_id) {
    auto value = connection.query_value(kTicketName, task_id);
    if (!value) return fail(value.error());
    // No such task is a successful empty answer, whereas a row whose name isn't text is an
    // internal error below.
    if (!*value) return std::optional<std::string>{};
    const auto* name = std::get_if<std::string>(&**value);
    if (name == nullptr) return fail(AppError::internal("task " + std::string(task_id) + " has no text name"));
    return std::optional<std::string>{*name};
}

Result<std::vector<HookTrigger>> session_hook_triggers(Connection& connection, std::string_view project_id,
                                                       std::string_view session_id, std::int64_t limit) {
    // Newest first compares ts as text, and rowid puts the later insert first when two stamps are
    // equal. SQLite treats a negative LIMIT as no limit.
    static constexpr std::string_view kSessionTriggers =
        "SELECT id, session_id, task_id_at_call, kind, path, blob_oid, detail, ts, notified FROM hook_trigger "
        "WHERE project_id = ?1 AND session_id = ?2 ORDER BY ts DESC, rowid DESC LIMIT ?3";
    return rows::select_rows(connection, kSessionTriggers, [](Statement& stmt) {
        return rows::step_wrapped<HookTrigger>(stmt, [](const Statement& r) {
            rows::RowReader read(r);
            // The values follow both the SELECT's column order and the field order of HookTrigger,
            // so a new column has to be placed in all three. The ticket is read as optional
            // because it can be NULL.
            HookTrigger row{read.text(0), read.text(1), read.optional_text(2), read.text(3), read.text(4),
                            read.text(5), read.text(6),          read.text(7), read.flag(8)};
            return read.finish(std::move(row));
        });
    }, project_id, session_id, limit);
}

}  // namespace kestrune::db::queries

namespace kestrune::db::queries {

Result<std::vector<HookTrigger>> list_task_hook_triggers(Connection& connection, std::string_view project_id,
                                                         std::string_view task_id) {
    // julianday orders by instant instead of by text, and rowid keeps insertion order for equal
    // instants.
    static constexpr std::string_view kTaskTriggers =
        "SELECT id, session_id, task_id_at_call, kind, path, blob_oid, detail, ts, notified FROM hook_trigger "
        "WHERE project_id = ?1 AND task_id_at_call = ?2 ORDER BY julianday(ts), rowid";
    return rows::select_rows(connection, kTaskTriggers, [](Statement& stmt) {
        return rows::step_wrapped<HookTrigger>(stmt, [](const Statement& r) {
            rows::RowReader read(r);
            HookTrigger row{read.text(0), read.text(1), read.optional_text(2), read.text(3), read.text(4),
                            read.text(5), read.text(6),          read.text(7), read.flag(8)};
            return read.finish(std::move(row));
        });
    }, project_id, task_id);
}

namespace {

// Folds a path for comparison: "Tests\Foo.cpp" becomes "tests/foo.cpp". Letters outside ASCII keep
// their case.
std::string trigger_path_key(std::string_view path) {
    std::string key = util::text::to_lower_ascii(path);
    std::replace(key.begin(), key.end(), '\\', '/');
    return key;
}

}  // namespace

Result<bool> notified_trigger_paths(Connection& connection, std::string_view project_id, std::string_view task_id,
                                    std::string_view path, std::string_view instant) {
    // The bounds are written around ts, so the window around the instant is the mirror image: with
    // an instant of 12:00:10, rows stamped from 12:00:09 to 12:00:15 match. A time julianday can't
    // read gives NULL, which fails the comparison and drops the row.
    static constexpr std::string_view kNotifiedNear =
        "SELECT path FROM hook_trigger\n"
        "          WHERE project_id = ?1 AND task_id_at_call = ?2 AND kind = ?3 AND notified = 1\n"
        "            AND julianday(?4) <= julianday(ts) + ?5 AND julianday(?4) >= julianday(ts) - ?6";
    // julianday counts in days, so one second is 1/86400 of a unit.
    static constexpr double kSecondInDays = 1.0 / 86400.0;
    auto paths = rows::select_rows(connection, kNotifiedNear, rows::next_text_row_wrapped, project_id, task_id,
                                   hook_trigger_kind_text(HookTriggerKind::TestDeleted), instant, kSecondInDays,
                                   5.0 * kSecondInDays);
    if (!paths) return fail(paths.error());
    // The path is left out of the SQL because both sides need the same folding first; the query
    // narrows by ticket, kind and time, and the loop compares the folded keys.
    const std::string wanted = trigger_path_key(path);
    for (const auto& stored : *paths) {
        if (trigger_path_key(stored) == wanted) return true;
    }
    return false;
}

}  // namespace kestrune::db::queries

namespace kestrune::db::queries {

Result<std::vector<rows::HookTrigger>> recent_declared_risky_deltas(Connection& connection,
                                                                   std::string_view project_id) {
    // Unlike the lists above, this one also selects project_id, as it fills rows::HookTrigger
    // through a shared reader; the column order has to match that reader.
    static constexpr std::string_view kRecentDeclared =
        "SELECT id, project_id, session_id, task_id_at_call, kind, path, blob_oid, detail, ts, notified"
        " FROM hook_trigger\n"
        "              WHERE project_id = ?1 AND kind = ?2 AND task_id_at_call IS NOT NULL\n"
        "              ORDER BY julianday(ts) DESC, rowid DESC LIMIT 500";
    // Changing the header's constant without the LIMIT in the text, or the literal here, stops the
    // build.
    static_assert(kRecentDeclaredDeltaLimit == 500, "the limit is spelled in the statement");
    return rows::select_rows(connection, kRecentDeclared, rows::next_hook_trigger_row, project_id,
                             hook_trigger_kind_text(HookTriggerKind::DeclaredRiskyDelta));
}

}  // namespace kestrune::db::queries
