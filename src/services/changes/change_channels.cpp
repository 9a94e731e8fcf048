/*
 * Both channel ends and the optional topology sender live here, the last two behind mutexes
 * because they are taken or replaced after construction. The change receiver can leave once, while
 * each offer uses whichever topology sender is attached at that moment.
 */
#include "services/changes/change_channels.hpp"

namespace kestrune::services::changes {

std::string_view topology_trigger_text(TopologyTrigger trigger) {
    switch (trigger) {
        case TopologyTrigger::Watcher: return "watcher";
        case TopologyTrigger::Apply: return "apply";
        case TopologyTrigger::Manual: return "manual";
        case TopologyTrigger::Scheduled: return "scheduled";
    }
    return "watcher";
}

ChangeChannels::ChangeChannels() : ChangeChannels(monitor::make_change_channel()) {}

ChangeChannels::ChangeChannels(std::pair<monitor::ChangeSender, monitor::ChangeReceiver> ends)
    : changes_(std::move(ends.first)), receiver_(std::optional<monitor::ChangeReceiver>(std::move(ends.second))) {}

std::optional<monitor::ChangeReceiver> ChangeChannels::take_change_receiver() {
    auto slot = receiver_.lock_ignoring_poison();
    auto taken = std::move(*slot);
    // Moving out of an optional leaves it engaged, so without this reset a second call would
    // return a moved-from receiver instead of none.
    slot->reset();
    return taken;
}

TopologyReceiver ChangeChannels::attach_topology_sink() {
    auto [sender, receiver] = core::make_channel<TopologyDeriveRequest>(kTopologyChannelCapacity);
    *topology_.lock_ignoring_poison() = std::move(sender);
    return std::move(receiver);
}

std::optional<core::TrySend> ChangeChannels::offer_topology(TopologyDeriveRequest request) {
    // Copied so that the lock is released at the end of this statement, before the send.
    std::optional<TopologySender> sender = *topology_.lock_ignoring_poison();
    if (!sender) return std::nullopt;
    return sender->try_send(std::move(request));
}

}  // namespace kestrune::services::changes
