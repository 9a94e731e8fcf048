// What a tree rescan recorded, kept for a short while so that the change consumer does not record
// it a second time. The file watcher forwards events again from the moment the rescan's walk
// starts, so a file created or written during the walk can reach the consumer both ways: as a
// difference the walk saw, and as a live event. A live file change is an echo when every path it
// names is still exactly in the state the rescan recorded for it (same size and modification
// time, or still gone for a recorded deletion); anything else is a newer change and is stored.
//
// Owned by the consumer's thread; not shared.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "services/monitor/fs_walk.hpp"
#include "services/monitor/watched_change.hpp"

namespace kestrune::services::changes {

// How long what a rescan recorded answers for live events: well beyond the time a forwarded
// event needs to reach the consumer.
inline constexpr std::chrono::milliseconds kRescanEchoWindow{10'000};

// Per project-relative path, the state a rescan recorded: size and time, or none for a deletion.
using RescannedPaths = std::unordered_map<std::string, std::optional<monitor::FileStat>>;

class RescanEchoes {
public:
    using Clock = std::chrono::steady_clock;

    explicit RescanEchoes(std::chrono::milliseconds window = kRescanEchoWindow) : window_(window) {}

    // Keeps `paths` for the window from `now`; a newer state of a path replaces the older one, and
    // the project's window starts again.
    void remember(const std::string& project_id, RescannedPaths paths, Clock::time_point now);

    // True when `change` (a live file change) is an echo of what a rescan of its project recorded.
    bool already_recorded(const monitor::WatchedChange& change, Clock::time_point now);

    // Drops what outlived its window (the memory of a large rescan is not kept while idle).
    void forget_expired(Clock::time_point now);

private:
    struct Recent {
        Clock::time_point until;
        RescannedPaths paths;
    };

    std::chrono::milliseconds window_;
    std::map<std::string, Recent> projects_;
};

}  // namespace kestrune::services::changes
