// An agent-artifact matcher that follows the published list of the active project: it rebuilds
// itself at the first test after a new list was published, never in between, and keeps its last
// matcher once the publisher is gone. Used by one task at a time (it rebuilds in place).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/watch_channel.hpp"
#include "services/monitor/agent_artifacts.hpp"
#include "services/monitor/watcher_manager.hpp"

namespace kestrune::services::monitor {

class LiveAgentArtifactMatcher {
public:
    explicit LiveAgentArtifactMatcher(core::WatchReceiver<ArtifactPathList> published);

    bool is_agent_artifact(std::string_view path);

private:
    core::WatchReceiver<ArtifactPathList> published_;
    AgentArtifactMatcher matcher_;
    std::uint64_t version_ = 0;
};

}  // namespace kestrune::services::monitor
