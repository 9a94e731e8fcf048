/*
 * Stores a receipt's dismissal with one bound INSERT and turns the number of changed rows into the
 * answer: 1 gives true, 0 gives false, and a database error is passed on.
 */
#include "db/queries/receipt_dismissals.hpp"

#include <string>

#include "db/connection.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kInsert =
    "INSERT OR IGNORE INTO receipt_dismissal (receipt_id, created_at) VALUES (?1, ?2)";

}  // namespace

Result<bool> insert_receipt_dismissal(Connection& connection, std::string_view receipt_id,
                                      std::string_view created_at) {
    auto changed = connection.execute(kInsert, std::string(receipt_id), std::string(created_at));
    if (!changed) return fail(changed.error());
    return *changed > 0;
}

}  // namespace kestrune::db::queries
