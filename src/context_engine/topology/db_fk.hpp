// The schema reader ("db_fk"): one "table" node per `CREATE TABLE` found in the SQL of Rust schema
// and migration sources (string literals and comments included), and one "references_table" edge
// per `REFERENCES other(...)` in its body. A table rebuilt under a temporary name (create the
// new one, drop the old, rename the new to the old name) is recorded under the name it ends with.
// Only upper-case CREATE TABLE and REFERENCES and plain unquoted names are read.
#pragma once

#include <memory>

#include "context_engine/topology/extraction.hpp"

namespace kestrune::context_engine::topology {

std::unique_ptr<TopologyExtractor> make_db_fk_extractor();

}  // namespace kestrune::context_engine::topology
