// The facts an agent's justification of a receipt adds to the receipt's next version: a file the
// agent denies having written although it did, and a file it moves to another ticket. Read from
// the receipt's policy ledger entry under the caller's database lock.
#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::policy {

// The fact objects ({"fact", "evidence"}) of the justification's file answers, in path order;
// empty when the receipt has no ledger entry or its justification cannot be read. Database
// errors are returned.
Result<std::vector<nlohmann::ordered_json>> justification_facts(db::Connection& connection, std::string_view receipt_id);

}  // namespace kestrune::services::policy
