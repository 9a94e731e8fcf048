// The TypeScript and JavaScript import reader ("ts_import"): one "ts_module" node per file and
// one "imports" edge per relative or "@/" import, to the handed file it resolves to or to a node
// marked unresolved. Package imports and absolute specifiers are left out.
#pragma once

#include <memory>

#include "context_engine/topology/extraction.hpp"

namespace kestrune::context_engine::topology {

std::unique_ptr<TopologyExtractor> make_ts_import_extractor();

}  // namespace kestrune::context_engine::topology
