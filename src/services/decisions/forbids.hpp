// A decision's `forbids` list: the strings that the decision rules out, stored as the JSON text
// of an array of strings.
//
// Works on a connection the caller already holds; takes no lock.
#pragma once

#include <string>

#include "core/app_error.hpp"
#include "db/queries/decisions.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::decisions {

// Stores `forbids` on the decision and returns the decision read back. Refused before any write:
// text that is not JSON (Invalid "forbids is not valid JSON: <reader message>") or JSON that is
// not an array of strings (Invalid "forbids must be a JSON array of strings"). An unknown id
// fails with NotFound "decision not found: <id>". The text is stored exactly as given.
Result<db::queries::Decision> update_decision_forbids(db::Connection& connection, const std::string& decision_id,
                                                      const std::string& forbids);

}  // namespace kestrune::services::decisions
