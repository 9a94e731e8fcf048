// What a rescan pass knows of the application: the candidate read and one project's rescan.
//
// `RescanAppPort` is the program's port: it reads candidates under the main database lock on the
// blocking pool, and rescans a project with a scheduled full drift check, then tells the page
// ("entities-changed" naming "drift_scan") and, when the project is the watched one, asks the
// topology sink to rebuild it without waiting. Its operations wait for their work and may be
// called from any thread, one at a time per caller.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "services/repo_rescan/due.hpp"

namespace kestrune::core {
class BlockingPool;
}
namespace kestrune::db {
class DbMutex;
}
namespace kestrune::sync {
class EntityEvents;
}
namespace kestrune::services::monitor {
class WatcherManager;
}
namespace kestrune::services::changes {
class ChangeChannels;
}

namespace kestrune::services::repo_rescan {

inline constexpr char kCandidatesLabel[] = "repo_rescan::candidates";
inline constexpr std::string_view kAppPortTarget = "kestrune_lib::services::repo_rescan::app_port";

class RescanPort {
public:
    virtual ~RescanPort() = default;
    // Every candidate with its last full scan, or only `project_id` when given (empty when that
    // project is no candidate now).
    virtual Result<std::vector<RescanCandidate>> candidates(const std::optional<std::string>& project_id) = 0;
    // One scheduled rescan; fails with the drift check's error, and nothing is announced then.
    virtual Result<void> rescan_project(const std::string& project_id) = 0;
};

// Any of them may be null: no pool or database fails the operations, no watchers means no project
// is active, no events or channels mean nobody to tell.
struct RescanAppHandles {
    std::shared_ptr<db::DbMutex> db;
    std::shared_ptr<core::BlockingPool> pool;
    std::shared_ptr<monitor::WatcherManager> watchers;
    std::shared_ptr<sync::EntityEvents> events;
    std::shared_ptr<changes::ChangeChannels> channels;
};

class RescanAppPort final : public RescanPort {
public:
    explicit RescanAppPort(RescanAppHandles handles) : handles_(std::move(handles)) {}

    // A panic of the read arrives as "candidate read panicked: {}"; a poisoned lock as
    // "db lock poisoned: poisoned lock: another task failed inside".
    Result<std::vector<RescanCandidate>> candidates(const std::optional<std::string>& project_id) override;
    Result<void> rescan_project(const std::string& project_id) override;

private:
    RescanAppHandles handles_;
};

// The steps after a stored scheduled check: one entities-changed notice naming "drift_scan", and a
// whole-project rebuild request when `project_id` equals `active_project_id` (the value read before
// the check). A full or closed topology channel is logged at WARN "repo rescan: topology derive
// queue unavailable; rebuild skipped" and costs only the rebuild.
void announce_rescan(const RescanAppHandles& handles, const std::string& project_id,
                     const std::optional<std::string>& active_project_id);

}  // namespace kestrune::services::repo_rescan
