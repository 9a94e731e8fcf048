/*
 * Stores received operations that are being held in `sync_held_op`, and answers questions about
 * them together with the chain heads, the operation log and the conflicts. Rows enter through
 * hold_op, which may run again for the same operation, and leave one at a time through
 * release_held_op or in bulk through drop_held_ops_through. Most questions are existence probes
 * that share any_row. Held rows are keyed by room, while heads and conflicts are keyed by project,
 * so the two ids must not be interchanged.
 */
#include "db/queries/sync_held_ops.hpp"

#include "db/connection.hpp"

namespace kestrune::db::queries {

namespace {

// Holding an operation again replaces only its reason and opened_op. The seq, the device and
// wire_op stay as first stored, and held_at is not touched, so the age that kList computes keeps
// running. A second hold without an opened text sets opened_op back to NULL. The conflict target
// relies on a unique key over (room_id, op_id), without which SQLite rejects the statement.
constexpr std::string_view kHold =
    "INSERT INTO sync_held_op (room_id, op_id, seq, device_id, entity, entity_id, reason, wire_op, opened_op) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
    "ON CONFLICT (room_id, op_id) DO UPDATE SET reason = excluded.reason, opened_op = excluded.opened_op";
constexpr std::string_view kRelease = "DELETE FROM sync_held_op WHERE room_id = ?1 AND op_id = ?2";
// julianday counts in days, so the difference times 86400 is in seconds, and the cast cuts off the
// fraction: half a day gives about 43200, and 90.7 seconds give 90.
constexpr std::string_view kList =
    "SELECT room_id, op_id, seq, device_id, entity, entity_id, reason, wire_op, opened_op, "
    "CAST((julianday('now') - julianday(held_at)) * 86400 AS INTEGER) FROM sync_held_op "
    "WHERE room_id = ?1 ORDER BY seq ASC";
constexpr std::string_view kReasonOf = "SELECT reason FROM sync_held_op WHERE room_id = ?1 AND op_id = ?2";

constexpr std::string_view kIsHeld = "SELECT 1 FROM sync_held_op WHERE room_id = ?1 AND op_id = ?2";
constexpr std::string_view kDeviceUnopened =
    "SELECT 1 FROM sync_held_op WHERE room_id = ?1 AND device_id = ?2 AND opened_op IS NULL AND reason IN (?3, ?4) "
    "LIMIT 1";
constexpr std::string_view kHeadSeq = "SELECT seq FROM sync_chain_head WHERE project_id = ?1 AND device_id = ?2";
constexpr std::string_view kHintHead =
    "SELECT 1 FROM sync_chain_head WHERE project_id = ?1 AND device_id = ?2 AND seq IS NULL";
// The comparison is strict, so the operation at ?3 does not count as held before itself.
constexpr std::string_view kDeviceHeldBefore =
    "SELECT 1 FROM sync_held_op WHERE room_id = ?1 AND device_id = ?2 AND seq < ?3 LIMIT 1";
// The bound is inclusive: with a floor of 40, the row at seq 40 goes and the one at 41 stays.
constexpr std::string_view kDropThrough = "DELETE FROM sync_held_op WHERE room_id = ?1 AND seq <= ?2";
constexpr std::string_view kRowHeld =
    "SELECT 1 FROM sync_held_op WHERE room_id = ?1 AND entity_id = ?2 AND seq < ?3 LIMIT 1";
// An op_id is the device id, one separator character and the counter. For device `dev1` and op_id
// `dev1:17` the length is 4, so substr starts at 6 and yields 17. The cast makes counters compare
// as numbers, since as text '9' would beat '10'. The outer MAX skips NULL, so an empty side does
// not hide the other: 12 in the log and 15 held give 15. Unverified log rows and unopened held
// rows are left out.
constexpr std::string_view kNewestTaken =
    "SELECT MAX(c) FROM ("
    "SELECT MAX(counter) AS c FROM sync_op WHERE project_id = ?1 AND device_id = ?2 AND verified_at IS NOT NULL "
    "UNION ALL SELECT MAX(CAST(substr(op_id, length(device_id) + 2) AS INTEGER)) FROM sync_held_op "
    "WHERE room_id = ?3 AND device_id = ?2 AND opened_op IS NOT NULL)";
// SQLite gives the bare `device_id` from the row that holds MIN(seq).
constexpr std::string_view kCount =
    "SELECT reason, COUNT(*), device_id, MIN(seq) AS first FROM sync_held_op WHERE room_id = ?1 GROUP BY reason "
    "ORDER BY first ASC";
// Comparing the prefix together with its colon keeps device `a` from matching `ab:3`. Unlike LIKE,
// substr gives `%` and `_` in an id no special meaning. Resolved integrity rows no longer count.
constexpr std::string_view kDamagedOfDevice =
    "SELECT 1 FROM sync_conflict WHERE project_id = ?1 AND kind = 'integrity' AND status = 'pending' "
    "AND substr(op_id, 1, length(?2) + 1) = ?2 || ':' "
    "AND losing_value IN ('BAD_SIG', 'DECRYPT', 'HDR_MISMATCH', 'MALFORMED') LIMIT 1";

constexpr std::string_view kLoggedRow = "SELECT entity FROM sync_op WHERE entity_id = ?1 LIMIT 1";
constexpr std::string_view kDeletedInLog = "SELECT 1 FROM sync_op WHERE entity_id = ?1 AND kind = 'delete' LIMIT 1";
// A delete whose seq is NULL never satisfies `seq > ?2`, so it is found by kDeletedInLog but not
// here.
constexpr std::string_view kDeletedInLogAfter =
    "SELECT 1 FROM sync_op WHERE entity_id = ?1 AND kind = 'delete' AND seq > ?2 LIMIT 1";
// Neither kind nor status is tested, so a resolved conflict of any kind counts too.
constexpr std::string_view kOpConflict = "SELECT 1 FROM sync_conflict WHERE project_id = ?1 AND op_id = ?2 LIMIT 1";

// True when the statement yields a row, whatever its value. It suits only probes that return no
// row for "no"; a bare aggregate such as MAX returns a row even over an empty table and would
// always read as true.
Result<bool> any_row(Connection& connection, std::string_view sql, auto&&... args) {
    auto value = connection.query_value(sql, std::forward<decltype(args)>(args)...);
    if (!value) return fail(value.error());
    return value->has_value();
}

}  // namespace

Result<void> hold_op(Connection& connection, const HeldOpRow& row) {
    auto done = connection.execute(kHold, row.room_id, row.op_id, row.seq, row.device_id, row.entity, row.entity_id,
                                   row.reason, row.wire_op, row.opened_op);
    if (!done) return fail(done.error());
    return {};
}

Result<void> release_held_op(Connection& connection, std::string_view room_id, std::string_view op_id) {
    auto done = connection.execute(kRelease, room_id, op_id);
    if (!done) return fail(done.error());
    return {};
}

Result<std::vector<HeldOpRow>> list_held_ops(Connection& connection, std::string_view room_id) {
    auto statement = connection.prepare(kList);
    if (!statement) return fail(statement.error());
    statement->bind_all(room_id);
    std::vector<HeldOpRow> rows;
    // Steps until the statement reports no more rows. An error midway returns only the error and
    // discards the rows gathered so far, so a caller never gets a partial list.
    while (true) {
        auto row = statement->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        // Positions follow the select list of kList. The opened text starts as none and is filled
        // in below only when the column holds a value.
        HeldOpRow held{statement->column_text(0), statement->column_text(1), statement->column_int64(2),
                       statement->column_text(3), statement->column_text(4), statement->column_text(5),
                       statement->column_text(6), statement->column_text(7), std::nullopt};
        // The NULL test keeps an operation that was never opened apart from one whose opened text
        // is present.
        if (!statement->column_is_null(8)) held.opened_op = statement->column_text(8);
        // Computed by the query at read time; hold_op does not write this field.
        held.held_seconds = statement->column_int64(9);
        rows.push_back(std::move(held));
    }
    return rows;
}

Result<bool> op_is_held(Connection& connection, std::string_view room_id, std::string_view op_id) {
    return any_row(connection, kIsHeld, room_id, op_id);
}

Result<std::optional<std::string>> held_reason_of(Connection& connection, std::string_view room_id,
                                                  std::string_view op_id) {
    auto value = connection.query_value(kReasonOf, room_id, op_id);
    if (!value) return fail(value.error());
    if (!*value) return std::optional<std::string>{};
    const auto* text = std::get_if<std::string>(&**value);
    return text ? std::optional<std::string>{*text} : std::optional<std::string>{};
}

Result<bool> device_has_unopened_held_op(Connection& connection, std::string_view room_id, std::string_view device_id,
                                         std::string_view reason, std::string_view other_reason) {
    return any_row(connection, kDeviceUnopened, room_id, device_id, reason, other_reason);
}

// None covers both a device without a head row and a head whose seq is NULL. chain_head_is_hint is
// true only for the second, so it tells the two apart.
Result<std::optional<std::int64_t>> chain_head_seq(Connection& connection, std::string_view project_id,
                                                   std::string_view device_id) {
    auto value = connection.query_value(kHeadSeq, project_id, device_id);
    if (!value) return fail(value.error());
    if (!*value) return std::optional<std::int64_t>{};
    const auto* seq = std::get_if<std::int64_t>(&**value);
    return seq ? std::optional<std::int64_t>{*seq} : std::optional<std::int64_t>{};
}

Result<bool> chain_head_is_hint(Connection& connection, std::string_view project_id, std::string_view device_id) {
    return any_row(connection, kHintHead, project_id, device_id);
}

Result<bool> device_has_earlier_held_op(Connection& connection, std::string_view room_id, std::string_view device_id,
                                        std::int64_t seq) {
    return any_row(connection, kDeviceHeldBefore, room_id, device_id, seq);
}

Result<void> drop_held_ops_through(Connection& connection, std::string_view room_id, std::int64_t floor) {
    if (auto ran = connection.execute(kDropThrough, room_id, floor); !ran) return fail(ran.error());
    return {};
}

Result<bool> device_has_damaged_op(Connection& connection, std::string_view project_id, std::string_view device_id) {
    return any_row(connection, kDamagedOfDevice, project_id, device_id);
}

Result<bool> row_has_earlier_held_op(Connection& connection, std::string_view room_id, std::string_view entity_id,
                                     std::int64_t seq) {
    return any_row(connection, kRowHeld, room_id, entity_id, seq);
}

Result<std::int64_t> newest_taken_counter(Connection& connection, std::string_view project_id, std::string_view room_id,
                                          std::string_view device_id) {
    // Binding follows the placeholders, where room_id is ?3, and not the parameter order, where it
    // precedes device_id.
    auto value = connection.query_value(kNewestTaken, project_id, device_id, room_id);
    if (!value) return fail(value.error());
    if (!*value) return std::int64_t{0};
    if (const auto* number = std::get_if<std::int64_t>(&**value)) return *number;
    // MAX over nothing is NULL and not an integer, so a device from which nothing was taken gets
    // 0.
    return std::int64_t{0};
}

// The lookup goes by entity_id alone, and with LIMIT 1 and no ordering, which of several logged
// operations answers is not defined.
Result<std::optional<std::string>> entity_of_logged_row(Connection& connection, std::string_view entity_id) {
    auto value = connection.query_value(kLoggedRow, entity_id);
    if (!value) return fail(value.error());
    if (!*value) return std::optional<std::string>{};
    const auto* text = std::get_if<std::string>(&**value);
    return text ? std::optional<std::string>{*text} : std::optional<std::string>{};
}

Result<bool> row_deleted_in_log(Connection& connection, std::string_view entity_id) {
    return any_row(connection, kDeletedInLog, entity_id);
}

Result<bool> row_deleted_in_log_after(Connection& connection, std::string_view entity_id, std::int64_t seq) {
    return any_row(connection, kDeletedInLogAfter, entity_id, seq);
}

Result<bool> op_has_conflict(Connection& connection, std::string_view project_id, std::string_view op_id) {
    return any_row(connection, kOpConflict, project_id, op_id);
}

// Gives one entry for each reason, ordered by the lowest seq held for it. With reason X at seq 5
// and 9 and reason Y at seq 3, Y comes first with count 1, then X with count 2 and the device of
// seq 5. The fourth column, the lowest seq itself, serves only the ordering and is not returned.
Result<std::vector<HeldReasonCount>> count_held_ops(Connection& connection, std::string_view room_id) {
    auto statement = connection.prepare(kCount);
    if (!statement) return fail(statement.error());
    statement->bind_all(room_id);
    std::vector<HeldReasonCount> counts;
    while (true) {
        auto row = statement->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        counts.push_back({statement->column_text(0), statement->column_int64(1), statement->column_text(2)});
    }
    return counts;
}

}  // namespace kestrune::db::queries
