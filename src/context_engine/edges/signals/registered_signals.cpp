/*
 * Builds the signal list by hand, one heap object per signal; a new signal joins the list once it
 * is pushed here, and its place among the pushes is its place in the run.
 */
#include "context_engine/edges/signals/registered_signals.hpp"

#include "context_engine/edges/signals/content_reference.hpp"
#include "context_engine/edges/signals/mapping_overlap.hpp"
#include "context_engine/edges/signals/topology_bridge.hpp"

namespace kestrune::context_engine::edges::signals {

EdgeSignals registered_edge_signals() {
    EdgeSignals signals;
    signals.push_back(std::make_unique<TopologyBridgeSignal>());
    signals.push_back(std::make_unique<MappingOverlapSignal>());
    signals.push_back(std::make_unique<ContentReferenceSignal>());
    return signals;
}

}  // namespace kestrune::context_engine::edges::signals
