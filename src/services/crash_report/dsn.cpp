/*
 * Splits the service address into its parts and builds from them the URL and the auth header that
 * the transport uses. Parsing is all or nothing: a Dsn exists only if every check passed, so the
 * two builders format its members without checking again.
 */
#include "services/crash_report/dsn.hpp"

#include <fmt/format.h>

#include "net/http_client.hpp"

namespace kestrune::services::crash_report {

namespace {

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Keys are hexadecimal; anything else could not go into the auth header as it is.
bool all_alphanumeric(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return true;
}

bool is_loopback_host(const net::HttpUrl& url) {
    // Names are compared whole; the "127." prefix counts only for an IP literal, so a host name
    // that merely begins that way is refused.
    if (url.host == "localhost" || url.host == "::1") return true;
    return url.ip_literal && url.host.starts_with("127.");
}

}  // namespace

std::optional<Dsn> parse_dsn(std::string_view text) {
    auto url = net::parse_http_url(text);
    // The user part of the URL is the public key; an empty one fails the check, and so does an
    // address with a query.
    if (!url || !all_alphanumeric(url->user) || !url->query.empty()) return std::nullopt;
    if (url->scheme == "http" && !is_loopback_host(*url)) return std::nullopt;
    std::string_view path = url->path;
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    // The last segment is the project and the rest the prefix: "/ingest/42/" loses its final slash
    // and gives "42" and "/ingest", while "/42" gives "42" and an empty prefix. A bare "/" leaves
    // an empty project, which all_digits refuses.
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view project = path.substr(slash + 1);
    if (!all_digits(project)) return std::nullopt;
    return Dsn{std::string(text), url->scheme, url->user, url->authority, std::string(path.substr(0, slash)),
               std::string(project)};
}

std::string envelope_url(const Dsn& dsn) {
    return fmt::format("{}://{}{}/api/{}/envelope/", dsn.scheme, dsn.authority, dsn.path_prefix, dsn.project_id);
}

std::string auth_header(const Dsn& dsn, std::string_view version) {
    return fmt::format("Sentry sentry_version=7, sentry_key={}, sentry_client=kestrune/{}", dsn.public_key, version);
}

}  // namespace kestrune::services::crash_report
