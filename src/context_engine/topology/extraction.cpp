/*
 * Builds the node and edge drafts that readers append to an Extraction, and keeps the crate map
 * that one pass shares. Edges hold copies of node keys, not positions, so they stay valid when the
 * node vector grows. An importing file's node comes first, because its key is the source of every
 * import edge.
 */
#include "context_engine/topology/extraction.hpp"

#include <utility>

#include "context_engine/topology/rust_modules.hpp"

namespace kestrune::context_engine::topology {

NodeKey node_key(const NodeDraft& draft) { return NodeKey{draft.kind, draft.name, draft.qualifier}; }

NodeKey add_file_node(Extraction& out, std::string_view kind, std::string_view path) {
    out.nodes.push_back(NodeDraft{.kind = std::string(kind),
                                  .name = std::string(path),
                                  .qualifier = std::nullopt,
                                  .source_file = std::string(path),
                                  .source_line = 1,
                                  .attrs_json = "{}"});
    return node_key(out.nodes.back());
}

void add_import(Extraction& out, const NodeKey& from, std::string_view kind, std::string_view target,
                std::string_view file, std::int64_t line) {
    // Appended for each call, even when an equal draft is already there: two imports of one target
    // leave two equal nodes and two edges.
    out.nodes.push_back(NodeDraft{.kind = std::string(kind),
                                  .name = std::string(target),
                                  .qualifier = std::nullopt,
                                  .source_file = std::nullopt,
                                  .source_line = std::nullopt,
                                  .attrs_json = "{}"});
    add_file_import(out, from, node_key(out.nodes.back()), file, line);
}

void add_file_import(Extraction& out, const NodeKey& from, NodeKey to, std::string_view file, std::int64_t line) {
    out.edges.push_back(EdgeDraft{.source = from,
                                  .target = std::move(to),
                                  .relation = "imports",
                                  .source_file = std::string(file),
                                  .source_line = line,
                                  .attrs_json = "{}"});
}

const RustModuleMap& ExtractionPass::rust_module_map() {
    // The map reflects `files` as they stand at the first call, so fill `files` before that.
    // Copies of the pass made afterwards share the same map.
    if (!rust_module_map_) rust_module_map_ = std::make_shared<const RustModuleMap>(build_rust_module_map(files));
    return *rust_module_map_;
}

}  // namespace kestrune::context_engine::topology
