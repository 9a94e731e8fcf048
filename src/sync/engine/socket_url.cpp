/*
 * Builds the room socket's address by swapping the scheme, and judges a socket address by swapping
 * it back and asking the gateway's own URL rule.
 */
#include "sync/engine/socket_url.hpp"

#include "services/gateway/gateway_address.hpp"
#include "util/text.hpp"

namespace kestrune::sync::engine {

std::string sync_socket_url(std::string_view gateway_url, std::string_view cloud_project_id) {
    std::string base;
    if (gateway_url.starts_with("https://")) base = "wss://" + std::string(gateway_url.substr(8));
    else if (gateway_url.starts_with("http://")) base = "ws://" + std::string(gateway_url.substr(7));
    else base = std::string(gateway_url);
    return base + "/v1/sync/" + util::text::percent_encode(cloud_project_id);
}

bool socket_may_carry_bearer(std::string_view socket_url) {
    // The same rule as every gateway call: https, or http to loopback, read for the socket schemes.
    if (socket_url.starts_with("wss://")) return services::gateway::is_trusted_gateway_url("https://" + std::string(socket_url.substr(6)));
    if (socket_url.starts_with("ws://")) return services::gateway::is_trusted_gateway_url("http://" + std::string(socket_url.substr(5)));
    // A base that kept another scheme ends here and gets no bearer.
    return false;
}

}  // namespace kestrune::sync::engine
