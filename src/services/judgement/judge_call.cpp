/*
 * Sends one packet to the judge route and sorts whatever happens into the four kinds of
 * `JudgeReply`. `judge_receipt` fixes a deadline, writes the body once and hands both to the
 * bearer sequence; a response then goes to `reply_of_response`, and an error is first checked for
 * a stop and a timeout before `reply_of_error` sees it.
 */
#include "services/judgement/judge_call.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "services/gateway/bearer.hpp"
#include "services/receipt/packet_forms.hpp"
#include "util/json/reader.hpp"

namespace kestrune::services::judgement {

namespace {

namespace gw = services::gateway;

constexpr std::string_view kUnauthorizedCode = "UNAUTHORIZED";
constexpr std::string_view kInvalidResponseCode = "INVALID_RESPONSE";
constexpr std::uint16_t kUnauthorizedStatus = 401;

bool is_success(int status) { return status >= 200 && status <= 299; }

// The body's string `error.code` (an empty string included), else "HTTP_{status}".
std::string refusal_code(int status, const nlohmann::json& body) {
    if (body.is_object()) {
        auto error = body.find("error");
        if (error != body.end() && error->is_object()) {
            auto code = error->find("code");
            if (code != error->end() && code->is_string()) return code->get<std::string>();
        }
    }
    // Also reached when `error` is not an object: status 500 with {"error":"busy"} gives
    // "HTTP_500".
    return fmt::format("HTTP_{}", status);
}

JudgeReply reply_of_response(const net::HttpClientResponse& response) {
    auto body = util::json::parse_answer(response.body);
    const auto status = static_cast<std::uint16_t>(response.status);
    if (is_success(response.status)) {
        // The real 2xx status is kept, so a 200 with an HTML page becomes a refusal with status
        // 200.
        if (!body) return JudgeRefused{status, std::string(kInvalidResponseCode)};
        return JudgeAnswered{std::make_shared<const nlohmann::json>(std::move(*body))};
    }
    // A body that did not parse is passed on as JSON null, which makes `refusal_code` fall back to
    // the status.
    return JudgeRefused{status, refusal_code(response.status, body ? *body : nlohmann::json())};
}

JudgeReply reply_of_error(const gw::GatewayError& error) {
    // Must be tested before the general case: a missing token is also of kind Unauthorized and
    // would otherwise be reported as a 401.
    if (error.is(gw::GatewayError::Kind::Unauthorized, gw::kNoSessionToken)) return JudgeSignedOut{};
    if (error.kind == gw::GatewayError::Kind::Unauthorized) return JudgeRefused{kUnauthorizedStatus, std::string(kUnauthorizedCode)};
    return JudgeUnreachable{error.display(), false};
}

}  // namespace

std::string no_response_message(std::chrono::milliseconds limit) {
    // 120000 ms reads "120s", while 1500 ms reads "1500ms".
    if (limit.count() % 1000 == 0) return fmt::format("no response within {}s", limit.count() / 1000);
    return fmt::format("no response within {}ms", limit.count());
}

JudgeReply judge_receipt(const gw::BearerStore& store, std::string_view gateway_url, const receipt::ZerkPacket& packet,
                         const std::optional<std::string>& fallback_bearer, const JudgeCallOptions& options) {
    // One fixed point in time for the whole exchange: if the first request takes 50 s of 120, 70 s
    // are left for the rest.
    const auto deadline = std::chrono::steady_clock::now() + options.limit;
    // The packet writer cannot fail; the same bytes go out on every attempt.
    const std::string body = receipt::serialize_zerk_packet(packet);
    const std::string url = fmt::format("{}{}", gateway_url, kJudgeRoute);

    auto response = gw::send_with_bearer_retry(
        store, fallback_bearer, [&](std::string_view token) { return gw::request_for_judge(url, body, token); },
        gw::BearerLimits{deadline, options.stop});
    if (!response) {
        // Checked before the deadline, so that an exchange ended by a stop request is not reported
        // as timed out even when the limit has also passed.
        if (options.stop.stop_requested()) return JudgeUnreachable{std::string(kJudgeStopped), false};
        // Only a transport failure can outlast the limit: the client's own limit is what was left.
        if (response.error().kind != gw::GatewayError::Kind::Unauthorized && std::chrono::steady_clock::now() >= deadline) {
            return JudgeUnreachable{no_response_message(options.limit), true};
        }
        return reply_of_error(response.error());
    }
    return reply_of_response(*response);
}

}  // namespace kestrune::services::judgement
