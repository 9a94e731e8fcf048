#include "db/queries/policy_ledger.hpp"

#include "db/connection.hpp"

namespace kestrune::db::queries {

Result<std::optional<std::string>> ledger_justification_json(Connection& connection, std::string_view receipt_id) {
    static constexpr std::string_view kJustification =
        "SELECT justification_json FROM policy_ledger WHERE receipt_id = ?1";
    auto value = connection.query_value(kJustification, receipt_id);
    if (!value) return fail(value.error());
    if (!*value) return std::optional<std::string>{};
    // The column is NOT NULL TEXT; any other storage class reads as no justification.
    const auto* text = std::get_if<std::string>(&**value);
    if (text == nullptr) return std::optional<std::string>{std::string()};
    return std::optional<std::string>{*text};
}

}  // namespace kestrune::db::queries
