// The topology bridge signal: code in a file owned by node S that refers to a topology node
// defined in a file owned by node T is a bridge from S to T; each ordered pair of active nodes
// with bridges is proposed as S depends on T, scored by the number of bridges (five or more: 1).
// A file is owned by every node whose `node_files` set holds it (inactive nodes' bridges are
// counted, but no candidate names an inactive node). One read of the project's topology edges.
#pragma once

#include "context_engine/edges/edge_signal.hpp"

namespace kestrune::context_engine::edges::signals {

// Bridges that give the full score; each one short of it takes a fifth off.
inline constexpr int kFullScoreBridges = 5;
// At most this many bridges of a pair are named in its evidence, the first ones counted.
inline constexpr std::size_t kBridgeSamples = 5;

class TopologyBridgeSignal final : public EdgeSignal {
public:
    std::string_view name() const override { return "topology_bridge"; }
    // Candidates in the order their pairs were first counted. Evidence: "bridge_count" and
    // "sample_imports" ({"from_file", "to_file", "symbol"} each). A failing read gives the one
    // warning "topology_bridge: <database error text>" and no candidates.
    SignalOutput evaluate(db::Connection& connection, const std::string& project_id,
                          const DeriveContext& context) const override;
};

}  // namespace kestrune::context_engine::edges::signals
