/*
 * Makes row ids from SQLite's own random source and reads time stamp fields. Both kinds of id are
 * 32 lowercase hex digits; the time-ordered kind spends the first 12 on the clock.
 */
#include "db/row_id.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"

namespace kestrune::db {

namespace {

// The text SQLite's randomness gives for `query`, one row of one column.
Result<std::string> random_hex(Connection& connection, std::string_view query) {
    auto stmt = connection.prepare(query);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return fail(DbError{21 /*SQLITE_MISUSE*/, 21, "row id query returned no row"});
    // The text is returned as an owned string, so it stays valid once the statement is gone.
    return stmt->column_text(0);
}

}  // namespace

Result<std::string> new_row_id(Connection& connection) {
    // 16 random bytes become 32 hex digits, without dashes.
    return random_hex(connection, "SELECT lower(hex(randomblob(16)))");
}

Result<std::string> new_time_ordered_row_id(Connection& connection, std::chrono::system_clock::time_point now) {
    auto random = random_hex(connection, "SELECT lower(hex(randomblob(10)))");
    if (!random) return random;
    // The zero-padded time comes first, so sorting ids as text sorts them by millisecond: 255 ms
    // gives `0000000000ff`. Ids from the same millisecond fall in random order.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // 12 hex digits hold 48 bits of milliseconds: enough until the year 10889.
    return fmt::format("{:012x}{}", static_cast<std::uint64_t>(millis) & 0xffffffffffffULL, *random);
}

Result<OffsetTimestamp> parse_rfc3339_field(std::string_view field, std::string_view text) {
    auto parsed = util::time::read_rfc3339(text);
    if (parsed) return *parsed;
    // The message carries the field name and the refused text, so a caller can show it as it is.
    return fail(AppError::other(fmt::format("{} is not an RFC 3339 timestamp ({}): {}", field, text, parsed.error().why)));
}

}  // namespace kestrune::db
