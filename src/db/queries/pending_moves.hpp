// Pending moves (`pending_move`): proposals to move a file's evidence from one ticket to another,
// and the moves the developer made by answering a flag. One row per project, from ticket, to ticket
// and path, whatever its status, so a decided proposal blocks the same proposal coming back. Paths
// are kept as given: a path with backslashes and the same path with slashes are different keys.
//
// The caller holds the main connection under the labelled lock; nothing here locks or begins a
// transaction (a caller that needs several calls to stand or fall together wraps them in its own
// savepoint). Times are canonical (UTC, milliseconds, "Z").
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
class Statement;
}  // namespace kestrune::db

namespace kestrune::db::queries {

enum class PendingMoveSource { AgentJustify, SameBlob, User };
std::string_view pending_move_source_text(PendingMoveSource source);  // "agent_justify", "same_blob", "user"
std::optional<PendingMoveSource> parse_pending_move_source(std::string_view text);  // exact texts only

enum class PendingMoveStatus { Pending, Confirmed, Dismissed };
std::string_view pending_move_status_text(PendingMoveStatus status);  // "pending", "confirmed", "dismissed"
std::optional<PendingMoveStatus> parse_pending_move_status(std::string_view text);  // exact texts only

struct PendingMove {
    std::string id;
    std::string project_id;
    std::string receipt_id;  // the receipt that proposed or last confirmed the move
    std::string path;
    std::string from_task_id;
    std::string to_task_id;
    std::optional<std::string> blob_oid;
    std::optional<std::string> session_id;
    PendingMoveSource source = PendingMoveSource::SameBlob;
    PendingMoveStatus status = PendingMoveStatus::Pending;
    std::string created_at;
    std::optional<std::string> decided_at;
    bool operator==(const PendingMove&) const = default;
};

struct NewPendingMove {
    std::string_view project_id;
    std::string_view receipt_id;
    std::string_view path;
    std::string_view from_task_id;
    std::string_view to_task_id;
    std::optional<std::string_view> blob_oid;
    std::optional<std::string_view> session_id;
    PendingMoveSource source = PendingMoveSource::SameBlob;
};

// Inserts the proposal as pending with a new id and the current time and returns it; none when a
// row of the same project, tickets and path already exists in any status (that row is untouched).
Result<std::optional<PendingMove>> insert_pending_move(Connection& connection, const NewPendingMove& move);

// A move the developer made: stored confirmed with source user at `decided_at` (RFC 3339 text the
// caller took once). Over an existing row of the same key, whatever its source and status, that row
// becomes the confirmed user move (new receipt, no blob or session) and keeps its id and creation
// time.
Result<PendingMove> record_user_move(Connection& connection, std::string_view project_id, std::string_view receipt_id,
                                     std::string_view path, std::string_view from_task_id,
                                     std::string_view to_task_id, std::string_view decided_at);

// Sets the status (confirmed or dismissed) and the decision time of a move that is still pending;
// false, with nothing changed, for a missing or already decided move.
Result<bool> decide_pending_move(Connection& connection, std::string_view move_id, PendingMoveStatus status);

Result<std::optional<PendingMove>> get_pending_move(Connection& connection, std::string_view move_id);
// Exact match on all four values.
Result<std::optional<PendingMove>> find_pending_move(Connection& connection, std::string_view project_id,
                                                     std::string_view from_task_id, std::string_view to_task_id,
                                                     std::string_view path);
// The project's moves with that status, oldest first (`created_at`, then `id`).
Result<std::vector<PendingMove>> pending_moves_by_status(Connection& connection, std::string_view project_id,
                                                         PendingMoveStatus status);
// The project's still-pending moves out of the ticket, oldest first (`created_at`, then `id`).
Result<std::vector<PendingMove>> pending_moves_from_task(Connection& connection, std::string_view project_id,
                                                         std::string_view from_task_id);
// The automatic moves (source other than user) per status: always pending, confirmed, dismissed,
// in that order, zero included.
Result<std::vector<std::pair<PendingMoveStatus, std::int64_t>>> count_auto_moves_by_status(
    Connection& connection, std::string_view project_id);
// How many of the project's moves of the source, in any status, were created in the current policy
// week (Monday 00:00:00.000 UTC onwards); a stored time that does not read is not counted.
Result<std::int64_t> pending_moves_this_week(Connection& connection, std::string_view project_id,
                                             PendingMoveSource source);

// The SELECT list every whole-row read uses (twelve columns in table order), for statements of other
// modules that read rows with `pending_move_from_row`.
inline constexpr std::string_view kPendingMoveColumns =
    "id, project_id, receipt_id, path, from_task_id, to_task_id, blob_oid, session_id, source, status, created_at, "
    "decided_at";
// One row selected with `kPendingMoveColumns`. An unknown source (reported first) or status fails
// with a conversion failure of that column: "pending_move: unknown value <text>".
std::expected<PendingMove, core::DbError> pending_move_from_row(const Statement& row);

}  // namespace kestrune::db::queries
