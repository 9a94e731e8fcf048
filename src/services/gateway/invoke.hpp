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
    // The caller's turn id, sent on every attempt (an empty one included); without it every attempt
    // gets a fresh one.
    std::optional<std::string> turn_id{};
};

// Longest unreadable error body kept in an error's message, in characters ("..." follows).
inline constexpr std::size_t kUnreadableErrorChars = 200;

// True for the codes that mean the bearer was refused: "UNAUTHORIZED" in any ASCII case, or
// exactly "HTTP_401" (a 401 whose body was unreadable).
bool is_unauthorized_code(std::string_view code);

// A fresh random UUID (version 4, hyphenated lower-case hex); none when the generator fails.
std::optional<std::string> new_turn_id();

// The body sent for `request` with `turn_id`.
std::string invoke_body(const InvokeRequest& request, const std::string& turn_id);

// Reads a 2xx answer: `result`, an integer `usage.tokens_consumed` and a number `usage.cost_usd`
// are required.
std::expected<InvokeResponse, InvokeCallError> read_invoke_value(nlohmann::json value);

// Reads a non-2xx answer's code and message and logs the failed answer (target
// "kestrune_lib::api::gateway_client_log", "gateway error"): ERROR for a 5xx whose code is not an
// expected upstream condition and for every unreadable body, else WARN. An unreadable body gives the
// code "HTTP_<status>" and, as message, its first 200 characters followed by "..." when longer.
InvokeCallError read_gateway_error(int status, std::string_view body);

// The whole call to `gateway_url` + "/v1/invoke" (the body built anew for each attempt), answering
// the 2xx answer's JSON value as it came; an answer that is not JSON (an empty one, JSON nested
// beyond the reader's limit) and a status that is neither 2xx nor a 4xx or 5xx refusal are the
// bearer error Unusable "gateway answer unusable: …" (gateway_answer.hpp).
std::expected<nlohmann::json, InvokeError> gateway_invoke_value(const BearerStore& store,
                                                                const std::optional<std::string>& fallback_bearer,
                                                                const std::string& gateway_url,
                                                                const InvokeRequest& request,
                                                                const BearerLimits& limits);

// The same call answering the 2xx body as text (lossy UTF-8), once it is known to be JSON.
std::expected<std::string, InvokeError> gateway_invoke_text(const BearerStore& store,
                                                            const std::optional<std::string>& fallback_bearer,
                                                            const std::string& gateway_url,
                                                            const InvokeRequest& request, const BearerLimits& limits);

// A success answer read strictly (a member given twice, a missing `usage` member or one of the
// wrong kind is a Parse error with the reader's message, no position), `result` kept as the text
// it came in, so that its reader sees it as sent.
struct InvokeAnswerText {
    std::string result;
    UsageInfo usage;
};
std::expected<InvokeAnswerText, InvokeCallError> read_invoke_answer_text(std::string_view body);

// The same call with its answer read as `InvokeResponse`.
std::expected<InvokeResponse, InvokeError> gateway_invoke(const BearerStore& store,
                                                          const std::optional<std::string>& fallback_bearer,
                                                          const std::string& gateway_url, const InvokeRequest& request,
                                                          const BearerLimits& limits);

}  // namespace kestrune::services::gateway
