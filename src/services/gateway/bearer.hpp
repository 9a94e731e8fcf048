// The gateway bearer sequence: which session token a gateway call carries, how an expired bearer
// is refreshed and retried once, and when the session counts as ended.
//
// Every call of the program that carries the developer's bearer to the gateway runs
// `send_with_bearer_retry` (or, where the request's own bearer goes first, `send_with_request_bearer`)
// with its own per-attempt request builder:
//   1. `current_bearer`: the stored token; without one the caller's fallback bearer; without
//      either, Unauthorized "no session token stored". A ServiceUnavailable failure of the store
//      also falls back to the fallback bearer when there is one.
//   2. One attempt. A response that is not an expired-bearer refusal (a 401 whose body's
//      `error.message`, trimmed of white space and trailing full stops, is "token expired" in any
//      ASCII case; the invocation applies its own reading, invoke.hpp) is the result, whatever its
//      status.
//   3. On such a refusal, `refresh_bearer`: a different token gets one more attempt (a second
//      refusal is Unauthorized "SessionExpired"); none, the same token, or ServiceUnavailable hands
//      back the first refusal.
//   4. Unauthorized "SessionExpired", from any step, raises the session-ended signal.
// At most two requests are sent; nothing is logged but the retry warning (target
// "kestrune_lib::api::gateway_bearer"). The token never appears in logs or error texts.
//
// Keeping the token fresh and renewing a refused one are sign-in's (its refresh policy and its
// forced refresh, one renewal at a time for the process); this file only decides when to ask.
//
// Calls block the calling thread (HTTP client, keystore, auth database); every attempt is bounded
// by the sequence's deadline. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "net/http_client.hpp"
#include "services/auth/token_store.hpp"

namespace kestrune::platform {
class Keystore;
}
namespace kestrune::services::auth {
struct RefreshState;
}

namespace kestrune::services::gateway {

inline constexpr std::string_view kBearerLogTarget = "kestrune_lib::api::gateway_bearer";
inline constexpr std::string_view kNoSessionToken = "no session token stored";
inline constexpr std::string_view kSessionExpired = "SessionExpired";
inline constexpr std::string_view kGatewayUnreachable = "gateway unreachable: ";
inline constexpr std::string_view kGatewayUnreachableRemedy =
    "Check that the gateway is running and that KESTRUNE_GATEWAY_URL names it, then try again";
// The gateway was reached but its answer cannot be used (over the size cap, a head over the header
// limit, cut short, nested deeper than the reader goes); the API edge answers 502.
inline constexpr std::string_view kGatewayAnswerUnusable = "gateway answer unusable: ";
// The gateway took the request and then sent no complete answer within the call's bound; the API
// edge answers 504.
inline constexpr std::string_view kGatewayStalled = "gateway stalled: ";

// A failed bearer sequence. The API edge maps the kind onto its own error of the same name;
// `display()` is that error's log form ("internal error: …", "service unavailable: …",
// "unauthorized: …", "bad gateway: …", "gateway timeout: …").
struct GatewayError {
    enum class Kind : std::uint8_t { Unauthorized, ServiceUnavailable, Internal, Unusable, Stalled };
    Kind kind = Kind::Internal;
    std::string message;

    static GatewayError unauthorized(std::string text) { return {Kind::Unauthorized, std::move(text)}; }
    static GatewayError service_unavailable(std::string text) { return {Kind::ServiceUnavailable, std::move(text)}; }
    static GatewayError internal(std::string text) { return {Kind::Internal, std::move(text)}; }
    // "gateway answer unusable: <why>".
    static GatewayError unusable(std::string_view why) {
        return {Kind::Unusable, std::string(kGatewayAnswerUnusable) + std::string(why)};
    }

