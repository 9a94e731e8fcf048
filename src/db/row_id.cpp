#include "db/row_id.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"

namespace kestrune::db {

Result<std::string> new_row_id(Connection& connection) {
    auto stmt = connection.prepare("SELECT lower(hex(randomblob(16)))");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return fail(DbError{21 /*SQLITE_MISUSE*/, 21, "row id query returned no row"});
    return stmt->column_text(0);
}

Result<OffsetTimestamp> parse_rfc3339_field(std::string_view field, std::string_view text) {
    auto parsed = util::time::read_rfc3339(text);
    if (parsed) return *parsed;
    return fail(AppError::other(fmt::format("{} is not an RFC 3339 timestamp ({}): {}", field, text, parsed.error().why)));
}

}  // namespace kestrune::db
