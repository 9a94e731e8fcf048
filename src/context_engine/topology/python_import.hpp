// The Python import reader ("python_import"): one "python_module" node per file, named by its
// path, and one "imports" edge per from-import line that points into the project. The edge goes to
// the imported module's file when the tree holds it (so a file read and imported is one node), and
// otherwise to a node named by the absolute module path: "app.models" as written, and a relative
// ".models" resolved against the importing file's package ("app.models" from app/views.py), so
// that one node never stands for two modules. Relative imports always count; absolute ones only
// when their first name is a local package (a folder holding an __init__.py). Plain `import x`
// lines are not read.
#pragma once

#include <memory>

#include "context_engine/topology/extraction.hpp"

namespace kestrune::context_engine::topology {

std::unique_ptr<TopologyExtractor> make_python_import_extractor();

}  // namespace kestrune::context_engine::topology
