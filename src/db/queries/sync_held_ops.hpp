// The operations of the room that the sync engine holds back until they can be taken in: their
// rows in `sync_held_op`, keyed by the room's id (the project's `cloud_project_id`) and the op id,
// listed in the room's order (`seq`).
//
// Constant SQL with bound values; the engine holds its own connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct HeldOpRow {
    std::string room_id;
    std::string op_id;
    std::int64_t seq = 0;
    std::string device_id;
    std::string entity;
    std::string entity_id;
    std::string reason;
    std::string wire_op;
    std::optional<std::string> opened_op;
    // Whole seconds since it was first held (a later hold of the same op keeps the first time).
    std::int64_t held_seconds = 0;
};

// Inserts the row, or replaces the reason and opened form of the one held already.
Result<void> hold_op(Connection& connection, const HeldOpRow& row);
Result<void> release_held_op(Connection& connection, std::string_view room_id, std::string_view op_id);
// In the room's order.
Result<std::vector<HeldOpRow>> list_held_ops(Connection& connection, std::string_view room_id);
Result<bool> op_is_held(Connection& connection, std::string_view room_id, std::string_view op_id);
// The reason the operation is held for; none when it is not held.
Result<std::optional<std::string>> held_reason_of(Connection& connection, std::string_view room_id,
                                                  std::string_view op_id);

// Whether an operation of this device waits to be opened for one of the two reasons.
Result<bool> device_has_unopened_held_op(Connection& connection, std::string_view room_id, std::string_view device_id,
                                         std::string_view reason, std::string_view other_reason);
// The room's seq of the operation the device's verified chain head names; none without a head
// or a seq.
Result<std::optional<std::int64_t>> chain_head_seq(Connection& connection, std::string_view project_id,
                                                   std::string_view device_id);
// Whether this member holds the device's chain only as a hint: a head with no seq (given by a
// snapshot), which the device's next operation may supersede.
Result<bool> chain_head_is_hint(Connection& connection, std::string_view project_id, std::string_view device_id);
// Whether an operation of this device sequenced before `seq` waits.
Result<bool> device_has_earlier_held_op(Connection& connection, std::string_view room_id, std::string_view device_id,
                                        std::int64_t seq);
// Drops what waits at or below a snapshot's floor: the snapshot taken holds the room up to it.
Result<void> drop_held_ops_through(Connection& connection, std::string_view room_id, std::int64_t floor);
// Whether an operation of this device was refused as damaged (its signature, tag, header or form)
// and that refusal still stands.
Result<bool> device_has_damaged_op(Connection& connection, std::string_view project_id, std::string_view device_id);
// Whether an operation of this row sequenced before `seq` waits (later ones of the row follow it).
Result<bool> row_has_earlier_held_op(Connection& connection, std::string_view room_id, std::string_view entity_id,
                                     std::int64_t seq);
// The highest counter of the device's operations verified here or held opened: an operation at or
// below it that does not continue the chain can never verify.
Result<std::int64_t> newest_taken_counter(Connection& connection, std::string_view project_id, std::string_view room_id,
                                          std::string_view device_id);

// The entity of a row some recorded operation names (so the row was here once); none when no
// operation of this device's log names it.
Result<std::optional<std::string>> entity_of_logged_row(Connection& connection, std::string_view entity_id);
// Whether a recorded operation deleted the row: nothing sequenced later brings it back.
Result<bool> row_deleted_in_log(Connection& connection, std::string_view entity_id);
// Whether an operation the room sequenced after `seq` deleted the row.
Result<bool> row_deleted_in_log_after(Connection& connection, std::string_view entity_id, std::int64_t seq);
// Whether a conflict of any kind is recorded for the operation.
Result<bool> op_has_conflict(Connection& connection, std::string_view project_id, std::string_view op_id);

struct HeldReasonCount {
    std::string reason;
    std::int64_t count = 0;
    std::string first_device;  // the device of the earliest operation held for this reason
};
// Per reason, first the reason of the earliest held operation (what the others wait behind).
Result<std::vector<HeldReasonCount>> count_held_ops(Connection& connection, std::string_view room_id);

}  // namespace kestrune::db::queries
