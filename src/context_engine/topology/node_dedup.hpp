// Folding a reader's node drafts to one draft per key before they leave the reader, for readers
// whose drafts of one key must not simply let the last one win (the pass's own merge does that).
#pragma once

#include <functional>
#include <vector>

#include "context_engine/topology/extraction.hpp"

namespace kestrune::context_engine::topology {

// One draft per `NodeKey`, in order of the key's first appearance. A later draft takes the kept
// draft's place when `replaces(later, kept)` holds; otherwise it is dropped.
std::vector<NodeDraft> dedupe_node_drafts(std::vector<NodeDraft> drafts,
                                          const std::function<bool(const NodeDraft& later, const NodeDraft& kept)>& replaces);

}  // namespace kestrune::context_engine::topology
