// Private to src/net: small text helpers of the HTTP server that need no Beast.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::net {

// ASCII case-insensitive equality (http_headers.cpp).
bool iequals(std::string_view a, std::string_view b);

struct TargetParts {
    std::string path;   // still percent-encoded
    std::string query;  // without '?'
};

// The path and query of a request-target (http_target.cpp). Origin-form (`/p?q`) is split at the
// first '?'. Absolute-form (`http://host[:port]/p?q`, scheme http or https, with a host) is parsed
// with Boost.URL; a missing path is "/". `*` is accepted for OPTIONS only (path "*"). Anything
// else, authority-form (`host:port`) included, is none.
std::optional<TargetParts> split_request_target(std::string_view method, std::string_view target);

}  // namespace kestrune::net
