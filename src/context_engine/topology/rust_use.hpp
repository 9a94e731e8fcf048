// The Rust use reader ("rust_use"): one "rust_module" node per Rust source and one "imports" edge
// per crate-local path its `use` declarations import (crate::, super::), to the file of the
// longest recorded module the path names or, when the path cannot be placed, to a node marked
// unresolved. Paths into other crates and self:: paths give nothing.
#pragma once

#include <memory>

#include "context_engine/topology/extraction.hpp"

namespace kestrune::context_engine::topology {

std::unique_ptr<TopologyExtractor> make_rust_use_extractor();

}  // namespace kestrune::context_engine::topology
