// The policy ledger (`policy_ledger`): one row per receipt the policy decided, with the JSON record
// of why. The caller holds the lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// The receipt's stored `justification_json` text; none when the receipt has no ledger entry.
Result<std::optional<std::string>> ledger_justification_json(Connection& connection, std::string_view receipt_id);

}  // namespace kestrune::db::queries
