/*
 * Makes five child tables match a snapshot, one after another, using the SQL and column values
 * declared here and the scan, delete and write steps of the restore_table template. For each table
 * restore_children hands over the wanted records, an update, insert and select triple, and a
 * lambda that turns a record into bound values. The ids of rows to remove come back here through
 * delete_rows_by_id, which accepts only table names listed in kTableIdSql. The first failing table
 * ends the run with the earlier ones already changed, which is why the caller's transaction is
 * needed to undo them.
 */
#include "db/rollback/restore_children.hpp"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/queries/spec_snapshot_state.hpp"
#include "db/rollback/row_upsert.hpp"
#include "logging/log.hpp"

namespace kestrune::db::rollback {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::db::rollback::children";

// The views point at string literals and the entries are constants, so a pointer to an entry stays
// valid for the whole run of the program.
struct TableIdSql {
    std::string_view table;
    std::string_view select_ids;
    std::string_view delete_by_id;
};

// Adjacent literals join at compile time, so the argument must be a quoted name: "hook" gives
// "DELETE FROM hook WHERE id = ?1". SQLite cannot bind a table name as a parameter, hence one
// ready statement per table.
#define KESTRUNE_TABLE_ID_SQL(name) {name, "SELECT id FROM " name, "DELETE FROM " name " WHERE id = ?1"}
// A table passed to restore_table must be listed here, because the deletion step looks its name up
// even when no row is to go.
constexpr TableIdSql kTableIdSql[] = {
    KESTRUNE_TABLE_ID_SQL("project"),      KESTRUNE_TABLE_ID_SQL("phase"),        KESTRUNE_TABLE_ID_SQL("task"),
    KESTRUNE_TABLE_ID_SQL("decision_log"), KESTRUNE_TABLE_ID_SQL("hook"),         KESTRUNE_TABLE_ID_SQL("context_node"),
    KESTRUNE_TABLE_ID_SQL("context_edge"), KESTRUNE_TABLE_ID_SQL("file_mapping"),
};
#undef KESTRUNE_TABLE_ID_SQL

// ?1 is the id here and in the insert, though the update uses it last, in its WHERE. One value
// array can therefore serve both statements. Slot n of the array is ?n, so a new column needs the
// same position in the update, the insert, the SELECT of current rows and the lambda in
// restore_children. The same holds for the other tables.
constexpr std::string_view kUpdateDecision =
    "UPDATE decision_log SET project_id = ?2, task_id = ?3, decision = ?4, rationale = ?5, "
    "alternatives_considered = ?6, made_by = ?7, agent_name = ?8, forbids = ?9, created_at = ?10 WHERE id = ?1";
constexpr std::string_view kInsertDecision =
    "INSERT INTO decision_log (id, project_id, task_id, decision, rationale, alternatives_considered, made_by, "
    "agent_name, forbids, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
constexpr std::string_view kUpdateHook =
    "UPDATE hook SET project_id = ?2, name = ?3, trigger_event = ?4, tool_filter = ?5, action = ?6, "
    "drift_threshold = ?7, fail_mode = ?8, priority = ?9, active = ?10, system_origin = ?11, install_targets = ?12, "
    "created_at = ?13 WHERE id = ?1";
constexpr std::string_view kInsertHook =
    "INSERT INTO hook (id, project_id, name, trigger_event, tool_filter, action, drift_threshold, fail_mode, priority, "
    "active, system_origin, install_targets, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";
constexpr std::string_view kUpdateNode =
    "UPDATE context_node SET project_id = ?2, name = ?3, type = ?4, scope_level = ?5, scope_name = ?6, content = ?7, "
    "active = ?8, phase_id = ?9, task_id = ?10, created_at = ?11, updated_at = ?12 WHERE id = ?1";
constexpr std::string_view kInsertNode =
    "INSERT INTO context_node (id, project_id, name, type, scope_level, scope_name, content, active, phase_id, task_id, "
    "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
// Five columns only: a surviving edge keeps its origin, confidence, verification and signals; a
// re-created one takes the table's defaults for them.
constexpr std::string_view kUpdateEdge =
    "UPDATE context_edge SET source_node_id = ?2, target_node_id = ?3, relationship = ?4, created_at = ?5 WHERE id = ?1";
constexpr std::string_view kInsertEdge =
    "INSERT INTO context_edge (id, source_node_id, target_node_id, relationship, created_at) VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr std::string_view kUpdateMapping =
    "UPDATE file_mapping SET project_id = ?2, glob_pattern = ?3, context_node_id = ?4, created_at = ?5 WHERE id = ?1";
constexpr std::string_view kInsertMapping =
    "INSERT INTO file_mapping (id, project_id, glob_pattern, context_node_id, created_at) VALUES (?1, ?2, ?3, ?4, ?5)";

// Compared with a record's values by position, so the columns follow the parameter numbers:
// decision is column 3 counting from 0 and is bound as ?4. With two columns swapped, unchanged
// rows would look different and be rewritten.
constexpr std::string_view kCurrentDecisions =
    "SELECT id, project_id, task_id, decision, rationale, alternatives_considered, made_by, agent_name, forbids, "
    "created_at FROM decision_log";
constexpr std::string_view kCurrentHooks =
    "SELECT id, project_id, name, trigger_event, tool_filter, action, drift_threshold, fail_mode, priority, active, "
    "system_origin, install_targets, created_at FROM hook";
constexpr std::string_view kCurrentNodes =
    "SELECT id, project_id, name, type, scope_level, scope_name, content, active, phase_id, task_id, created_at, "
    "updated_at FROM context_node";
constexpr std::string_view kCurrentEdges =
    "SELECT id, source_node_id, target_node_id, relationship, created_at FROM context_edge";
constexpr std::string_view kCurrentMappings =
    "SELECT id, project_id, glob_pattern, context_node_id, created_at FROM file_mapping";

Value text(const std::string& value) { return Value{value}; }
Value optional_text(const std::optional<std::string>& value) { return Statement::to_value(value); }
Value flag(bool value) { return Statement::to_value(value); }

// The result points into `hooks`, which must outlive it unchanged. Leaving a hook out does more
// than skip its write: restore_table then finds no record for its id and deletes the row that has
// it. When an id is listed twice and the later hook is rejected, the earlier one becomes the
// record that counts.
std::vector<const queries::Hook*> restorable_hooks(const std::vector<queries::Hook>& hooks) {
    std::vector<const queries::Hook*> kept;
    kept.reserve(hooks.size());
    for (const queries::Hook& hook : hooks) {
        if (has_invalid_control_char(hook.action)) {
            logging::warn(kTarget, "rollback: skipping hook with invalid control char in action",
                          {{"hook_id", hook.id}, {"project_id", hook.project_id}});
            continue;
        }
        kept.push_back(&hook);
    }
    return kept;
}

}  // namespace

