/*
 * Joins the configured base, a fixed path and eight query parameters into one address, taking
 * state, nonce and challenge from the caller's `pkce`.
 */
#include "services/auth/authorize_url.hpp"

#include <array>
#include <utility>

#include "util/text.hpp"

namespace kestrune::services::auth {

std::string build_authorize_url(std::string_view frontend_api, std::string_view client_id,
                                std::string_view redirect_uri, const PkceMaterial& pkce) {
    const std::array<std::pair<std::string_view, std::string_view>, 8> parameters{{
        {"response_type", "code"},
        {"client_id", client_id},
        {"redirect_uri", redirect_uri},
        {"scope", kSignInScope},
        {"state", pkce.state},
        {"nonce", pkce.nonce},
        {"code_challenge", pkce.code_challenge},
        {"code_challenge_method", "S256"},
    }};
    std::string url(frontend_api);
    url += "/oauth/authorize";
    // The first pair is led by '?' and each later one by '&'. Names are written unencoded because
    // they are literals of unreserved characters; only values go through percent_encode.
    char separator = '?';
    for (const auto& [name, value] : parameters) {
        url += separator;
        url += name;
        url += '=';
        url += util::text::percent_encode(value);
        separator = '&';
    }
    return url;
}

}  // namespace kestrune::services::auth
