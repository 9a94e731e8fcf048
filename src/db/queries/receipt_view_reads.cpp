/*
 * Two small lookups by receipt id: the attested JSON together with the dismissal time, or the
 * dismissal time alone. Statement and column read failures come back as errors, apart from the
 * empty result that means no row was found.
 */
#include "db/queries/receipt_view_reads.hpp"

#include "db/connection.hpp"
#include "db/rows/column_read.hpp"

namespace kestrune::db::queries {

namespace {

// The LEFT JOIN keeps a receipt that has no dismissal and yields NULL for its time. An inner join
// would make such a receipt look missing.
constexpr std::string_view kExtras =
    "SELECT r.agent_attested_json, d.created_at FROM ticket_receipt r "
    "LEFT JOIN receipt_dismissal d ON d.receipt_id = r.id WHERE r.id = ?1";

constexpr std::string_view kDismissedAt = "SELECT created_at FROM receipt_dismissal WHERE receipt_id = ?1";

}  // namespace

Result<std::optional<ReceiptViewExtras>> receipt_view_extras(Connection& connection, std::string_view receipt_id) {
    auto statement = connection.prepare(kExtras);
    if (!statement) return fail(statement.error());
    statement->bind_all(std::string(receipt_id));
    auto row = statement->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<ReceiptViewExtras>{};
    auto attested = rows::read_text(*statement, 0);
    if (!attested) return fail(AppError(std::move(attested.error())));
    auto dismissed = rows::read_optional_text(*statement, 1);
    if (!dismissed) return fail(AppError(std::move(dismissed.error())));
    return std::optional<ReceiptViewExtras>{ReceiptViewExtras{std::move(*attested), std::move(*dismissed)}};
}

Result<std::optional<std::string>> receipt_dismissed_at(Connection& connection, std::string_view receipt_id) {
    auto value = connection.query_value(kDismissedAt, receipt_id);
    if (!value) return fail(value.error());
    // Two layers are unwrapped: the result holds an error or an optional, and an empty optional
    // means no dismissal row.
    if (!*value) return std::optional<std::string>{};
    const auto* text = std::get_if<std::string>(&**value);
    // A row whose value is not text is reported as an error, so it can't pass for a receipt that
    // was never dismissed.
    if (text == nullptr) return fail(AppError(rows::text_conversion_failure(0, "receipt_dismissal.created_at is not text")));
    return std::optional<std::string>{*text};
}

}  // namespace kestrune::db::queries
