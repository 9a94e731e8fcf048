// The two calls to the sign-in provider's OAuth endpoints besides the browser's authorisation page:
// the token request (an authorisation code or a refresh token traded for new tokens) and the
// revocation of a refresh token. Both POST a form below the configured frontend API base, exactly as
// configured ("<base>/oauth/token", "<base>/oauth/revoke"), with a fresh client per request, a
// 130-second limit for the whole exchange, no retry and no redirect followed.
//
// A failed token request says whether trying again later may help (`transient`): no answer, a
// success body that is not a token answer, a redirect (never followed, so it says nothing about the
// grant), 408, 429 and 5xx are transient; every other refusal is final and its callers end the
// session on it. A refused answer's whole body is part of the message, decoded by its charset.
// Nothing here logs, touches the token store or holds a lock of the program. Blocks the calling
// thread; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::services::auth {

inline constexpr std::chrono::seconds kOAuthRequestTimeout{130};

struct TokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::string> id_token;
    std::optional<std::int64_t> expires_in;  // seconds; may be negative
};

struct TokenRequestError {
    bool transient = true;
    std::string message;
};

using FormFields = std::vector<std::pair<std::string, std::string>>;

// The form serialised as application/x-www-form-urlencoded (WHATWG: every byte but A-Z a-z 0-9
// '*' '-' '.' '_' percent-encoded, spaces as '+', pairs in the given order).
std::string form_urlencoded(const FormFields& form);

// Reads a successful answer's body: one JSON object with a text `access_token`; `refresh_token` and
// `id_token` text or null; `expires_in` a JSON integer within signed 64 bits. Other members are
// ignored; a member given twice is refused. The error text is the reader's.
std::expected<TokenResponse, std::string> parse_token_response(std::string_view body);

// The text of a refused answer's body: the Content-Type's charset label chooses the encoding (UTF-8
// when missing or unknown), a byte-order mark overrides it and is removed, malformed bytes become
// U+FFFD.
std::string decode_refused_body(std::string_view body, std::string_view content_type);

std::expected<TokenResponse, TokenRequestError> post_token_request(std::string_view frontend_api, const FormFields& form);

// The form members of a refresh-token grant, in the order they are sent.
FormFields refresh_grant_form(std::string_view refresh_token, std::string_view client_id);

// Auth errors: "OAuth revoke request failed: …", "OAuth revoke endpoint returned <code> <reason>".
Result<void> revoke_refresh_token(std::string_view frontend_api, std::string_view client_id,
                                  std::string_view refresh_token);

// Runs `revoke_refresh_token` on a detached thread of its own, logging a failure as WARN `message`
// under `target` with the field `error`; nothing else happens either way.
void revoke_in_background(std::string frontend_api, std::string client_id, std::string refresh_token,
                          std::string_view target, std::string_view message);

}  // namespace kestrune::services::auth
