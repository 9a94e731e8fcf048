// The channels an observed change travels on: the change channel from the watchers to the change
// consumer, and the topology sink's request channel the consumer offers each stored path to.
//
// Created once with the application state. The receiving end of the change channel is taken by
// the consumer when it starts (once). The topology sink is attached by the subsystem that derives
// topology; until one is attached, requests are not offered at all (there is nobody to drop them
// for). Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/channel.hpp"
#include "core/poison_mutex.hpp"
#include "services/monitor/watched_change.hpp"

namespace kestrune::services::changes {

// Why a topology pass runs. The value is the stored one-byte code; `topology_trigger_text` gives the
// text an extraction run stores.
enum class TopologyTrigger : std::uint8_t { Watcher = 0, Apply = 1, Manual = 2, Scheduled = 3 };

// "watcher", "apply", "manual" or "scheduled".
std::string_view topology_trigger_text(TopologyTrigger trigger);

struct TopologyDeriveRequest {
    std::string project_id;
    // The change consumer sends the one path it recorded (kind 1); others send none. The sink
    // does not read it.
    std::vector<std::pair<std::string, std::uint8_t>> changed_paths;
    TopologyTrigger trigger = TopologyTrigger::Watcher;
};

inline constexpr std::size_t kTopologyChannelCapacity = 256;

using TopologySender = core::Sender<TopologyDeriveRequest>;
using TopologyReceiver = core::Receiver<TopologyDeriveRequest>;

class ChangeChannels {
public:
    ChangeChannels();

    // A sending end for a watcher.
    monitor::ChangeSender change_sender() const { return changes_; }
    // The receiving end, once; none afterwards.
    std::optional<monitor::ChangeReceiver> take_change_receiver();

    // Creates the topology channel and hands its receiving end to the sink.
    TopologyReceiver attach_topology_sink();
    // Offers a request without waiting; none when no sink is attached, else the send outcome.
    std::optional<core::TrySend> offer_topology(TopologyDeriveRequest request);

private:
    explicit ChangeChannels(std::pair<monitor::ChangeSender, monitor::ChangeReceiver> ends);

    monitor::ChangeSender changes_;
    core::PoisonMutex<std::optional<monitor::ChangeReceiver>> receiver_;
    core::PoisonMutex<std::optional<TopologySender>> topology_;
};

}  // namespace kestrune::services::changes
