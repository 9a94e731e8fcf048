// Restoring the child rows of the planning records from a snapshot: decisions, hooks, context
// nodes, context edges and file mappings, after the caller has restored projects, phases and
// tasks inside its own open transaction.
//
// Each table is made to hold exactly the snapshot's rows of its kind: every row whose id the
// snapshot lacks is deleted, whatever its project, then each snapshot row is updated by id and
// inserted when no row changed. Nothing here begins, commits or rolls back: on an error the caller
// rolls the whole restore back. Runs on the main connection under the caller's lock.
#pragma once

#include <string>
#include <string_view>
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/app_error.hpp"
#include "db/connection.hpp"
#include "db/rollback/row_upsert.hpp"

namespace kestrune::db::queries {
struct ProjectState;
}

namespace kestrune::db::rollback {

// The tables a restore rewrites; `delete_rows_not_in` accepts these names only.
inline constexpr std::string_view kProjectTable = "project";
inline constexpr std::string_view kPhaseTable = "phase";
inline constexpr std::string_view kTaskTable = "task";
inline constexpr std::string_view kDecisionTable = "decision_log";
inline constexpr std::string_view kHookTable = "hook";
inline constexpr std::string_view kContextNodeTable = "context_node";
inline constexpr std::string_view kContextEdgeTable = "context_edge";
inline constexpr std::string_view kFileMappingTable = "file_mapping";

using KeepIds = std::unordered_set<std::string_view>;

// Deletes every row of `table` whose id is not in `keep_ids` (cascades follow the schema). The
// table's ids are all read before the first deletion. Any other table name is an internal error.
Result<void> delete_rows_not_in(Connection& connection, std::string_view table, const KeepIds& keep_ids);

// Deletes the rows of `table` with these ids (cascades follow the schema); the table names as for
// `delete_rows_not_in`.
Result<void> delete_rows_by_id(Connection& connection, std::string_view table, const std::vector<std::string>& ids);

// How a restore writes one table: the update and insert of `RowUpsert`, and the SELECT of the
// table's current rows with the same columns in the same order (the id first).
struct TableWrites {
    std::string_view update;
    std::string_view insert;
    std::string_view current;
};

// Makes the table hold exactly `records`, each with the values `values_of` gives (one array, the
// same for the update and the insert): one scan of the table finds the rows the snapshot lacks,
// which are deleted, and the rows that already hold exactly their record's values, which are left
// alone (rewriting one would change nothing but cost a write of every index it is in); then the
// other records are written in order. An id listed twice ends with its later record. The ids
// written (updated or inserted) are added to `written` when given.
//
// The scan compares the statement's columns in place and keeps nothing of a row but a doomed id:
// at tens of thousands of rows, copying every row out was most of a rollback's hold.
template <typename Record, typename ValuesOf>
Result<void> restore_table(Connection& main, std::string_view table, const std::vector<const Record*>& records,
                           const TableWrites& sql, ValuesOf values_of, std::vector<std::string>* written = nullptr) {
    // Each id's last record: the one the table ends with.
    std::unordered_map<std::string_view, std::size_t> last_of;
    last_of.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) last_of.insert_or_assign(records[i]->id, i);

    std::vector<std::string> doomed;
    std::vector<bool> settled(records.size(), false);  // the row holds the record already
    {
        auto scan = main.prepare_uncached(sql.current);
        if (!scan) return fail(std::move(scan.error()));
        for (;;) {
            auto row = scan->step();
            if (!row) return fail(std::move(row.error()));
            if (!*row) break;
            const std::string_view id = column_text_view(*scan, 0);
            const auto found = last_of.find(id);
            if (found == last_of.end()) {
                doomed.emplace_back(id);
                continue;
            }
            const auto values = values_of(*records[found->second]);
            settled[found->second] = row_equals(*scan, values);
        }
    }
    // After the scan: a deletion while it is open could cascade into rows it has yet to read.
    if (auto deleted = delete_rows_by_id(main, table, doomed); !deleted) return deleted;

    auto upsert = RowUpsert::prepare(main, sql.update, sql.insert);
    if (!upsert) return fail(std::move(upsert.error()));
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (settled[i] || last_of.find(records[i]->id)->second != i) continue;
        const auto values = values_of(*records[i]);
        if (auto done = upsert->write(values); !done) return done;
        if (written) written->push_back(records[i]->id);
    }
    return {};
}

// Every record of a snapshot list, in order.
template <typename Record>
std::vector<const Record*> all_of(const std::vector<Record>& records) {
    std::vector<const Record*> out;
    out.reserve(records.size());
    for (const Record& record : records) out.push_back(&record);
    return out;
}

// True when `action` holds a control character a hook may not carry: U+0000-U+0008,
// U+000A-U+001F or U+007F-U+009F (a tab is allowed; line feed and carriage return are not).
bool has_invalid_control_char(std::string_view action);

// Decisions, hooks, context nodes, context edges and file mappings, in that order; the first
// failing statement ends it with its database error. A hook whose action fails
// `has_invalid_control_char` is left out (WARN "rollback: skipping hook with invalid control char
// in action") and a row with its id is deleted. A re-inserted edge takes the column defaults for
// origin, confidence, verification time and signals; an existing edge keeps them. An id listed
// twice leaves the later record.
// The ids of the context nodes written are added to `written_nodes`.
Result<void> restore_children(Connection& main, const queries::ProjectState& state,
                              std::vector<std::string>& written_nodes);

}  // namespace kestrune::db::rollback
