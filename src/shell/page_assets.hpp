// Serves the program's own origin from the embedded page table: the answer to every request for
// a path of the page (everything outside the local API and the /ipc bridge).
//
// A path is percent-decoded and tried as itself, with ".html", with "/index.html", and finally as
// "index.html", so the page's own routes (/settings) load the page. ".." is never resolved: a
// path holding it matches no key and ends at the page, so nothing outside the table is reachable.
// A page (key ending in ".html") is sent with the configured content-security policy, its
// script-src extended by the hash of every script in the table and of the page's inline scripts
// (and a fresh nonce where the page asks for one); directives named in the exclusion list, here
// style-src, stay exactly as configured. Every answer, the 500 of a build without a page
// included, carries Access-Control-Allow-Origin with the page's origin.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/builtin_config.hpp"
#include "net/http_server.hpp"

namespace kestrune::shell {

// Written in a page where an inline element needs the per-answer nonce of script-src / style-src.
inline constexpr std::string_view kScriptNoncePlaceholder = "__KESTRUNE_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__KESTRUNE_STYLE_NONCE__";

// The request path as a table path: one trailing "/" removed, percent-decoded (invalid UTF-8
// becomes U+FFFD), "index.html" when empty, else without its leading "/".
std::string requested_asset_path(std::string_view raw_path);

// The table key of a candidate: parts split at "/" and "\", empty and "." parts dropped, ".."
// kept, joined behind one "/".
std::string asset_key(std::string_view candidate);

// The configured policy with the nonces and hashes added to the directives they belong to.
std::string page_policy(std::string_view policy, std::span<const std::string> unmodified_directives,
                        std::span<const std::string_view> script_hashes, std::optional<std::string_view> script_nonce,
                        std::optional<std::string_view> style_nonce);

net::HttpResponse serve_page_asset(const app::AssetTable& table, const app::SecuritySettings& security,
                                   std::string_view raw_path, std::string_view page_origin);

}  // namespace kestrune::shell