namespace {

// On success the pointer is never null. The caller's name only selects an entry or goes into the
// error message; it never becomes part of the SQL.
Result<const TableIdSql*> table_id_sql(std::string_view table) {
    for (const TableIdSql& known : kTableIdSql) {
        if (known.table == table) return &known;
    }
    return fail(AppError::internal(fmt::format("a restore cannot rewrite the table {}", table)));
}

}  // namespace

// An empty `keep_ids` empties the table. The set holds views, so the strings behind them must live
// until this returns.
Result<void> delete_rows_not_in(Connection& connection, std::string_view table, const KeepIds& keep_ids) {
    auto sql = table_id_sql(table);
    if (!sql) return fail(std::move(sql.error()));

    // Every id first: deleting while the scan is open could cascade into rows it has yet to read.
    std::vector<std::string> doomed;
    {
        auto scan = connection.prepare((*sql)->select_ids);
        if (!scan) return fail(std::move(scan.error()));
        for (;;) {
            auto row = scan->step();
            // A step gives an error, true for a row or false at the end. The error has to be ruled
            // out before the value is read.
            if (!row) return fail(std::move(row.error()));
            if (!*row) break;
            // An owned string, because SQLite's column text does not outlast the next step, while
            // the doomed ids are used after the scan.
            std::string id = scan->column_text(0);
            if (!keep_ids.contains(id)) doomed.push_back(std::move(id));
        }
    }
    return delete_rows_by_id(connection, table, doomed);
}

Result<void> delete_rows_by_id(Connection& connection, std::string_view table, const std::vector<std::string>& ids) {
    auto sql = table_id_sql(table);
    if (!sql) return fail(std::move(sql.error()));
    // Comes after the name lookup, so an unknown table is an error even with nothing to delete,
    // while a known one costs no statement.
    if (ids.empty()) return {};
    auto remove = connection.prepare_uncached((*sql)->delete_by_id);
    if (!remove) return fail(std::move(remove.error()));
    // An id listed twice, or one whose row an earlier deletion took by cascade, matches no row.
    for (const std::string& id : ids) {
        const std::array<Value, 1> values{Value{id}};
        if (auto removed = run_held(*remove, values); !removed) return fail(std::move(removed.error()));
    }
    return {};
}

