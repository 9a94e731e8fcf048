#include "context_engine/topology/extraction.hpp"

#include "context_engine/topology/rust_modules.hpp"

namespace kestrune::context_engine::topology {

NodeKey node_key(const NodeDraft& draft) { return NodeKey{draft.kind, draft.name, draft.qualifier}; }

const RustModuleMap& ExtractionPass::rust_module_map() {
    if (!rust_module_map_) rust_module_map_ = std::make_shared<const RustModuleMap>(build_rust_module_map(files));
    return *rust_module_map_;
}

}  // namespace kestrune::context_engine::topology
