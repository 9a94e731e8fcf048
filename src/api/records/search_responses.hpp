// The answer of the spec search routes: the hits as a bare JSON array (never an object), in the
// order the search ranked them.
#pragma once

#include <vector>

#include "api/records/response_values.hpp"
#include "db/queries/spec_search.hpp"

namespace kestrune::api::records {

void write_json(util::json::Writer& writer, const db::queries::SearchHit& hit);
void write_json(util::json::Writer& writer, const std::vector<db::queries::SearchHit>& hits);

}  // namespace kestrune::api::records
