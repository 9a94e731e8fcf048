// The edge signals every derivation runs, in the order the deriver runs them and reports their
// warnings: topology_bridge, mapping_overlap, content_reference. Each caller that runs the
// deriver builds the list afresh; the signals hold no state.
#pragma once

#include "context_engine/edges/edge_signal.hpp"

namespace kestrune::context_engine::edges::signals {

EdgeSignals registered_edge_signals();

}  // namespace kestrune::context_engine::edges::signals
