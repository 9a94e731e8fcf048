#include "services/gateway/gateway_address.hpp"

#include "core/env_settings.hpp"
#include "net/http_client.hpp"

namespace kestrune::services::gateway {

namespace {

// 127.0.0.0/8 or ::1, as the URL parser gives an IP host (no brackets).
bool is_loopback_ip(std::string_view host) { return host.starts_with("127.") || host == "::1"; }

bool is_loopback_name(std::string_view host) {
    if (host.size() != 9) return false;
    constexpr std::string_view kLocalhost = "localhost";
    for (std::size_t i = 0; i < host.size(); ++i) {
        char c = host[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kLocalhost[i]) return false;
    }
    return true;
}

}  // namespace

bool is_trusted_gateway_url(std::string_view url) {
    auto parsed = net::parse_http_url(url);
    if (!parsed) return false;
    if (parsed->scheme == "https") return true;
    return parsed->ip_literal ? is_loopback_ip(parsed->host) : is_loopback_name(parsed->host);
}

std::optional<std::string> gateway_address() {
    auto url = core::env_or_default(kGatewayUrlVariable);
    if (!url || !is_trusted_gateway_url(*url)) return std::nullopt;
    return url;
}

}  // namespace kestrune::services::gateway
