/*
 * Builds the gateway requests that share a project and withdraw it again, and interprets their
 * answers. Nothing is sent here: `share_request` and `withdrawal_request` return builders that
 * wait for a bearer token, and the responses come back in through `read_share_answer` and
 * `log_withdrawal`.
 */
#include "services/sharing/share_exchange.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logging/log.hpp"
#include "services/gateway/gateway_answer.hpp"
#include "services/gateway/request_table.hpp"
#include "util/json/reader.hpp"
#include "util/json/record.hpp"
#include "util/json/writer.hpp"
#include "util/replace_all.hpp"

namespace kestrune::services::sharing {

namespace {

namespace gw = services::gateway;
namespace json = util::json;

constexpr std::string_view kTarget = "kestrune_lib::api::handlers::sync_share";
constexpr std::string_view kProjectsTemplate = "{}/v1/orgs/{}/projects";
constexpr std::string_view kProjectTemplate = "{}/v1/orgs/{}/projects/{}";
constexpr std::string_view kWorkerRequestFailed = "worker request failed";
constexpr std::string_view kWorkerShareRequestFailed = "worker share request failed";

// A code without a known reason still gets a text, in the form "<code> <unknown status code>", so
// the message never ends in a bare space.
std::string status_with_reason(int status) {
    const std::string_view reason = net::status_reason(status);
    return fmt::format("{} {}", status, reason.empty() ? std::string_view("<unknown status code>") : reason);
}

std::string share_request_body(const ShareTarget& target) {
    json::Writer out;
    out.begin_object();
    out.member("name", target.project_name);
    out.member("op_project_id", target.project_id);
    // No list and an empty list differ on the wire: without a value the key is left out, while an
    // empty list is sent as `"team_ids":[]`.
    if (target.team_ids) {
        out.key("team_ids");
        out.begin_array();
        for (const auto& team : *target.team_ids) out.value(team);
        out.end_array();
    }
    out.end_object();
    return out.take();
}

}  // namespace

std::expected<gw::BearerRequestBuilder, std::string> share_request(const ShareTarget& target) {
    auto url = gw::gateway_url_of(kProjectsTemplate, target.gateway_url, {target.org_id});
    if (!url) return std::unexpected(fmt::format("{}: {}", kWorkerShareRequestFailed, url.error()));
    // URL and body are captured by value, since the builder may be called after `target` is gone.
    // The token comes in with each call, so a repeated call can carry a new token with the same
    // body.
    return [url = std::move(*url), body = share_request_body(target)](std::string_view token) {
        return gw::bearer_request("POST", url, token, body);
    };
}

// Rewords the general failure text for sharing: "worker request failed: timeout" becomes "worker
// share request failed: timeout". The new words do not contain the old ones, so text already
// reworded passes unchanged, as does a message without them.
std::string share_call_failure(std::string message) {
    util::text::replace_all(message, kWorkerRequestFailed, kWorkerShareRequestFailed);
    return message;
}

gw::GatewayResult<WorkerShareResponse> read_share_answer(const net::HttpClientResponse& response) {
    // Has to come before the range test below, which would otherwise report an unexpected status
    // in the words meant for an ordinary refusal.
    if (!gw::is_expected_gateway_status(response.status)) return std::unexpected(gw::unexpected_status(response));
    if (response.status < 200 || response.status > 299) {
        return std::unexpected(gw::GatewayError::internal(fmt::format(
            "worker share failed: HTTP {}: {}", status_with_reason(response.status), response.body)));
    }
    // One read of the body: the record's own members, and every other member read whole, so that
    // its nesting counts against the reader's limit. An answer the record takes is then within it.
    WorkerShareResponse answer;
    json::Parser parser(response.body);
    auto read = json::read_record_gathering(
        parser, "", "WorkerShareResponse",
        {json::bind_member("cloud_project_id", json::Presence::Required, answer.cloud_project_id, json::read_text),
         json::bind_member("org_id", json::Presence::Required, answer.org_id, json::read_text)},
        {});
    if (read) {
        // The record can end before the body does. Text left over after a complete object turns
        // the good read into an error, so the answer is refused although both ids were found.
        if (auto end = parser.finish(); !end) read = std::unexpected(json::syntax_failure("", end.error()));
    }
    if (read) return answer;
    // Only a refused answer is read again, so that its fault is named as on every road that reads
    // the gateway (not JSON, nested beyond the limit); JSON of the wrong shape is as unusable.
    if (auto parsed = gw::usable_json(response.body); !parsed) return std::unexpected(std::move(parsed.error()));
    return std::unexpected(gw::unusable_shape(fmt::format("invalid worker share response: {}", read.error().message)));
}

std::expected<gw::BearerRequestBuilder, std::string> withdrawal_request(std::string_view gateway_url,
                                                                        std::string_view org_id,
                                                                        std::string_view cloud_project_id) {
    auto url = gw::gateway_url_of(kProjectTemplate, gateway_url, {std::string(org_id), std::string(cloud_project_id)});
    // Unlike in `share_request`, the URL's error is passed on without a prefix.
    if (!url) return std::unexpected(std::move(url.error()));
    return [url = std::move(*url)](std::string_view token) { return gw::bearer_request("DELETE", url, token); };
}

// The result of a withdrawal ends in the log and nothing is returned. Two failures share the
// warning: no response at all, whose error text is used as it is, and a status outside 200 to 299,
// given with its reason and body.
void log_withdrawal(std::string_view cloud_project_id,
                    const std::expected<net::HttpClientResponse, std::string>& outcome) {
    std::string why;
    if (!outcome) {
        why = outcome.error();
    } else if (outcome->status < 200 || outcome->status > 299) {
        why = fmt::format("HTTP {}: {}", status_with_reason(outcome->status), outcome->body);
    } else {
        logging::info(kTarget, "withdrew the cloud project after the local share failed",
                      {{"cloud_project_id", cloud_project_id}});
        // Leaves early so that the warning below is reached only with `why` filled by one of the
        // failure branches.
        return;
    }
    logging::warn(kTarget, "could not withdraw the cloud project after the local share failed; the organisation keeps it",
                  {{"cloud_project_id", cloud_project_id}, {"error", why}});
}

}  // namespace kestrune::services::sharing
