// What the receipt view shows of a stored version beside its seventeen columns: the paths only the
// agent's claims would explain (`agent_attested_json`) and when the version was dismissed.
//
// Constant SQL with bound values only; the caller holds the main database lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct ReceiptViewExtras {
    std::string agent_attested_json = "[]";
    std::optional<std::string> dismissed_at;
};

// None when there is no such receipt.
Result<std::optional<ReceiptViewExtras>> receipt_view_extras(Connection& connection, std::string_view receipt_id);

// When the user dismissed the receipt; none when it was not dismissed (or does not exist).
Result<std::optional<std::string>> receipt_dismissed_at(Connection& connection, std::string_view receipt_id);

}  // namespace kestrune::db::queries
