// The projects whose share is under way in this process. The share holds no database lock while
// it waits for the gateway, so without this a second share of the same project could pass the
// "already shared" check and create a second cloud project the organisation would keep as an
// orphan. A claim is held from before that check until the share has answered.
//
// Any thread; the set is process-wide.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::services::sharing {

// Holds one project's place in the set; leaving it frees the place.
class ShareClaim {
public:
    ShareClaim(ShareClaim&& other) noexcept;
    ShareClaim& operator=(ShareClaim&&) = delete;
    ShareClaim(const ShareClaim&) = delete;
    ~ShareClaim();

private:
    friend std::optional<ShareClaim> claim_share(std::string_view project_id);
    explicit ShareClaim(std::string project_id) : project_id_(std::move(project_id)) {}
    std::optional<std::string> project_id_;
};

// The claim, or none while another share of the project is under way.
std::optional<ShareClaim> claim_share(std::string_view project_id);

}  // namespace kestrune::services::sharing
