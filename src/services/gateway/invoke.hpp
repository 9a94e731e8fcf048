// One call of the gateway's invocation route, "POST {gateway}/v1/invoke", carried by the bearer
// sequence (bearer.hpp): the body {"feature", "turn_id", "input"[, "context"]} with a fresh
// version-4 turn id, and the answer read as `InvokeResponse`.
//
// A gateway error answer is read as {"error":{"code","message"}}; an unreadable one gets the code
// "HTTP_<status>". Blocks the calling thread; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "services/gateway/bearer.hpp"

namespace kestrune::services::gateway {

inline constexpr std::string_view kInvokeRoute = "/v1/invoke";

struct UsageInfo {
    std::int64_t tokens_consumed = 0;
    double cost_usd = 0;
    double remaining_usd = 0;
    double budget_usd = 0;
    std::optional<std::uint64_t> latency_ms;
};

struct InvokeResponse {
    nlohmann::json result;
    UsageInfo usage;
};

// A call that reached no usable answer.
struct InvokeCallError {
    enum class Kind : std::uint8_t { Http, Parse };
    Kind kind = Kind::Parse;
    std::string code;     // Http only
    std::string message;
    int status = 0;       // Http only
    // "gateway error [code]: message" or "gateway parse error: message".
    std::string display() const;
};

// Either the bearer sequence failed (no bearer, session ended, transport) or the gateway answered
// something other than a usable invocation.
using InvokeError = std::variant<GatewayError, InvokeCallError>;

struct InvokeRequest {
    std::string feature;
    nlohmann::json input;
    std::optional<nlohmann::json> context;
};

// A fresh random UUID (version 4, hyphenated lower-case hex); none when the generator fails.
std::optional<std::string> new_turn_id();

// The body sent for `request` with `turn_id`.
std::string invoke_body(const InvokeRequest& request, const std::string& turn_id);

// Reads a 2xx answer: `result` and `usage.tokens_consumed` are required.
std::expected<InvokeResponse, InvokeCallError> read_invoke_response(std::string_view body);

// Reads a non-2xx answer's code and message.
InvokeCallError read_gateway_error(int status, std::string_view body);

// The whole call to `gateway_url` + "/v1/invoke".
std::expected<InvokeResponse, InvokeError> gateway_invoke(const BearerStore& store,
                                                          const std::optional<std::string>& fallback_bearer,
                                                          const std::string& gateway_url, const InvokeRequest& request,
                                                          const BearerLimits& limits);

}  // namespace kestrune::services::gateway
