// The SQL of the room snapshot: a project's rows of each synced table as its scope predicate
// selects them, the chain-head rows a snapshot carries or replaces, and the `sync_op` rows a
// rebuild keeps (unsent operations) or lays back (operations the room sequenced after the
// snapshot).
//
// Table and column names come only from the constant row descriptions (sync_rows.hpp); every
// value is bound. The caller holds the connection and, for the rebuild, the open transaction.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_error.hpp"
#include "db/queries/sync_rows.hpp"
#include "db/queries/sync_scoped_rows.hpp"

namespace kestrune::db::queries {

// The ids of the project's rows of the table, in the order the database yields them.
Result<std::vector<std::string>> read_scoped_ids(Connection& connection, const RowSpec& spec,
                                                 std::string_view project_id);

// True when the one-parameter query (constant text) yields a row.
Result<bool> row_exists(Connection& connection, std::string_view sql, std::string_view value);

// Device id to the stored op hash text of every `sync_chain_head` row of the project.
Result<std::map<std::string, std::string>> read_chain_head_rows(Connection& connection, std::string_view project_id);
// Turns every chain head of the project that a snapshot at `floor` covers (one this member
// verified at or below it, or a hint already) into a hint: `seq` NULL.
Result<void> loosen_chain_heads(Connection& connection, std::string_view project_id, std::int64_t floor);
// A chain head known only as a hint (`seq` NULL, verified now), from a snapshot or from the
// operation that superseded one; it never replaces a head this member verified.
Result<void> write_chain_hint(Connection& connection, std::string_view project_id, std::string_view device_id,
                              std::string_view op_hash);
// Whether `op_hash` names an operation of the device that this member holds sequenced before the
// one its chain head names: a head older than where this member verified the chain.
Result<bool> names_op_before_chain_head(Connection& connection, std::string_view project_id, std::string_view device_id,
                                        std::string_view op_hash);
// The zero head as a hint for a device this member holds no head of at all.
Result<void> add_zero_chain_hint(Connection& connection, std::string_view project_id, std::string_view device_id);

using EntityKey = std::pair<std::string, std::string>;  // (entity, entity_id) as `sync_op` stores them

// The parent rows a row of `table` refers to: (its column, the parent's table), from the schema.
Result<std::vector<std::pair<std::string, std::string>>> row_references(Connection& connection, std::string_view table);
// Those of them that the parent's deletion clears (ON DELETE SET NULL): references a row may lose.
Result<std::vector<std::pair<std::string, std::string>>> optional_row_references(Connection& connection,
                                                                                 std::string_view table);
// Whether `table` (a name the schema gave) holds a row with this id.
Result<bool> table_holds_row(Connection& connection, std::string_view table, std::string_view id);

// (entity, entity_id) of the project's create operations the room has not sequenced yet.
Result<std::vector<EntityKey>> unsent_create_keys(Connection& connection, std::string_view project_id);
// The `created_at` that a create operation of either project id gave its row here, this device's
// own (sent or not) or one the room sequenced, by (entity, entity_id); creates without one are left
// out.
Result<std::vector<std::pair<EntityKey, std::string>>> created_row_stamps(Connection& connection, std::string_view project_a,
                                                                          std::string_view project_b);
// (entity, entity_id) of the create operations of either project id sequenced above `upto_seq`.
Result<std::vector<EntityKey>> logged_create_keys(Connection& connection, std::string_view project_a,
                                                  std::string_view project_b, std::int64_t upto_seq);
// (entity, entity_id) of the rows that operations the room sequenced above `created_above` and at or
// below `upto_seq` created (received ones verified here) and that no sequenced or unsent delete of
// either project id removes.
Result<std::vector<EntityKey>> room_held_row_keys(Connection& connection, std::string_view project_a,
                                                  std::string_view project_b, std::int64_t upto_seq,
                                                  std::int64_t created_above = 0);
// The highest room number at or below `upto_seq` that no operation of either project id holds: one
// this member never took (a snapshot covered it, or it was lost); none when it holds every one.
Result<std::optional<std::int64_t>> highest_missing_seq(Connection& connection, std::string_view project_a,
                                                        std::string_view project_b, std::int64_t upto_seq);
// Distinct (entity, entity_id) of the unsent delete operations of either project id.
Result<std::vector<EntityKey>> pending_delete_keys(Connection& connection, std::string_view project_a,
                                                   std::string_view project_b);
// Distinct (entity, entity_id) of the unsent update operations of either project id, with the
// tasks the unsent reorders list (laid back as updates of their order).
Result<std::vector<EntityKey>> pending_update_keys(Connection& connection, std::string_view project_a,
                                                   std::string_view project_b);

// One `sync_op` row as stored, kind and payload still text.
struct StoredOpRow {
    std::string op_id, project_id, device_id;
    std::int64_t counter = 0;
    std::optional<std::int64_t> seq;
    std::string kind, entity, entity_id, payload, actor, actor_detail, created_at;
};
// The operations of either project id sequenced above `upto_seq`, by seq then op id.
Result<std::vector<StoredOpRow>> sequenced_ops_above(Connection& connection, std::string_view project_a,
                                                     std::string_view project_b, std::int64_t upto_seq);
// Every operation of the project's rows that the room refused an operation of for good, in the
// order stored, so that a reader can tell which of a refused update's fields a later operation
// wrote again and which operation the room holds as the row's last change.
Result<std::vector<StoredOpRow>> ops_of_refused_rows(Connection& connection, std::string_view project_id);
}  // namespace kestrune::db::queries
