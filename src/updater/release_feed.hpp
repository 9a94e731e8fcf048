// The release feed: where each update channel's manifest and signature live, the updater's own
// requests to it, and the verification that turns fetched bytes into a `VerifiedManifest`.
//
// The feed's host is built in (none in a developer's build: no request is ever made). For tests
// only, KESTRUNE_TEST_RELEASE_HOST names a host that may carry a port and be a loopback address,
// KESTRUNE_TEST_RELEASE_CA a PEM file of authorities trusted for it, and
// KESTRUNE_TEST_UPDATER_PUBKEY the public key in place of the built-in one. Every request verifies
// the peer and its host name, has 15 s in all and reads at most 1 MiB. Stateless; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/app_error.hpp"

namespace kestrune::updater {

enum class UpdateChannel { Prod, Beta };
// "Prod" / "Beta".
std::string_view channel_name(UpdateChannel channel);

// The manifest, its signature and the download addresses all stay on this host.
struct ReleaseFeed {
    std::string host;                  // lower case, no port
    // Only from KESTRUNE_TEST_RELEASE_HOST's `host:port`; the built-in feed is https on 443.
    std::optional<std::uint16_t> port;
    // KESTRUNE_TEST_RELEASE_CA beside that setting; empty means the system's authorities.
    std::filesystem::path ca_file;
    // "host" or "host:port".
    std::string authority() const;
};

inline constexpr std::size_t kFeedBodyLimit = 1024 * 1024;

// The feed this program reads, or none when no release host is built in or set by
// KESTRUNE_TEST_RELEASE_HOST (which any build reads, and says at start that it does).
std::optional<ReleaseFeed> release_feed();

// The test settings in force that replace what this build trusts, each named with what it
// replaces ("KESTRUNE_TEST_RELEASE_HOST (the release server)"); empty when none is set. Every
// build honours them, the shipped one included, so the start says so.
std::vector<std::string> test_settings_in_force();

std::string manifest_url(const ReleaseFeed& feed, UpdateChannel channel);
std::string signature_url(const ReleaseFeed& feed, UpdateChannel channel);
// "/v" or "/beta/v".
std::string_view download_path_prefix(UpdateChannel channel);

// The `pubkey` of the built-in updater settings (or the test setting); error "updater pubkey
// missing from the baked config".
Result<std::string> updater_pubkey(const std::map<std::string, std::string>& plugin_settings);

// The whole body of a GET to `url` on the feed: "GET {url}: {client error}" when the request or
// the body fails (a body over 1 MiB among them), "GET {url}: HTTP {status} {reason}" outside 2xx.
Result<std::string> fetch_bytes(const ReleaseFeed& feed, std::string_view url, std::stop_token stop = {});

// A manifest that passed its signature and shape checks.
struct VerifiedManifest {
    std::string version;                             // as written
    std::shared_ptr<const nlohmann::json> manifest;  // the whole parsed document
};

struct ManifestError {
    enum class Kind { PubkeyUnusable, SignatureRejected, ManifestUnusable, UrlOffHost, UrlOutsideChannel };
    Kind kind;
    std::string detail;
    // "updater pubkey unusable: …", "manifest signature rejected: …", "manifest unusable: …",
    // "manifest url off {host}: …", "manifest url outside this channel: …".
    std::string display(const ReleaseFeed& feed) const;
};

std::expected<VerifiedManifest, ManifestError> verify_manifest(std::string_view manifest_bytes,
                                                               std::string_view signature_text,
                                                               std::string_view pubkey_text, UpdateChannel channel,
                                                               const ReleaseFeed& feed);

// A download address must be https on the feed's host (no other port, no user or password) under
// the channel's path prefix, with no "%", query or fragment. The error carries the url as written.
std::expected<void, ManifestError> check_platform_url(std::string_view url, UpdateChannel channel,
                                                      const ReleaseFeed& feed);

}  // namespace kestrune::updater
