#include "services/hooks/call_starts.hpp"

#include <algorithm>

namespace kestrune::services::hooks {

void CallStarts::note(std::string_view project_id, std::string_view session_id, std::string_view tool_use_id,
                      Clock::time_point at) {
    Key key{std::string(project_id), std::string(session_id), std::string(tool_use_id)};
    std::lock_guard lock(mutex_);
    // A repeated report of one call keeps its first start: the call began no later than that.
    if (!starts_.emplace(key, at).second) return;
    order_.push_back(std::move(key));
    while (starts_.size() > kCapacity && !order_.empty()) {
        starts_.erase(order_.front());
        order_.pop_front();
    }
    // Calls taken leave their keys behind; the queue never grows past twice the capacity.
    if (order_.size() > 2 * kCapacity) {
        std::erase_if(order_, [&](const Key& held) { return !starts_.contains(held); });
    }
}

std::optional<CallStarts::Clock::time_point> CallStarts::take_start(std::string_view project_id,
                                                                    std::string_view session_id,
                                                                    std::string_view tool_use_id) {
    const Key key{std::string(project_id), std::string(session_id), std::string(tool_use_id)};
    std::lock_guard lock(mutex_);
    const auto found = starts_.find(key);
    if (found == starts_.end()) return std::nullopt;
    const auto started = found->second;
    starts_.erase(found);
    return started;
}

}  // namespace kestrune::services::hooks
