#include "services/gateway/gateway_address.hpp"

#include "core/env_settings.hpp"
#include "net/http_client.hpp"
#include "util/text.hpp"

#include <cstdlib>

namespace kestrune::services::gateway {

namespace {

// 127.0.0.0/8 written as exactly four decimal parts, or ::1 (no brackets).
bool is_loopback_ip(std::string_view host) {
    if (host == "::1") return true;
    int parts = 0;
    while (true) {
        std::size_t digits = 0;
        unsigned value = 0;
        while (digits < host.size() && host[digits] >= '0' && host[digits] <= '9' && digits < 3) {
            value = value * 10 + static_cast<unsigned>(host[digits] - '0');
            ++digits;
        }
        if (digits == 0 || value > 255 || (parts == 0 && value != 127)) return false;
        ++parts;
        host.remove_prefix(digits);
        if (host.empty()) return parts == 4;
        if (host.front() != '.' || parts == 4) return false;
        host.remove_prefix(1);
    }
}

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
    // The URL parser of this Boost release reads "http://127.0.0.1.example.com" as host 127.0.0.1
    // with the path ".example.com": a path that does not start at a "/" means the host was cut.
    if (!parsed || !parsed->path.starts_with('/')) return false;
    if (parsed->scheme == "https") return true;
    return parsed->ip_literal ? is_loopback_ip(parsed->host) : is_loopback_name(parsed->host);
}

std::optional<std::string> gateway_address() {
    auto url = core::env_or_default(kGatewayUrlVariable);
    if (!url || !is_trusted_gateway_url(*url)) return std::nullopt;
    return url;
}

net::HttpClientOptions gateway_client_options() {
    net::HttpClientOptions options;
    const char* file = std::getenv(std::string(kGatewayCaFileVariable).c_str());
    if (file != nullptr && *file != '\0') options.ca_file = file;
    return options;
}

std::optional<std::string> gateway_static_token() {
    const char* value = std::getenv(std::string(kStaticTokenVariable).c_str());
    if (value == nullptr || !util::text::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

}  // namespace kestrune::services::gateway
