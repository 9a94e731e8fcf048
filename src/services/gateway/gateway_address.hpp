// Where the maker's gateway is, read anew for every call.
//
// The address comes from KESTRUNE_GATEWAY_URL (present, non-empty, valid UTF-8; not trimmed). There
// is no built-in address: unset means offline. Because every gateway call carries the developer's
// session bearer, an address is accepted only when it is `https://`, or `http://` to a loopback
// host (127.0.0.0/8, ::1, "localhost") for stubs and tests; anything else counts as "gateway URL
// not configured" and nothing is sent. The accepted text is returned unchanged: callers append
// their route's path to it without trimming either side. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.hpp"

namespace kestrune::services::gateway {

inline constexpr std::string_view kGatewayUrlVariable = "KESTRUNE_GATEWAY_URL";
inline constexpr std::string_view kGatewayUrlMissing = "gateway URL not configured";

// True when `url` may receive a bearer (see the file comment).
bool is_trusted_gateway_url(std::string_view url);

// The configured gateway address when it is trusted, else none.
std::optional<std::string> gateway_address();

inline constexpr std::string_view kGatewayCaFileVariable = "KESTRUNE_GATEWAY_CA_FILE";
// The HTTP client settings of every gateway call: the authorities of the PEM file that
// KESTRUNE_GATEWAY_CA_FILE names are trusted instead of the system's (a private gateway, tests); the
// peer's chain and host name are verified either way.
net::HttpClientOptions gateway_client_options();

inline constexpr std::string_view kStaticTokenVariable = "KESTRUNE_AUTH_TOKEN";
// The bearer the assistant calls fall back on when neither a session nor the request has one:
// KESTRUNE_AUTH_TOKEN when set and valid UTF-8 (an empty value is an empty token), else none.
std::optional<std::string> gateway_static_token();

}  // namespace kestrune::services::gateway
