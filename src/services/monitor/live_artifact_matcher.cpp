/*
 * Answers the agent-artifact test from a cached matcher and compares version numbers to learn when
 * to rebuild it.
 */
#include "services/monitor/live_artifact_matcher.hpp"

namespace kestrune::services::monitor {

LiveAgentArtifactMatcher::LiveAgentArtifactMatcher(core::WatchReceiver<ArtifactPathList> published)
    : published_(std::move(published)) {
    const auto current = published_.borrow();
    matcher_ = build_agent_artifact_matcher(*current.value);
    version_ = current.version;
}

bool LiveAgentArtifactMatcher::is_agent_artifact(std::string_view path) {
    if (!published_.closed() && published_.version() != version_) {
        const auto current = published_.borrow();
        matcher_ = build_agent_artifact_matcher(*current.value);
        // Taken from the same borrow as the list, so a list published just after the check is
        // neither missed nor built twice.
        version_ = current.version;
    }
    return monitor::is_agent_artifact(matcher_, path);
}

}  // namespace kestrune::services::monitor
