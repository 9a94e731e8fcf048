// The judge call: one judgement packet sent to the outside judgement service through the gateway,
// and what came of it.
//
// `judge_receipt` touches no database and keeps no state: it writes the packet, POSTs it to
// "{gateway}/v1/receipts/judge" with the session bearer (the bearer sequence of
// services/gateway/bearer.hpp: at most two requests, the second only after a refreshed token), and
// reads the answer. The whole exchange (token, attempts, refresh, body) runs under one limit,
// 120 s unless the options say otherwise; past it the reply is Unreachable with `timed_out` and
// "no response within 120s". Blocks the calling thread (the judgement worker's, or a benchmark's);
// the caller must hold no database lock meanwhile. Logs nothing of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace kestrune::services::gateway {
struct BearerStore;
}
namespace kestrune::services::receipt {
struct ZerkPacket;
}

namespace kestrune::services::judgement {

inline constexpr std::string_view kJudgeRoute = "/v1/receipts/judge";
inline constexpr std::chrono::seconds kGatewayCallLimit{120};

// A 2xx answer whose body is JSON; not necessarily a usable answer (`parse_judge_answer` decides).
struct JudgeAnswered {
    std::shared_ptr<const nlohmann::json> answer;  // never null
};
// Any other status, a 2xx body that is not JSON ("INVALID_RESPONSE"), or a refused session
// (401 "UNAUTHORIZED"). `code` is the body's string `error.code` (possibly empty), else "HTTP_{status}".
struct JudgeRefused {
    std::uint16_t status = 0;
    std::string code;
};
// No complete answer: not made, not sent, or not read. `timed_out` only when the limit ran out.
struct JudgeUnreachable {
    std::string message;
    bool timed_out = false;
};
// No session token and no fallback bearer: nothing was sent.
struct JudgeSignedOut {};

// One of the four above. A struct (not a bare variant) so that callers may forward-declare it.
struct JudgeReply {
    using Value = std::variant<JudgeAnswered, JudgeRefused, JudgeUnreachable, JudgeSignedOut>;
    Value value;

    JudgeReply(JudgeAnswered v) : value(std::move(v)) {}
    JudgeReply(JudgeRefused v) : value(std::move(v)) {}
    JudgeReply(JudgeUnreachable v) : value(std::move(v)) {}
    JudgeReply(JudgeSignedOut v) : value(v) {}

    template <typename T>
    const T* as() const { return std::get_if<T>(&value); }
};

struct JudgeCallOptions {
    std::chrono::milliseconds limit = kGatewayCallLimit;
    // A stop request (the exit teardown) abandons the exchange at once: Unreachable "stopped", not
    // timed out, so the caller leaves its check pending.
    std::stop_token stop;
};

// `gateway_url` is a trusted gateway address (services/gateway/gateway_address.hpp); the route's
// path is appended unchanged. The packet's turn id and receipt id are already set.
JudgeReply judge_receipt(const gateway::BearerStore& store, std::string_view gateway_url,
                         const receipt::ZerkPacket& packet, const std::optional<std::string>& fallback_bearer,
                         const JudgeCallOptions& options = {});

inline constexpr std::string_view kJudgeStopped = "stopped";

// "no response within 120s" for a limit of 120 s (whole seconds; milliseconds when not whole).
std::string no_response_message(std::chrono::milliseconds limit);

}  // namespace kestrune::services::judgement