bool has_invalid_control_char(std::string_view action) {
    for (std::size_t i = 0; i < action.size(); ++i) {
        // Plain char may be signed: 0xC2 would then be negative, fall below 0x20 and get ordinary
        // non-ASCII text rejected.
        const auto byte = static_cast<unsigned char>(action[i]);
        if ((byte < 0x20 && byte != 0x09) || byte == 0x7F) return true;
        // U+0080-U+009F are the two bytes C2 80 - C2 9F in UTF-8.
        if (byte == 0xC2 && i + 1 < action.size()) {
            // The second byte decides: C2 85 is rejected, while C2 A0 (a no-break space) passes,
            // and its A0 also passes the first test on the next turn. A C2 that ends the text has
            // no second byte to read and is not counted.
            const auto next = static_cast<unsigned char>(action[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

// `written_nodes` is appended to, not cleared, and gets no id for a node whose row already
// matched. It may hold ids when a later table fails, so it is of use only after success.
Result<void> restore_children(Connection& main, const queries::ProjectState& state,
                              std::vector<std::string>& written_nodes) {
    auto decisions = restore_table(main, kDecisionTable, all_of(state.decisions),
                                   TableWrites{kUpdateDecision, kInsertDecision, kCurrentDecisions},
                                   [](const queries::Decision& d) {
                                       return std::array<Value, 10>{
                                           text(d.id),        text(d.project_id), optional_text(d.task_id),
                                           text(d.decision),  text(d.rationale),  text(d.alternatives_considered),
                                           text(d.made_by),   optional_text(d.agent_name), text(d.forbids),
                                           text(d.created_at)};
                                   });
    if (!decisions) return decisions;

    // Works on the filtered list, so the deletion of rejected hooks' rows happens inside this
    // call.
    auto hooks = restore_table(main, kHookTable, restorable_hooks(state.hooks),
                               TableWrites{kUpdateHook, kInsertHook, kCurrentHooks},
                               [](const queries::Hook& h) {
                                   // The install targets become one text value, ?12, so the stored
                                   // row is compared with that text and not target by target.
                                   return std::array<Value, 13>{
                                       text(h.id),           text(h.project_id),   text(h.name),
                                       text(h.trigger_event), optional_text(h.tool_filter), text(h.action),
                                       text(h.drift_threshold), text(h.fail_mode), Value{h.priority},
                                       flag(h.active),       flag(h.system_origin),
                                       Value{queries::install_targets_text(h.install_targets)}, text(h.created_at)};
                               });
    if (!hooks) return hooks;

    // Nodes before edges and mappings: a deleted node takes its edges and mappings with it, and
    // the edges and mappings written back find their nodes.
    auto nodes = restore_table(main, kContextNodeTable, all_of(state.context_nodes),
                               TableWrites{kUpdateNode, kInsertNode, kCurrentNodes},
                               [](const queries::SnapshotContextNode& n) {
                                   return std::array<Value, 12>{
                                       text(n.id),          text(n.project_id),  text(n.name),
                                       text(n.type),        text(n.scope_level), text(n.scope_name),
                                       text(n.content),     flag(n.active),      optional_text(n.phase_id),
                                       optional_text(n.task_id), text(n.created_at), text(n.updated_at)};
                               },
                               &written_nodes);
    if (!nodes) return nodes;

    // An edge that went with a deleted node is gone before this scan. If the snapshot lists the
    // same edge id between other nodes, it is inserted rather than updated, and so loses its
    // earlier origin and confidence.
    auto edges = restore_table(main, kContextEdgeTable, all_of(state.context_edges),
                               TableWrites{kUpdateEdge, kInsertEdge, kCurrentEdges},
                               [](const queries::SnapshotContextEdge& e) {
                                   return std::array<Value, 5>{text(e.id), text(e.source_node_id),
                                                               text(e.target_node_id), text(e.relationship),
                                                               text(e.created_at)};
                               });
    if (!edges) return edges;

    // The last table's result is the result of the whole call.
    return restore_table(main, kFileMappingTable, all_of(state.file_mappings),
                         TableWrites{kUpdateMapping, kInsertMapping, kCurrentMappings},
                         [](const queries::SnapshotFileMapping& m) {
                             return std::array<Value, 5>{text(m.id), text(m.project_id), text(m.glob_pattern),
                                                         text(m.context_node_id), text(m.created_at)};
                         });
}

}  // namespace kestrune::db::rollback
