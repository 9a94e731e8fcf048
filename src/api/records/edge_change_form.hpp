// The JSON form of a proposed edge change: fourteen members in field order, absent optionals (and
// a non-finite confidence) written as null, `signals_json` as the stored text in a JSON string.
#pragma once

#include <string>
#include <vector>

#include "db/queries/edge_change_events.hpp"

namespace kestrune::util::json {
class Writer;
}

namespace kestrune::api::records {

void serialize_edge_change(util::json::Writer& writer, const db::queries::EdgeChangeEvent& event);
// A JSON array of proposals, in the order given.
std::string edge_changes_json(const std::vector<db::queries::EdgeChangeEvent>& events);

}  // namespace kestrune::api::records
