/*
 * Claims a project by inserting its id into one process-wide set under a mutex; the claim's
 * destructor erases that id under the same mutex.
 */
#include "services/sharing/share_in_flight.hpp"

#include <mutex>
#include <set>

namespace kestrune::services::sharing {

namespace {

struct InFlight {
    std::mutex mutex;
    std::set<std::string, std::less<>> projects;
};

InFlight& in_flight() {
    static InFlight shares;
    return shares;
}

}  // namespace

ShareClaim::ShareClaim(ShareClaim&& other) noexcept : project_id_(std::move(other.project_id_)) {
    // A moved-from optional still holds a value, so without this reset the emptied source would
    // erase from the set too.
    other.project_id_.reset();
}

ShareClaim::~ShareClaim() {
    if (!project_id_) return;
    InFlight& shares = in_flight();
    std::lock_guard lock(shares.mutex);
    shares.projects.erase(*project_id_);
}

std::optional<ShareClaim> claim_share(std::string_view project_id) {
    InFlight& shares = in_flight();
    std::lock_guard lock(shares.mutex);
    if (!shares.projects.emplace(project_id).second) return std::nullopt;
    return ShareClaim(std::string(project_id));
}

}  // namespace kestrune::services::sharing
