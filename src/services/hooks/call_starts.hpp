// When each shell call of an agent began, as its PreToolUse hook told the program: per (project,
// session, tool call id), the moment the call-start report came in. Claude Code's PostToolUse
// report of a Bash call carries no duration; the start held here gives it one, so that a change
// made before the call began (the developer's line typed while the agent was between calls) is
// never taken for the call's own. At most kCapacity calls; a new one beyond that evicts the oldest.
// Never persisted: a start the program did not hear or lost in a restart between the call's two
// hooks comes with the call's report instead, which the start recorder left it for. Any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace kestrune::services::hooks {

class CallStarts {
public:
    static constexpr std::size_t kCapacity = 4096;
    using Clock = std::chrono::system_clock;

    void note(std::string_view project_id, std::string_view session_id, std::string_view tool_use_id,
              Clock::time_point at);
    // The call's noted start, forgotten here; none when no start of the call was noted.
    std::optional<Clock::time_point> take_start(std::string_view project_id, std::string_view session_id,
                                                std::string_view tool_use_id);

private:
    using Key = std::tuple<std::string, std::string, std::string>;
    std::mutex mutex_;
    std::map<Key, Clock::time_point, std::less<>> starts_;
    std::deque<Key> order_;  // oldest first; may name calls already taken
};

}  // namespace kestrune::services::hooks
