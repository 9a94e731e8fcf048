#include "services/auth/oauth_requests.hpp"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/thread.hpp"
#include "logging/log.hpp"
#include "net/http_client.hpp"
#include "services/auth/refused_body_text.hpp"
#include "util/json/reader.hpp"

namespace kestrune::services::auth {

namespace {

constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded";

bool is_form_safe(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
           c == '.' || c == '_';
}

void append_form_encoded(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (is_form_safe(c)) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
}

std::string status_text(int status) {
    std::string_view reason = net::status_reason(status);
    return fmt::format("{} {}", status, reason.empty() ? std::string_view("<unknown status code>") : reason);
}

bool is_transient_status(int status) {
    // A redirect is never followed, so it says nothing about the grant: keep the session.
    return status == 408 || status == 429 || (status >= 500 && status <= 599) || (status >= 300 && status <= 399);
}

std::optional<std::string> optional_text(const nlohmann::json& object, const char* name, std::string& error) {
    auto found = object.find(name);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) {
        error = fmt::format("invalid type for `{}`: expected a string", name);
        return std::nullopt;
    }
    return found->get<std::string>();
}

}  // namespace

std::string form_urlencoded(const FormFields& form) {
    std::string out;
    for (const auto& [name, value] : form) {
        if (!out.empty()) out += '&';
        append_form_encoded(out, name);
        out += '=';
        append_form_encoded(out, value);
    }
    return out;
}

std::expected<TokenResponse, std::string> parse_token_response(std::string_view body) {
    auto parsed = util::json::parse(body);
    if (!parsed) return std::unexpected(parsed.error().to_string());
    if (!parsed->is_object()) return std::unexpected("invalid type: expected a token response object");
    TokenResponse response;
    auto access = parsed->find("access_token");
    if (access == parsed->end()) return std::unexpected("missing field `access_token`");
    if (!access->is_string()) return std::unexpected("invalid type for `access_token`: expected a string");
    response.access_token = access->get<std::string>();
    std::string error;
    response.refresh_token = optional_text(*parsed, "refresh_token", error);
    if (error.empty()) response.id_token = optional_text(*parsed, "id_token", error);
    if (!error.empty()) return std::unexpected(error);
    if (auto expires = parsed->find("expires_in"); expires != parsed->end() && !expires->is_null()) {
        if (expires->is_number_unsigned()) {
            const auto value = expires->get<std::uint64_t>();
            if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return std::unexpected("invalid value for `expires_in`: out of range for i64");
            }
            response.expires_in = static_cast<std::int64_t>(value);
        } else if (expires->is_number_integer()) {
            response.expires_in = expires->get<std::int64_t>();
        } else {
            return std::unexpected("invalid type for `expires_in`: expected an integer");
        }
    }
    return response;
}

std::expected<TokenResponse, TokenRequestError> post_token_request(std::string_view frontend_api, const FormFields& form) {
    net::HttpClientRequest request;
    request.method = "POST";
    request.url = fmt::format("{}/oauth/token", frontend_api);
    request.headers.set("Content-Type", std::string(kFormContentType));
    request.body = form_urlencoded(form);
    request.timeout = kOAuthRequestTimeout;
    auto response = net::http_request(request);
    if (!response) {
        return std::unexpected(TokenRequestError{true, fmt::format("OAuth token request failed: {}", response.error().to_string())});
    }
    if (response->status < 200 || response->status > 299) {
        const std::string* content_type = response->headers.find("Content-Type");
        const std::string text = decode_refused_body(response->body, content_type ? *content_type : std::string_view{});
        return std::unexpected(TokenRequestError{is_transient_status(response->status),
                                                 fmt::format("OAuth token endpoint returned {}: {}",
                                                             status_text(response->status), text)});
    }
    auto parsed = parse_token_response(response->body);
    if (!parsed) {
        return std::unexpected(TokenRequestError{true, fmt::format("Failed to parse token response: {}", parsed.error())});
    }
    return std::move(*parsed);
}

FormFields refresh_grant_form(std::string_view refresh_token, std::string_view client_id) {
    return {{"grant_type", "refresh_token"}, {"refresh_token", std::string(refresh_token)}, {"client_id", std::string(client_id)}};
}

Result<void> revoke_refresh_token(std::string_view frontend_api, std::string_view client_id,
                                  std::string_view refresh_token) {
    net::HttpClientRequest request;
    request.method = "POST";
    request.url = fmt::format("{}/oauth/revoke", frontend_api);
    request.headers.set("Content-Type", std::string(kFormContentType));
    request.body = form_urlencoded({{"token", std::string(refresh_token)},
                                    {"token_type_hint", "refresh_token"},
                                    {"client_id", std::string(client_id)}});
    request.timeout = kOAuthRequestTimeout;
    auto response = net::http_request(request);
    if (!response) return fail(AppError::auth(fmt::format("OAuth revoke request failed: {}", response.error().to_string())));
    if (response->status < 200 || response->status > 299) {
        return fail(AppError::auth(fmt::format("OAuth revoke endpoint returned {}", status_text(response->status))));
    }
    return {};
}

void revoke_in_background(std::string frontend_api, std::string client_id, std::string refresh_token,
                          std::string_view target, std::string_view message) {
    auto body = [frontend_api = std::move(frontend_api), client_id = std::move(client_id),
                 refresh_token = std::move(refresh_token), target = std::string(target), message = std::string(message)] {
        if (auto revoked = revoke_refresh_token(frontend_api, client_id, refresh_token); !revoked) {
            logging::warn(target, message, {{"error", revoked.error().to_string()}});
        }
    };
    if (auto started = core::spawn_detached_thread("kestrune-revoke", core::default_thread_stack_bytes(), std::move(body));
        !started) {
        logging::warn(target, message, {{"error", started.error().to_string()}});
    }
}

}  // namespace kestrune::services::auth
