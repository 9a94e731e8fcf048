#include "services/gateway/gateway_answer.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/env_settings.hpp"
#include "util/json/reader.hpp"
#include "util/text.hpp"

namespace kestrune::services::gateway {

namespace {
// A location is the gateway's text: only enough of it to recognise it.
constexpr std::size_t kShownLocationChars = 200;
}  // namespace

std::chrono::milliseconds gateway_call_limit() {
    return core::positive_milliseconds_setting(kGatewayCallLimitVariable, kGatewayCallLimit);
}

bool is_expected_gateway_status(int status) {
    return (status >= 200 && status <= 299) || (status >= 400 && status <= 599);
}

GatewayError unexpected_status(const net::HttpClientResponse& response) {
    const std::string_view reason = net::status_reason(response.status);
    std::string status = reason.empty() ? fmt::format("status {}", response.status)
                                        : fmt::format("status {} {}", response.status, reason);
    if (response.status >= 300 && response.status <= 399) {
        const std::string* location = response.headers.find("Location");
        const std::string where =
            location ? "to " + util::text::truncate_chars(util::text::to_utf8_lossy(*location), kShownLocationChars)
                     : std::string("without a Location");
        return GatewayError::unusable(fmt::format("{} (a redirect {}, not followed)", status, where));
    }
    if (reason.empty()) return GatewayError::unusable(fmt::format("{} (no HTTP status)", status));
    return GatewayError::unusable(fmt::format("{} (not an answer this call takes)", status));
}

GatewayResult<nlohmann::json> usable_json(std::string_view body) {
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::unexpected(GatewayError::unusable("empty body"));
    auto value = util::json::parse_answer(body);
    if (!value) {
        // JSON nested past the limit is JSON, only not readable here: the reader's words say so.
        const std::string& why = value.error().error.message;
        return std::unexpected(GatewayError::unusable(value.error().well_formed ? why : "not JSON: " + why));
    }
    return std::move(*value);
}

GatewayError unusable_shape(std::string_view why) { return GatewayError::unusable(why); }

GatewayError stalled(std::string_view transport) {
    return GatewayError{GatewayError::Kind::Stalled,
                        fmt::format("{}the gateway took the request and then stopped answering ({})", kGatewayStalled,
                                    transport)};
}

}  // namespace kestrune::services::gateway
