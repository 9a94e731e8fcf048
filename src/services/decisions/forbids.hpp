// A decision's `forbids` list: the strings that the decision rules out, stored as the JSON text
// of an array of strings.
#pragma once

#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "db/queries/decisions.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::decisions {

inline constexpr std::string_view kForbidsNotArrayOfStrings = "forbids must be a JSON array of strings";

// Passes a JSON array of strings (an empty one too). Otherwise Invalid: "forbids is not valid
// JSON: <reader message>" for text that is not JSON, `kForbidsNotArrayOfStrings` for any other
// JSON value.
Result<void> check_forbids(std::string_view forbids);

// Stores `forbids` on the decision directly (no operation recorded: the enforcement step's write)
// and returns the decision read back. Refused before any write as `check_forbids` refuses; an
// unknown id fails with NotFound "decision not found: <id>". The text is stored exactly as given.
// Works on a connection the caller already holds; takes no lock.
Result<db::queries::Decision> update_decision_forbids(db::Connection& connection, const std::string& decision_id,
                                                      const std::string& forbids);

}  // namespace kestrune::services::decisions
