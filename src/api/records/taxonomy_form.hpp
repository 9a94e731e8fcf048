// The JSON form of a vocabulary (taxonomy) entry: eight members in field order, `project_id` and
// `domain` null when absent, `active` a boolean.
#pragma once

#include "db/queries/taxonomy.hpp"

namespace kestrune::util::json {
class Writer;
}

namespace kestrune::api::records {

void serialize_taxonomy_entry(util::json::Writer& writer, const db::queries::TaxonomyEntry& entry);

}  // namespace kestrune::api::records
