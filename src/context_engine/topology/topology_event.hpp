// The record a topology pass broadcasts when it changed a project's stored topology, its JSON
// form, and the channel it travels on to the open event streams.
//
// The channel holds the last 64 events; a stream that falls further behind skips what it missed.
// Nobody is subscribed while no stream is open, and a send then stores nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/broadcast.hpp"

namespace kestrune::context_engine::topology {

struct TopologyEvent {
    std::string project_id;
    std::string run_id;
    std::int64_t nodes_upserted = 0;
    std::int64_t edges_upserted = 0;
    std::int64_t nodes_deleted = 0;
    std::int64_t edges_deleted = 0;
};

// Compact JSON, members in declaration order, the ids as strings and the counts as integers.
std::string serialize_topology_event(const TopologyEvent& event);

inline constexpr std::size_t kTopologyEventCapacity = 64;

using TopologyEventSender = core::BroadcastSender<TopologyEvent>;
using TopologyEventReceiver = core::BroadcastReceiver<TopologyEvent>;

// Held by the application state: the sink sends through a copy of `sender`, each events stream
// subscribes its own receiver.
class TopologyEventChannel {
public:
    TopologyEventChannel() : sender_(core::make_broadcast<TopologyEvent>(kTopologyEventCapacity)) {}

    TopologyEventSender sender() const { return sender_; }
    TopologyEventReceiver subscribe() const { return sender_.subscribe(); }

private:
    TopologyEventSender sender_;
};

}  // namespace kestrune::context_engine::topology
