/*
 * Keeps a bounded store of line prints by blob id, trimming it after each write; reading a content
 * does not renew it.
 */
#include "db/queries/line_prints.hpp"

#include <cstdint>

#include "db/connection.hpp"
#include "db/rows/collect.hpp"
#include "db/rows/row_steps.hpp"

namespace kestrune::db::queries {

namespace {

// REPLACE removes the old row and inserts a new one, whose new id makes the content the newest.
constexpr std::string_view kKeep = "INSERT OR REPLACE INTO blob_line_print (blob_oid, prints) VALUES (?1, ?2)";
// With a highest id of 5000 and 2048 to keep, ids up to 2952 go. Ids freed by replaced rows count
// too, so fewer than 2048 rows may remain.
constexpr std::string_view kTrim =
    "DELETE FROM blob_line_print WHERE id <= (SELECT MAX(id) FROM blob_line_print) - ?1";
constexpr std::string_view kPrintsOf = "SELECT prints FROM blob_line_print WHERE blob_oid = ?1";

}  // namespace

Result<void> keep_line_prints(Connection& connection, std::string_view blob_oid, std::string_view prints) {
    if (auto kept = connection.execute(kKeep, blob_oid, prints); !kept) return fail(kept.error());
    if (auto trimmed = connection.execute(kTrim, static_cast<std::int64_t>(kKeptLinePrints)); !trimmed) {
        return fail(trimmed.error());
    }
    return {};
}

Result<std::optional<std::string>> line_prints_of(Connection& connection, std::string_view blob_oid) {
    return rows::select_first_row(connection, kPrintsOf, rows::next_text_row_wrapped, blob_oid);
}

}  // namespace kestrune::db::queries
