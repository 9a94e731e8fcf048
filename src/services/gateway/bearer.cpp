#include "services/gateway/bearer.hpp"
#include "services/gateway/gateway_address.hpp"
#include "services/gateway/gateway_answer.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/poison_mutex.hpp"
#include "db/auth_db.hpp"
#include "db/connection.hpp"
#include "logging/log.hpp"
#include "platform/keystore.hpp"
#include "services/auth/clerk_config.hpp"
#include "services/auth/encryption_key.hpp"
#include "services/auth/refresh_exchange.hpp"
#include "services/auth/refresh_policy.hpp"
#include "services/auth/session_expired.hpp"
#include "util/json/reader.hpp"

namespace kestrune::services::gateway {

namespace {

constexpr int kUnauthorizedStatus = 401;
constexpr std::string_view kExpiredTokenMessage = "token expired";

GatewayResult<std::string> token_key(const BearerStore& store) {
    if (!store.keystore) return std::unexpected(GatewayError::service_unavailable("keychain error: " + store.keystore_error));
    auto key = auth::keychain_key_get_or_create(*store.keystore, auth::kKeyService, auth::kTokenKeyEntry);
    if (!key) return std::unexpected(GatewayError::service_unavailable("keychain error: " + key.error().to_string()));
    return std::move(*key);
}

// The stored session token, read under the auth database's lock (tokens of another sign-in
// instance are dropped first). The caller has checked that there is an auth database.
GatewayResult<std::optional<std::string>> read_stored_token(const BearerStore& store, const std::string& key) {
    auto guard = store.auth_db->lock();
    if (!guard) return std::unexpected(GatewayError::internal(std::string(core::kPoisonedLockText)));
    if (!**guard) return std::optional<std::string>{};
    db::Connection& connection = ***guard;
    if (auto cleared = db::clear_foreign_tokens(connection, store.sign_in_issuer); !cleared) {
        return std::unexpected(GatewayError::internal("session token read failed: " + cleared.error().to_string()));
    }
    auto stored = auth::load_token(connection, auth::kSessionToken, key);
    if (!stored) return std::unexpected(GatewayError::internal("session token read failed: " + stored.error().to_string()));
    if (!*stored) return std::optional<std::string>{};
    return std::optional<std::string>{std::move((*stored)->token)};
}

auth::RefreshInputs refresh_inputs(const BearerStore& store, std::string key) {
    auth::RefreshInputs inputs{store.auth_db, *store.sign_in_issuer, *store.client_id, store.sign_in_issuer,
                               std::move(key)};
    if (store.refresh_state) inputs.state = store.refresh_state;
    return inputs;
}

// Sign-in's answer in the sequence's terms: no session left is none; an ended session is the one
// Unauthorized answer; every other failure leaves the session and is "not now".
GatewayResult<std::optional<std::string>> optional_token(Result<std::string> answer) {
    if (answer) return std::optional<std::string>(std::move(*answer));
    const AppError& error = answer.error();
    if (error.kind() == AppError::Kind::Auth && error.payload_text() == auth::kNoSessionTokenStored) {
        return std::optional<std::string>{};
    }
    if (error.kind() == AppError::Kind::Auth && error.payload_text() == auth::kSessionExpiredText) {
        return std::unexpected(GatewayError::unauthorized(std::string(kSessionExpired)));
    }
    return std::unexpected(GatewayError::service_unavailable(error.to_string()));
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool equals_ascii_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The stored session token first; the fallback bearer when none is stored or the store cannot be
// read now; any other failure ends the call.
GatewayResult<std::string> stored_or_fallback(const BearerStore& store, const std::optional<std::string>& fallback) {
    auto current = current_bearer(store);
    if (current && *current) return std::move(**current);
    if (current || current.error().kind == GatewayError::Kind::ServiceUnavailable) {
        if (fallback) return *fallback;
        if (!current) return std::unexpected(std::move(current.error()));
        return std::unexpected(GatewayError::unauthorized(std::string(kNoSessionToken)));
    }
    return std::unexpected(std::move(current.error()));
}

GatewayResult<net::HttpClientResponse> sequence(const BearerStore& store, const std::string& token,
                                                const BearerRequestBuilder& build, const BearerLimits& limits,
                                                const ExpiredBearerTest& expired = {}) {
    auto attempt = [&](std::string_view bearer) -> GatewayResult<BearerAttempt> {
        if (limits.stop.stop_requested()) return std::unexpected(GatewayError::internal("worker request failed: stopped"));
        // Rounded up: a transport limit cut to whole milliseconds below the time left would end
        // before the deadline, and the caller would not see the timeout as the deadline's.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(limits.deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(GatewayError::internal("worker request failed: deadline passed"));
        net::HttpClientRequest request = build(bearer);
        request.timeout = limits.per_attempt ? std::min(left, *limits.per_attempt) : left;
        request.stop = limits.stop;
        auto sent = send_bearer_attempt(request, limits.unanswered);
        if (sent && expired) sent->expired_bearer = expired(sent->response);
        return sent;
    };

    auto first = attempt(token);
    if (!first) return std::unexpected(std::move(first.error()));
    if (!first->expired_bearer) return std::move(first->response);

    auto refreshed = refresh_bearer(store, token);
    if (!refreshed) {
        if (refreshed.error().kind == GatewayError::Kind::ServiceUnavailable) return std::move(first->response);
        return std::unexpected(std::move(refreshed.error()));
    }
    if (!*refreshed || **refreshed == token) return std::move(first->response);

    log_expired_bearer_retry();
    auto second = attempt(**refreshed);
    if (!second) return std::unexpected(std::move(second.error()));
    if (second->expired_bearer) return std::unexpected(GatewayError::unauthorized(std::string(kSessionExpired)));
    return std::move(second->response);
}

net::HttpClientRequest bearer_post(std::string_view url, std::string_view body, std::string_view token) {
    net::HttpClientRequest request;
    request.method = "POST";
    request.url = std::string(url);
    request.headers.set("Authorization", fmt::format("Bearer {}", token));
    request.headers.set("Content-Type", "application/json");
    request.body = std::string(body);
    return request;
}

}  // namespace

std::string GatewayError::display() const {
    switch (kind) {
        case Kind::Unauthorized: return "unauthorized: " + message;
        case Kind::ServiceUnavailable: return "service unavailable: " + message;
        case Kind::Internal: return "internal error: " + message;
        case Kind::Unusable: return "bad gateway: " + message;
        case Kind::Stalled: return "gateway timeout: " + message;
    }
    return message;
}

BearerStore auth_store_settings(std::shared_ptr<auth::AuthDb> auth_db) {
    BearerStore store;
    store.auth_db = std::move(auth_db);
    auto keystore = platform::Keystore::open_default();
    if (keystore) store.keystore = std::make_shared<const platform::Keystore>(std::move(*keystore));
    else store.keystore_error = keystore.error().to_string();
    store.sign_in_issuer = auth::clerk_frontend_api();
    store.client_id = auth::clerk_oauth_client_id();
    return store;
}

GatewayResult<std::optional<std::string>> current_bearer(const BearerStore& store) {
    if (!store.auth_db) return std::optional<std::string>{};
    auto key = token_key(store);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!store.sign_in_issuer || !store.client_id) return read_stored_token(store, *key);
    return optional_token(auth::ensure_fresh_access_token(refresh_inputs(store, std::move(*key))));
}

GatewayResult<std::optional<std::string>> refresh_bearer(const BearerStore& store, std::string_view refused) {
    if (!store.auth_db || !store.sign_in_issuer || !store.client_id) return std::optional<std::string>{};
    auto key = token_key(store);
    if (!key) return std::unexpected(std::move(key.error()));
    return optional_token(auth::force_refresh_after_rejection(refresh_inputs(store, std::move(*key)), refused));
}

bool is_expired_bearer_body(std::string_view body) {
    auto read = util::json::parse_answer(body);
    if (!read || !read->is_object()) return false;
    const nlohmann::json& parsed = *read;
    auto error = parsed.find("error");
    if (error == parsed.end() || !error->is_object()) return false;
    auto message = error->find("message");
    if (message == error->end() || !message->is_string()) return false;
    return is_token_expired_message(message->get_ref<const std::string&>());
}

bool is_token_expired_message(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    // Blanks and full stops may alternate at the end ("token expired. ").
    while (!text.empty() && (is_blank(text.back()) || text.back() == '.')) text.remove_suffix(1);
    return equals_ascii_ci(text, kExpiredTokenMessage);
}

GatewayResult<BearerAttempt> send_bearer_attempt(const net::HttpClientRequest& request, UnansweredAttempt unanswered) {
    auto exchanged = net::http_exchange(request, gateway_client_options());
    if (!exchanged && exchanged.error().answered) {
        return std::unexpected(GatewayError::unusable(exchanged.error().error.to_string()));
    }
    if (!exchanged && exchanged.error().stalled) return std::unexpected(stalled(exchanged.error().error.to_string()));
    Result<net::HttpClientResponse> response =
        exchanged ? Result<net::HttpClientResponse>(std::move(*exchanged)) : fail(std::move(exchanged.error().error));
    if (!response) {
        // No connection, no answer in time, a failed handshake: the gateway is out of reach, which
        // the caller can do something about; a stopped call or a request that could not be built is
        // the program's own failure.
        if (unanswered == UnansweredAttempt::ReachOrRequest && response.error().kind() == AppError::Kind::Unavailable &&
            !request.stop.stop_requested()) {
            return std::unexpected(GatewayError::service_unavailable(
                fmt::format("{}{}. {}", kGatewayUnreachable, response.error().to_string(), kGatewayUnreachableRemedy)));
        }
        return std::unexpected(GatewayError::internal("worker request failed: " + response.error().to_string()));
    }
    BearerAttempt attempt;
    attempt.expired_bearer = response->status == kUnauthorizedStatus && is_expired_bearer_body(response->body);
    attempt.response = std::move(*response);
    return attempt;
}

void log_expired_bearer_retry() {
    logging::warn(kBearerLogTarget, "gateway refused an expired bearer; retrying once with a refreshed token");
}

namespace {
GatewayResult<net::HttpClientResponse> signalled(GatewayResult<net::HttpClientResponse> result) {
    if (!result && result.error().is(GatewayError::Kind::Unauthorized, kSessionExpired)) auth::signal_session_expired();
    return result;
}
}  // namespace

GatewayResult<net::HttpClientResponse> send_with_bearer_retry(const BearerStore& store,
                                                              const std::optional<std::string>& fallback_bearer,
                                                              const BearerRequestBuilder& build,
                                                              const BearerLimits& limits,
                                                              const ExpiredBearerTest& expired) {
    auto token = stored_or_fallback(store, fallback_bearer);
    if (!token) return signalled(std::unexpected(std::move(token.error())));
    return signalled(sequence(store, *token, build, limits, expired));
}

GatewayResult<net::HttpClientResponse> send_with_request_bearer(const BearerStore& store,
                                                                const std::optional<std::string>& request_bearer,
                                                                const BearerRequestBuilder& build,
                                                                const BearerLimits& limits) {
    if (request_bearer) return signalled(sequence(store, *request_bearer, build, limits));
    auto token = stored_or_fallback(store, std::nullopt);
    if (!token) return signalled(std::unexpected(std::move(token.error())));
    return signalled(sequence(store, *token, build, limits));
}

net::HttpClientRequest request_for_judge(std::string_view url, std::string_view body, std::string_view token) {
    return bearer_post(url, body, token);
}

net::HttpClientRequest request_for_zerk_eval(std::string_view url, std::string_view body, std::string_view token) {
    return bearer_post(url, body, token);
}

}  // namespace kestrune::services::gateway
