// The JSON form of a decision, as the decision routes and pages of decisions answer it: ten
// members in field order, absent options as null. `forbids` stays a string holding the stored
// text of its JSON array.
#pragma once

#include "db/queries/decisions.hpp"

namespace kestrune::util::json {
class Writer;
}

namespace kestrune::api::records {

// The row as the decision readers give it.
using Decision = db::queries::Decision;

void serialize_decision(util::json::Writer& writer, const Decision& decision);

}  // namespace kestrune::api::records
