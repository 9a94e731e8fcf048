/*
 * Turns a request path into a list of table keys and answers with the first one that has content.
 * HTML pages also get their nonces filled in and a policy header built to match, in that order,
 * because the header must name the nonces the page really carries. An unknown path ends at the
 * index page with status 200, not 404.
 */
#include "shell/page_assets.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace kestrune::shell {

namespace {

constexpr const char* kTarget = "kestrune_lib::platform::shell::assets";
constexpr std::string_view kPagePath = "index.html";
// Sixteen random bytes give a nonce of 32 hex digits.
constexpr std::size_t kNonceBytes = 16;

bool excluded(std::span<const std::string> unmodified, std::string_view directive) {
    return std::ranges::find(unmodified, directive) != unmodified.end();
}

// Replaces every placeholder in the page with a fresh nonce; the nonce, or none when the page
// asks for none. Without randomness the placeholder stays and the browser refuses the element,
// which is the safe way to fail.
std::optional<std::string> fill_nonce(std::string& page, std::string_view placeholder) {
    // Returning here draws no randomness, and the missing nonce also keeps a `'nonce-…'` entry out
    // of the policy.
    if (page.find(placeholder) == std::string::npos) return std::nullopt;
    auto nonce = util::random::random_hex(kNonceBytes);
    if (!nonce) {
        logging::warn(kTarget, "no randomness for a page nonce; its inline elements stay blocked");
        return std::nullopt;
    }
    // All placeholders of one kind get the same nonce, as the policy lists just one per directive.
    // The search resumes behind the inserted text, so it is not scanned again.
    for (auto at = page.find(placeholder); at != std::string::npos; at = page.find(placeholder, at + nonce->size())) {
        page.replace(at, placeholder.size(), *nonce);
    }
    return nonce;
}

void set_common_headers(net::HttpResponse& response, std::string_view content_type, std::string_view page_origin) {
    response.headers.set("Content-Type", std::string(content_type));
    response.headers.set("Access-Control-Allow-Origin", std::string(page_origin));
}

}  // namespace

std::string requested_asset_path(std::string_view raw_path) {
    // The trailing slash goes before decoding and the leading one after it: `/settings/` becomes
    // `settings`, and `/` becomes empty and so `index.html`.
    if (raw_path.ends_with('/')) raw_path.remove_suffix(1);
    std::string path = util::text::to_utf8_lossy(util::text::percent_decode(raw_path));
    if (path.empty()) return std::string(kPagePath);
    if (path.front() == '/') path.erase(0, 1);
    return path;
}

// For example, `a//./b\c` becomes `/a/b/c`, and `../x` becomes `/../x`, with the dots kept as an
// ordinary part. A candidate with no usable parts yields `/`.
std::string asset_key(std::string_view candidate) {
    std::string key;
    std::size_t start = 0;
    // `end` is clamped to the size, so the last part is handled like the others and `start` then
    // lands one past the size, which ends the loop.
    while (start <= candidate.size()) {
        const auto end = std::min(candidate.find_first_of("/\\", start), candidate.size());
        const std::string_view part = candidate.substr(start, end - start);
        if (!part.empty() && part != ".") {
            key += '/';
            key += part;
        }
        start = end + 1;
    }
    return key.empty() ? "/" : key;
}

// With nonce `ab`, `default-src 'self'; script-src 'self';` becomes `default-src 'self';
// script-src 'self' 'nonce-ab'`, followed by any hashes. Directives are only extended: a policy
// without `script-src` does not gain one. Names are compared exactly, including case.
std::string page_policy(std::string_view policy, std::span<const std::string> unmodified_directives,
                        std::span<const std::string_view> script_hashes, std::optional<std::string_view> script_nonce,
                        std::optional<std::string_view> style_nonce) {
    std::vector<std::string> directives;
    std::size_t start = 0;
    while (start <= policy.size()) {
        const auto end = std::min(policy.find(';', start), policy.size());
        const std::string_view directive = util::text::trim_ascii(policy.substr(start, end - start));
        start = end + 1;
        if (directive.empty()) continue;
        std::string text(directive);
        // A directive without a space has no values, and the whole text is then its name.
        const std::string_view name = directive.substr(0, directive.find(' '));
        if (name == "script-src" && !excluded(unmodified_directives, name)) {
            if (script_nonce) text += fmt::format(" 'nonce-{}'", *script_nonce);
            for (std::string_view hash : script_hashes) {
                text += ' ';
                text += hash;
            }
        } else if (name == "style-src" && !excluded(unmodified_directives, name) && style_nonce) {
            text += fmt::format(" 'nonce-{}'", *style_nonce);
        }
        directives.push_back(std::move(text));
    }
    return fmt::format("{}", fmt::join(directives, "; "));
}

net::HttpResponse serve_page_asset(const app::AssetTable& table, const app::SecuritySettings& security,
                                   std::string_view raw_path, std::string_view page_origin) {
    const std::string path = requested_asset_path(raw_path);
    // The order decides which entry wins: `settings` is looked up as `/settings`,
    // `/settings.html`, `/settings/index.html` and last `/index.html`.
    const std::array<std::string, 4> candidates{path, path + ".html", path + "/index.html", std::string(kPagePath)};

    net::HttpResponse response;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::string key = asset_key(candidates[i]);
        const app::EmbeddedAsset* entry = table.find(key);
        // The entry supplies the content type and `get` the content; both are needed, or the next
        // candidate is tried. The bytes are a string of this request's own, so filling in nonces
        // leaves the table unchanged.
        std::optional<std::string> bytes = entry ? table.get(key) : std::nullopt;
        if (!bytes) {
            // The last candidate has no successor to name, so the index test also keeps `i + 1`
            // within the array.
            if (i + 1 < candidates.size() && logging::enabled(logging::Level::Debug, kTarget)) {
                logging::debug(kTarget, fmt::format("Asset `{}` not found; fallback to {}", candidates[i], candidates[i + 1]));
            }
            continue;
        }
        set_common_headers(response, entry->content_type, page_origin);
        // With no configured policy the header is left out and any placeholders stay in the page
        // as written.
        if (key.ends_with(".html") && !security.csp.empty()) {
            const auto& unmodified = security.dangerous_disable_asset_csp_modification;
            std::optional<std::string> script_nonce, style_nonce;
            // An excluded directive gets no nonce, so its placeholder is not replaced either.
            if (!excluded(unmodified, "script-src")) script_nonce = fill_nonce(*bytes, kScriptNoncePlaceholder);
            if (!excluded(unmodified, "style-src")) style_nonce = fill_nonce(*bytes, kStyleNoncePlaceholder);
            const auto hashes = table.page_hashes(key);
            response.headers.set("Content-Security-Policy",
                                 page_policy(security.csp, unmodified, hashes, script_nonce, style_nonce));
        }
        response.status = 200;
        response.body = std::move(*bytes);
        return response;
    }
    // Reached only when even the index page yielded no content.
    logging::error(kTarget, "the page itself is missing from this build's asset table", {{"path", path}});
    response.status = 500;
    set_common_headers(response, "text/plain", page_origin);
    response.body = "the web page is missing from this build";
    return response;
}

}  // namespace kestrune::shell
