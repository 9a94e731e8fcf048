/*
 * Decides where releases are published, fetches small files from there and turns a served manifest
 * into a `VerifiedManifest`. `release_feed` picks the host, and the address helpers derive every
 * manifest and signature address from it. `verify_manifest` works in a fixed order: key,
 * signature, then JSON shape, then each platform's address through `check_platform_url`, so an
 * unsigned document is not parsed. The installer calls `check_platform_url` again before it
 * downloads. Nothing is kept between calls; the test settings are read from the environment each
 * time.
 */
#include "updater/release_feed.hpp"

#include <algorithm>
#include <charconv>

#include "util/third_party_begin.hpp"
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include "util/third_party_end.hpp"
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/builtin_config.hpp"
#include "core/env_settings.hpp"
#include "net/http_client.hpp"
#include "updater/base64_text.hpp"
#include "updater/minisign.hpp"
#include "util/json/reader.hpp"

namespace kestrune::updater {

namespace {

constexpr std::string_view kTestHostSetting = "KESTRUNE_TEST_RELEASE_HOST";
constexpr std::string_view kTestCaSetting = "KESTRUNE_TEST_RELEASE_CA";
constexpr std::string_view kTestPubkeySetting = "KESTRUNE_TEST_UPDATER_PUBKEY";
constexpr std::chrono::milliseconds kFeedRequestLimit{15000};
constexpr std::size_t kManifestDepthLimit = 128;
// Kept as text because `check_platform_url` compares ports as strings.
constexpr std::string_view kHttpsDefaultPort = "443";

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    // The parameter is unsigned because std::tolower is undefined for a negative char, which a
    // byte above 127 can be.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// "name" or "name:port", as the test setting gives it.
std::optional<ReleaseFeed> feed_from_test_setting(std::string_view text) {
    ReleaseFeed feed;
    // Without a colon `rfind` gives npos, and `substr(0, npos)` then takes the whole text as the
    // host. "LocalHost:8443" gives host "localhost" and port 8443.
    const auto colon = text.rfind(':');
    feed.host = lower_ascii(text.substr(0, colon));
    if (colon != std::string_view::npos) {
        std::uint16_t port = 0;
        const auto digits = text.substr(colon + 1);
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        // The digits must fill the rest of the text and fit 16 bits: "host:", "host:80x",
        // "host:70000" and "host:0" all give no feed.
        if (ec != std::errc() || end != digits.data() + digits.size() || port == 0) return std::nullopt;
        feed.port = port;
    }
    if (feed.host.empty()) return std::nullopt;
    // The authorities file enters a feed here and nowhere else, so it has no effect on the
    // built-in host.
    if (auto ca = core::env_text(kTestCaSetting)) feed.ca_file = *ca;
    return feed;
}

ManifestError manifest_error(ManifestError::Kind kind, std::string detail) { return ManifestError{kind, std::move(detail)}; }

}  // namespace

std::string_view channel_name(UpdateChannel channel) { return channel == UpdateChannel::Beta ? "Beta" : "Prod"; }

// Feeds both the request addresses and the error texts, so a port shows up only when the feed
// carries one.
std::string ReleaseFeed::authority() const { return port ? fmt::format("{}:{}", host, *port) : host; }

std::vector<std::string> test_settings_in_force() {
    constexpr std::pair<std::string_view, std::string_view> kReplacing[] = {
        {kTestHostSetting, "the release server"},
        {kTestCaSetting, "the authorities its certificate is checked against"},
        {kTestPubkeySetting, "the key updates are verified with"},
    };
    std::vector<std::string> in_force;
    for (const auto& [setting, replaces] : kReplacing) {
        if (core::env_text(setting)) in_force.push_back(fmt::format("{} ({})", setting, replaces));
    }
    return in_force;
}

std::optional<ReleaseFeed> release_feed() {
    // A test host that cannot be read gives no feed at all; it does not fall back to the built-in
    // host.
    if (auto test_host = core::env_text(kTestHostSetting)) return feed_from_test_setting(*test_host);
    const auto built_in = app::release_feed_host();
    if (built_in.empty()) return std::nullopt;
    // No port means https on 443, and an empty `ca_file` leaves the system's authorities in use.
    return ReleaseFeed{lower_ascii(built_in), std::nullopt, {}};
}

std::string manifest_url(const ReleaseFeed& feed, UpdateChannel channel) {
    return fmt::format("https://{}{}", feed.authority(), channel == UpdateChannel::Beta ? "/beta/latest.json" : "/latest.json");
}

// Built from the manifest's address, so the two cannot end up on different hosts or channels.
std::string signature_url(const ReleaseFeed& feed, UpdateChannel channel) { return manifest_url(feed, channel) + ".sig"; }

// The prefixes exclude each other: "/beta/v2.0/a.zip" does not start with "/v", nor "/v2.0/a.zip"
// with "/beta/v". A Prod manifest therefore cannot point at a Beta download, or the reverse.
std::string_view download_path_prefix(UpdateChannel channel) { return channel == UpdateChannel::Beta ? "/beta/v" : "/v"; }

Result<std::string> updater_pubkey(const std::map<std::string, std::string>& plugin_settings) {
    if (auto test_key = core::env_text(kTestPubkeySetting)) return *test_key;
    const auto missing = [] { return fail(AppError::internal("updater pubkey missing from the baked config")); };
    const auto entry = plugin_settings.find("updater");
    if (entry == plugin_settings.end()) return missing();
    // The map's value is itself JSON text. With exceptions off, a parse failure yields a discarded
    // value, which is not an object and so ends in the same error as a missing entry.
    auto settings = nlohmann::json::parse(entry->second, nullptr, false);
    if (!settings.is_object()) return missing();
    const auto key = settings.find("pubkey");
    if (key == settings.end() || !key->is_string()) return missing();
    return key->get<std::string>();
}

// `feed` supplies only the authorities file; the address requested is `url` as given.
Result<std::string> fetch_bytes(const ReleaseFeed& feed, std::string_view url, std::stop_token stop) {
    net::HttpClientRequest request;
    request.url = std::string(url);
    request.headers.add("User-Agent", fmt::format("kestrune-updater/{}", app::kAppVersion));
    request.timeout = kFeedRequestLimit;
    request.stop = std::move(stop);
    net::HttpClientOptions options;
    options.ca_file = feed.ca_file;
    options.max_response_bytes = kFeedBodyLimit;
    auto response = net::http_request(request, options);
    if (!response) return fail(AppError::unavailable(fmt::format("GET {}: {}", url, response.error().to_string())));
    // Any status outside 2xx that reaches this line is an error, a redirect included.
    if (response->status < 200 || response->status > 299) {
        auto reason = net::status_reason(response->status);
        return fail(AppError::unavailable(fmt::format("GET {}: HTTP {} {}", url, response->status,
                                                      reason.empty() ? std::string_view("<unknown status code>") : reason)));
    }
    return std::move(response->body);
}

std::string ManifestError::display(const ReleaseFeed& feed) const {
    switch (kind) {
        case Kind::PubkeyUnusable: return fmt::format("updater pubkey unusable: {}", detail);
        case Kind::SignatureRejected: return fmt::format("manifest signature rejected: {}", detail);
        case Kind::ManifestUnusable: return fmt::format("manifest unusable: {}", detail);
        case Kind::UrlOffHost: return fmt::format("manifest url off {}: {}", feed.authority(), detail);
        case Kind::UrlOutsideChannel: return fmt::format("manifest url outside this channel: {}", detail);
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new kind is left out.
    return detail;
}

// Scheme, host, port and user are judged before path, query and fragment, so an address wrong in
// both ways is reported as off the host.
std::expected<void, ManifestError> check_platform_url(std::string_view url, UpdateChannel channel, const ReleaseFeed& feed) {
    const auto off_host = [&] { return std::unexpected(manifest_error(ManifestError::Kind::UrlOffHost, std::string(url))); };
    const auto outside = [&] {
        return std::unexpected(manifest_error(ManifestError::Kind::UrlOutsideChannel, std::string(url)));
    };
    // `parse_uri` wants a scheme, so a relative address such as "/v1/a.zip" is refused here.
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return off_host();
    // Percent-encoding is refused as written: normalising would decode some of it first.
    const bool percent_in_path = parsed->encoded_path().find('%') != std::string_view::npos;
    // The path is judged by where it leads. For Prod, "/v1/../beta/v9/a.zip" starts with "/v" as
    // written but normalises to "/beta/v9/a.zip", which is refused below.
    boost::urls::url normal(*parsed);
    normal.normalize_path();
    if (lower_ascii(normal.scheme()) != "https") return off_host();
    if (!normal.has_authority() || lower_ascii(normal.host()) != feed.host) return off_host();
    // A port equal to the scheme's default is no port; an empty one ("host:") is none either.
    std::optional<std::string> port;
    if (normal.has_port() && !normal.port().empty() && normal.port() != kHttpsDefaultPort) port = std::string(normal.port());
    const std::optional<std::string> feed_port = feed.port ? std::optional<std::string>(std::to_string(*feed.port)) : std::nullopt;
    // Both absent or both the same text: a feed on 8443 accepts ":8443" and refuses ":9000", a
    // missing port and ":08443".
    if (port != feed_port) return off_host();
    if (normal.has_userinfo() && (!normal.encoded_user().empty() || normal.has_password())) return off_host();
    const std::string_view path = normal.encoded_path();
    if (!path.starts_with(download_path_prefix(channel)) || percent_in_path) return outside();
    // A bare "?" or "#" at the end already counts as a query or fragment.
    if (normal.has_query() || normal.has_fragment()) return outside();
    return {};
}

std::expected<VerifiedManifest, ManifestError> verify_manifest(std::string_view manifest_bytes,
                                                               std::string_view signature_text,
                                                               std::string_view pubkey_text, UpdateChannel channel,
                                                               const ReleaseFeed& feed) {
    using Kind = ManifestError::Kind;
    // Key and signature both arrive as base64 around minisign's own text, hence a decode and then
    // a parse for each.
    auto key_text = decode_base64_text("pubkey", pubkey_text);
    if (!key_text) return std::unexpected(manifest_error(Kind::PubkeyUnusable, key_text.error().to_string()));
    auto key = parse_minisign_public_key(*key_text);
    if (!key) return std::unexpected(manifest_error(Kind::PubkeyUnusable, key.error().to_string()));
    auto signature_file = decode_base64_text("signature", signature_text);
    if (!signature_file) return std::unexpected(manifest_error(Kind::SignatureRejected, signature_file.error().to_string()));
    auto signature = parse_minisign_signature(*signature_file);
    if (!signature) return std::unexpected(manifest_error(Kind::SignatureRejected, signature.error().to_string()));
    // Over the bytes as served: a re-indented copy is another document.
    if (auto verified = verify_minisign(*key, *signature, blake2b512(manifest_bytes)); !verified) {
        return std::unexpected(manifest_error(Kind::SignatureRejected, verified.error().to_string()));
    }

    util::json::ReadOptions options;
    options.max_depth = kManifestDepthLimit;
    // With "version" given twice, the later value is the one checked and returned.
    options.last_duplicate_wins = true;
    auto parsed = util::json::parse(manifest_bytes, options);
    if (!parsed) return std::unexpected(manifest_error(Kind::ManifestUnusable, parsed.error().to_string()));
    const nlohmann::json& document = *parsed;
    const auto version = document.is_object() ? document.find("version") : document.end();
    // `is_object` comes first so that `version` is dereferenced only when it points at a member.
    if (!document.is_object() || version == document.end() || !version->is_string()) {
        return std::unexpected(manifest_error(Kind::ManifestUnusable, "missing string `version`"));
    }
    const auto platforms = document.find("platforms");
    if (platforms == document.end() || !platforms->is_object() || platforms->empty()) {
        return std::unexpected(manifest_error(Kind::ManifestUnusable, "missing or empty `platforms`"));
    }
    // nlohmann::json keeps members sorted by key bytes, which is the order the checks visit.
    for (const auto& [name, platform] : platforms->items()) {
        const auto platform_url = platform.is_object() ? platform.find("url") : platform.end();
        if (!platform.is_object() || platform_url == platform.end() || !platform_url->is_string()) {
            // One bad platform refuses the whole manifest, whichever platform this machine needs.
            return std::unexpected(manifest_error(Kind::ManifestUnusable, fmt::format("platform {} has no string `url`", name)));
        }
        if (auto allowed = check_platform_url(platform_url->get_ref<const std::string&>(), channel, feed); !allowed) {
            return std::unexpected(std::move(allowed.error()));
        }
    }
    // Braced initialisers are evaluated left to right, so the version is copied out before the
    // document it points into is moved. Swapping the two members would read a moved-from document.
    return VerifiedManifest{version->get<std::string>(), std::make_shared<const nlohmann::json>(std::move(*parsed))};
}

}  // namespace kestrune::updater
