// The crash-report service's address (a Sentry DSN) and what it gives the transport: where
// envelopes go and how the sender names itself.
//
// Form: "<scheme>://<public key>@<host>[:<port>][/<path prefix>]/<project id>". The scheme is
// https; http is taken only for a loopback host (a local test ingest), so reports never cross a
// network in clear. The project id is decimal digits. A secret key after the public key is a
// retired form and is ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::services::crash_report {

struct Dsn {
    std::string text;        // as given; the envelope header repeats it
    std::string scheme;      // "https", or "http" for a loopback host
    std::string public_key;
    std::string authority;   // host and port as written ("o1.ingest.example.com", "127.0.0.1:9000")
    std::string path_prefix; // "" or "/prefix", without a final slash
    std::string project_id;
};

// None when the text is not a usable address.
std::optional<Dsn> parse_dsn(std::string_view text);

// "<scheme>://<authority><prefix>/api/<project id>/envelope/".
std::string envelope_url(const Dsn& dsn);

// The "X-Sentry-Auth" value: "Sentry sentry_version=7, sentry_key=<key>, sentry_client=kestrune/<version>".
std::string auth_header(const Dsn& dsn, std::string_view version);

}  // namespace kestrune::services::crash_report
