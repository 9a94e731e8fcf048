// The answer of the spec search routes: the hits as a bare JSON array (never an object), in the
// order the search ranked them.
#pragma once

#include <string>
#include <vector>

#include "api/records/response_values.hpp"

namespace kestrune::api::records {

struct SearchHit {
    std::string entity_type;  // as stored in the search index
    std::string entity_id;
    std::string name;
    std::string content;  // the matching passage, not the whole text
};

void write_json(util::json::Writer& writer, const SearchHit& hit);
void write_json(util::json::Writer& writer, const std::vector<SearchHit>& hits);

}  // namespace kestrune::api::records
