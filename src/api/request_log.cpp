#include "api/request_log.hpp"

#include <array>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "services/redaction/redact_secrets.hpp"
#include "util/url_redact.hpp"

namespace kestrune::api {

namespace {
constexpr std::array<std::string_view, 4> kExpectedUpstreamCodes = {
    "MODEL_REFUSED", "RESPONSE_TRUNCATED", "UPSTREAM_RATE_LIMITED", "GLOBAL_CIRCUIT_BREAKER"};

// As sent: most answers are not logged, so the text is made fit for the log only for those.
struct RequestFacts {
    std::string method;
    std::string path;
    std::optional<std::string> route;
};

void log_response(const RequestFacts& facts, const Response& response) {
    const int status = response.status();
    if (status < 400 || status > 599) return;

    std::string code = "UNCLASSIFIED";
    std::string error;
    if (response.error_log) {
        error = truncate_for_log(response.error_log->message);
        code = response.upstream_code ? response.upstream_code->code : response.error_log->code;
    }
    const bool expected = response.upstream_code && is_expected_upstream_code(response.upstream_code->code);
    const std::string method = truncate_for_log(facts.method);
    const std::string path = target_for_log(facts.path);
    const std::string& route = facts.route ? *facts.route : path;

    const bool server_fault = status >= 500 && !expected;
    const std::string message =
        fmt::format("{} {} {} {} {}", server_fault ? "request failed" : "request rejected", method, route, status, code);
    logging::emit(server_fault ? logging::Level::Error : logging::Level::Warn, kRequestLogTarget, message,
                  {{"method", method},
                   {"path", path},
                   {"route", route},
                   {"status", status},
                   {"code", code},
                   {"error", error}});
}
bool is_param_boundary(char c) { return c == '?' || c == '&' || c == ';' || c == '#'; }

// A query and a fragment are whatever the caller sent, refused requests' included: the secret
// rules read each parameter on its own, so that a replaced value never swallows the next one.
std::string secret_rules_over_params(std::string_view target) {
    const std::size_t first = target.find_first_of("?#");
    if (first == std::string_view::npos) return std::string(target);
    std::string out(target.substr(0, first + 1));
    std::size_t start = first + 1;
    while (start <= target.size()) {
        std::size_t end = start;
        while (end < target.size() && !is_param_boundary(target[end])) ++end;
        out += services::redaction::redact_secrets(target.substr(start, end - start)).text();
        if (end == target.size()) break;
        out.push_back(target[end]);
        start = end + 1;
    }
    return out;
}

}  // namespace

Outcome request_log_layer(Request& request, const Next& next) {
    RequestFacts facts{request.http.method, request.http.path, std::nullopt};
    Outcome outcome = next(request);
    // The router records the matched template while routing, inside this layer.
    facts.route = request.matched_route;
    return on_response(std::move(outcome), [facts = std::move(facts)](Response& response) { log_response(facts, response); });
}

std::string target_for_log(std::string_view target) {
    return truncate_for_log(util::url::redact_secret_params(secret_rules_over_params(target)));
}

bool is_expected_upstream_code(std::string_view code) {
    for (auto expected : kExpectedUpstreamCodes) {
        if (code == expected) return true;
    }
    return false;
}

}  // namespace kestrune::api
