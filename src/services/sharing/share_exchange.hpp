// The gateway's half of sharing a project: the create request for the organisation's cloud
// project, the reading of its answer, and the withdrawal of a cloud project that the local
// bookkeeping then failed to record. The requests are sent by the caller through the proxied
// gateway call that the organisation routes use (its bearer sequence and per-attempt limit).
//
// The texts are what the share route answers, so each function gives the route's own words:
// a refusal of the gateway, whatever its status, is never passed through as the route's status.
#pragma once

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

struct WorkerShareResponse {
    std::string cloud_project_id;
    std::string org_id;
};

// Each attempt's create request: POST <gateway>/v1/orgs/<org as one path segment>/projects with
// {"name","op_project_id"[,"team_ids"]}, compact, in that order. An organisation id that cannot
// be one path segment is "worker share request failed: …".
std::expected<gateway::BearerRequestBuilder, std::string> share_request(const ShareTarget& target);

// The share's words for a failed call: every "worker request failed" in it becomes "worker share
// request failed", so that the page can tell a share that never reached the gateway from one the
// gateway refused.
std::string share_call_failure(std::string message);

// The gateway's answer as the share's result: a 4xx or 5xx refusal is Internal
// "worker share failed: HTTP <code> <reason>: <body>"; any other status that is not 2xx (a
// redirect, 999), a body that is not JSON or is nested beyond the outside reader's limit, and any
// other body that is not exactly an object with text `cloud_project_id` and `org_id` (others
// ignored, none repeated, nothing after it) are Unusable "gateway answer unusable: …", as on every
// road that reads the gateway (gateway_answer.hpp).
gateway::GatewayResult<WorkerShareResponse> read_share_answer(const net::HttpClientResponse& response);

// Each attempt's request withdrawing the cloud project just created: DELETE
// <gateway>/v1/orgs/<org>/projects/<cloud project>, each id one path segment. Made best effort
// after a failed local record, so that a repeated share does not leave the organisation a
// duplicate.
std::expected<gateway::BearerRequestBuilder, std::string> withdrawal_request(std::string_view gateway_url,
                                                                             std::string_view org_id,
                                                                             std::string_view cloud_project_id);

// The withdrawal's outcome in the log: an answer in 200-299 at INFO; another answer, or the
// call's failure text, at WARN. Nothing else comes of a failed withdrawal.
void log_withdrawal(std::string_view cloud_project_id,
                    const std::expected<net::HttpClientResponse, std::string>& outcome);

}  // namespace kestrune::services::sharing