    std::string display() const;
    bool is(Kind k, std::string_view text) const { return kind == k && message == text; }
    bool operator==(const GatewayError&) const = default;
};

template <typename T>
using GatewayResult = std::expected<T, GatewayError>;

// Where the bearer comes from. Built per call by `auth_store_settings`; cheap to copy.
struct BearerStore {
    std::shared_ptr<auth::AuthDb> auth_db;             // none: no bearer is ever found
    std::shared_ptr<const platform::Keystore> keystore;  // none: `keystore_error` says why
    std::string keystore_error;
    std::optional<std::string> sign_in_issuer;         // the sign-in frontend address; none when not configured
    std::optional<std::string> client_id;              // the OAuth client id; none: the token is never renewed
    auth::RefreshState* refresh_state = nullptr;       // none: the process's
};

// The store of the running program: its auth database, the default credential store, and the
// sign-in configuration of this moment.
BearerStore auth_store_settings(std::shared_ptr<auth::AuthDb> auth_db);

// The token to send, none when no session is stored, or the error (see the file comment).
// No auth database gives none; an unusable credential store gives ServiceUnavailable
// "keychain error: …". With sign-in configured the refresh policy answers (a token due for renewal
// is renewed first): a session that ended is Unauthorized "SessionExpired", a renewal that cannot
// run now ServiceUnavailable "auth error: RefreshUnavailable". Without it the stored token is read
// as it is: a poisoned auth lock gives Internal "poisoned lock: another task failed inside", a
// failed read Internal "session token read failed: …".
GatewayResult<std::optional<std::string>> current_bearer(const BearerStore& store);

// A token to retry with after `refused` was refused as expired, none, or an error: sign-in's forced
// refresh. No auth database or no sign-in configuration gives none; a refused token that is no
// longer the stored one gives the stored one without an exchange; a renewal that cannot run now is
// ServiceUnavailable; a refresh token the provider rejected is Unauthorized "SessionExpired".
GatewayResult<std::optional<std::string>> refresh_bearer(const BearerStore& store, std::string_view refused);

// One answer of the gateway and whether it refuses an expired bearer.
struct BearerAttempt {
    net::HttpClientResponse response;
    bool expired_bearer = false;
};

// True for a 401 body naming an expired token (see the file comment).
bool is_expired_bearer_body(std::string_view body);
// The message test inside it: "token expired" in any ASCII case once white space around and
// trailing full stops are trimmed.
bool is_token_expired_message(std::string_view message);

// Whether an answer refuses an expired bearer. The HTTP calls use a 401 whose body names it; the
// invocation reads the answer as its error (invoke.hpp) instead.
using ExpiredBearerTest = std::function<bool(const net::HttpClientResponse& response)>;

// How an attempt that never got an answer is reported.
enum class UnansweredAttempt : std::uint8_t {
    // A gateway out of reach (no connection, no answer within the time left, a failed handshake)
    // is ServiceUnavailable "gateway unreachable: <why>. <remedy>", which the developer can act on;
    // a stopped call or a request that cannot be sent is Internal "worker request failed: …".
    // Under either policy a gateway that answered unusably is Unusable "gateway answer unusable: …",
    // and one that took the request and then did not answer in time is Stalled "gateway stalled: …".
    ReachOrRequest,
    // Every such failure is Internal "worker request failed: …" (the organisation-administration
    // calls, whose callers tell them apart by nothing but the text).
    RequestFailed,
};

// Sends one request (see `UnansweredAttempt` for a request that gets no answer).
GatewayResult<BearerAttempt> send_bearer_attempt(const net::HttpClientRequest& request,
                                                 UnansweredAttempt unanswered = UnansweredAttempt::ReachOrRequest);

void log_expired_bearer_retry();

// Builds the request of one attempt for the given token.
using BearerRequestBuilder = std::function<net::HttpClientRequest(std::string_view token)>;

// When the sequence must give up: each attempt's client time limit is what is left until
// `deadline`, and a stop request abandons the attempt under way. A deadline already passed (or a
// stop already requested) sends nothing and fails Internal "worker request failed: deadline passed"
// ("… stopped").
// `per_attempt`, when set, bounds each attempt on its own as well, so a slow first answer leaves
// the retry its whole time.
struct BearerLimits {
    std::chrono::steady_clock::time_point deadline;
    std::stop_token stop;
    std::optional<std::chrono::milliseconds> per_attempt{};
    UnansweredAttempt unanswered = UnansweredAttempt::ReachOrRequest;
};

// The whole sequence (see the file comment).
GatewayResult<net::HttpClientResponse> send_with_bearer_retry(const BearerStore& store,
                                                              const std::optional<std::string>& fallback_bearer,
                                                              const BearerRequestBuilder& build,
                                                              const BearerLimits& limits,
                                                              const ExpiredBearerTest& expired = {});

// The request-bearer form: the request's own bearer (sent as it came, an empty one included)
// takes the place of the stored session token for the first attempt; without one the stored token
// is used, with no fallback. The refresh and the one retry are those of `send_with_bearer_retry`.
GatewayResult<net::HttpClientResponse> send_with_request_bearer(const BearerStore& store,
                                                                const std::optional<std::string>& request_bearer,
                                                                const BearerRequestBuilder& build,
                                                                const BearerLimits& limits);

// POST `url` with "Authorization: Bearer <token>", "Content-Type: application/json" and a copy
// of `body`. Sends nothing; never fails. The judge call and the shadow judgement use it.
net::HttpClientRequest request_for_judge(std::string_view url, std::string_view body, std::string_view token);
// The same request for the receipt evaluation route: the received body bytes, unchanged.
net::HttpClientRequest request_for_zerk_eval(std::string_view url, std::string_view body, std::string_view token);

}  // namespace kestrune::services::gateway
