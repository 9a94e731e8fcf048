/*
 * Decides from the Host header whether a request was addressed to this machine, and either passes
 * it on or logs and refuses it. Both route checks test for visible ASCII before matching the name,
 * and they differ only in how they treat a missing header and in the refusal they give.
 */
#include "api/loopback_host.hpp"

#include <array>

#include "api/api_error.hpp"
#include "logging/log.hpp"
#include "util/text.hpp"

namespace kestrune::api {

namespace {
constexpr std::size_t kMaxPortDigits = 5;

// Accepts what may follow a host name: nothing, or a colon with digits. ":8080" passes, while ":"
// and ":123456" fail.
bool is_port_suffix(std::string_view rest) {
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
    const auto digits = rest.substr(1);
    if (digits.empty() || digits.size() > kMaxPortDigits) return false;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}
}  // namespace

bool is_loopback_host(std::string_view host) {
    static constexpr std::array<std::string_view, 3> kNames = {"127.0.0.1", "localhost", "[::1]"};
    for (auto name : kNames) {
        if (host.size() < name.size()) continue;
        // Only the prefix is compared here, so the remainder must still be a port: "LOCALHOST:80"
        // leaves ":80" and matches, but "localhost.example" leaves ".example" and is refused.
        if (util::text::to_lower_ascii(host.substr(0, name.size())) != name) continue;
        if (is_port_suffix(host.substr(name.size()))) return true;
    }
    return false;
}

bool is_visible_ascii_header(std::string_view value) {
    for (unsigned char c : value) {
        if ((c < 0x20 || c > 0x7E) && c != '\t') return false;
    }
    return true;
}

Outcome require_loopback_host(Request& request, const Next& next) {
    // Without a Host header nothing says the request was meant for this machine: every hook
    // command names the loopback host, so such a request comes from something else.
    const std::string* host = request.header("host");
    if (host != nullptr && is_visible_ascii_header(*host) && is_loopback_host(*host)) return next(request);
    logging::warn(kLoopbackHostTarget, "legacy hook request with a non-loopback Host refused", {{"event", "hook.host_rejected"}});
    return error_into_response(ApiError::forbidden("hook routes only accept loopback requests"));
}

Outcome refuse_foreign_host(Request& request, const Next& next) {
    const std::string* host = request.header("host");
    // Only an absent header passes unchecked. A Host that is present but empty matches no loopback
    // name and is refused.
    if (host == nullptr || (is_visible_ascii_header(*host) && is_loopback_host(*host))) return next(request);
    logging::warn(kLoopbackHostTarget, "request addressed to a foreign Host refused", {{"event", "api.host_rejected"}});
    return error_into_response(ApiError::forbidden(std::string(kForeignHostRefused)));
}

}  // namespace kestrune::api
