// The Kotlin and Java import reader ("kotlin_import"): one node per file, named by its path, of
// kind "java_module" for .java files and "kotlin_module" otherwise, and one "imports" edge per
// import line whose path names a package declared in the project (the package itself or
// something below it), to a node named by the import path and of the importing file's kind.
#pragma once

#include <memory>

#include "context_engine/topology/extraction.hpp"

namespace kestrune::context_engine::topology {

std::unique_ptr<TopologyExtractor> make_kotlin_import_extractor();

}  // namespace kestrune::context_engine::topology
