#include "context_engine/topology/extraction.hpp"

namespace kestrune::context_engine::topology {

NodeKey node_key(const NodeDraft& draft) { return NodeKey{draft.kind, draft.name, draft.qualifier}; }

}  // namespace kestrune::context_engine::topology
