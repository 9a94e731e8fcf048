// The JSON form of a decision: ten members in field order, absent options as null, `forbids` kept
// as a string holding the stored text of its JSON array. The decision routes answer it and receipts
// keep a project's decisions in it.
#pragma once

#include "db/queries/decisions.hpp"

namespace kestrune::util::json {
class Writer;
}

namespace kestrune::services::decisions {

void write_decision_json(util::json::Writer& writer, const db::queries::Decision& decision);

}  // namespace kestrune::services::decisions
