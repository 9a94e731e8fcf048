// The forms values take on their way into the main database: canonical timestamps, byte limits
// on stored texts, the cutoff of the 90-day retention of the hook tables, and tickets that exist.
//
// Canonical timestamps are UTC with exactly three fraction digits and "Z"
// (2026-01-02T03:04:05.678Z; further digits are dropped, not rounded): the form of the database's
// own stamps, so stored times order correctly as text. Pure functions; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {

class Connection;

// How long rows of the hook tables (touches, utterances, the write ledger) are kept.
inline constexpr std::chrono::seconds kHookRowRetention{7'776'000};

// The canonical form of an RFC 3339 text (any offset). Error: "<field> is not an RFC 3339
// timestamp (<text>): <why>".
Result<std::string> canonical_timestamp(std::string_view field, std::string_view text);

// The same check where the message quotes the received text in double quotes with backslash
// escapes: "<field> is not an RFC 3339 timestamp (\"<text>\"): <why>".
Result<std::string> canonical_timestamp_quoted(std::string_view field, std::string_view text);

// The canonical form of an instant.
std::string canonical_timestamp(std::chrono::system_clock::time_point when);

// `now` less the retention, canonical: rows stamped before it are pruned.
std::string retention_cutoff(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The texts as a compact JSON array, in the given order. A text that is not UTF-8 is refused with a
// serialization error ("<column>: text is not UTF-8"), never stored altered.
Result<std::string> text_array_json(std::string_view column, const std::vector<std::string>& texts);

// Refuses (kind Invalid) a text longer than `limit` bytes: "<column> is <n> bytes; the limit is
// <limit>". Nothing is cut here; callers cut before storing.
Result<void> check_byte_limit(std::string_view column, std::string_view text, std::size_t limit);

// Where a row's ticket is dropped because no task has it (DEBUG, field `task_id`).
struct UnknownTicketReport {
    std::string_view target;
    std::string_view message;
};

// The ticket to store with a row: `ticket` when a task has that id, else none, reported. A ticket
// deleted meanwhile must not fail the row, which is still worth keeping without it.
Result<std::optional<std::string_view>> known_ticket(Connection& connection, std::optional<std::string_view> ticket,
                                                     UnknownTicketReport report);

}  // namespace kestrune::db
