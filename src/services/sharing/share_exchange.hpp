// The gateway's half of sharing a project: the create request for the organisation's cloud
// project, the reading of its answer, and the withdrawal of a cloud project that the local
// bookkeeping then failed to record.
//
// The texts are what the share route answers, so each function gives the route's own words:
// a refusal of the gateway, whatever its status, is never passed through as the route's status.
// Calls block (HTTP client, credential store): run them off the request's own thread.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.hpp"
#include "services/gateway/bearer.hpp"

namespace kestrune::services::sharing {

struct ShareTarget {
    std::string gateway_url;  // trusted base address, no trailing path
    std::string org_id;
    std::string project_id;
    std::string project_name;
    std::optional<std::vector<std::string>> team_ids;  // sent only when given; [] stays []
};

// Who the gateway calls are made as, and for how long each call may take.
struct ShareCaller {
    gateway::BearerStore store;
    std::optional<std::string> fallback_bearer;  // the caller's own token, used without a session
    std::chrono::milliseconds limit{30000};
};

struct WorkerShareResponse {
    std::string cloud_project_id;
    std::string org_id;
};

// The create request through the bearer sequence: POST <gateway>/v1/orgs/<org as one path
// segment>/projects with {"name","op_project_id"[,"team_ids"]}, compact, in that order. A
// transport failure reads
// "worker share request failed: …"; an expired session is the sequence's Unauthorized.
gateway::GatewayResult<net::HttpClientResponse> send_share(const ShareTarget& target, const ShareCaller& caller);

// The gateway's answer as the share's result: a status outside 200-299 is
// "worker share failed: HTTP <code> <reason>: <body>"; a body that is not exactly an object with
// text `cloud_project_id` and `org_id` (others ignored, none repeated, nothing after it) is
// "invalid worker share response: <reader's text>".
std::expected<WorkerShareResponse, std::string> read_share_answer(const net::HttpClientResponse& response);

// Best effort after a failed local record: asks the gateway to delete the cloud project it has
// just created, so that a repeated share does not leave the organisation a duplicate. A failure
// is logged at WARN and otherwise ignored.
void withdraw_cloud_project(std::string_view gateway_url, std::string_view org_id, std::string_view cloud_project_id,
                            const ShareCaller& caller);

}  // namespace kestrune::services::sharing
