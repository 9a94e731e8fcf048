// The Go import reader ("go_import"): one "go_module" node per Go source, named by its path, and
// one "imports" edge per import of a package inside one of the project's own modules (the module
// paths its go.mod files declare), to a "go_module" node named by the import path. Imports of the
// standard library and of other modules leave no trace; a go.mod file gives no node.
#pragma once

#include <memory>

#include "context_engine/topology/extraction.hpp"

namespace kestrune::context_engine::topology {

std::unique_ptr<TopologyExtractor> make_go_import_extractor();

}  // namespace kestrune::context_engine::topology
