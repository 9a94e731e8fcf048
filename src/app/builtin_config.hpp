// The program's built-in configuration: identity, the one window, build and package settings,
// plugin settings and the web pages' security settings.
//
// Everything here is fixed at build time; nothing is read from files or the environment. The
// context is built once (`build_app_context`) before the window shell starts and is read-only
// afterwards, so any thread may read it without locking.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_authority.hpp"
#include "app/web_assets.hpp"

namespace kestrune::app {

inline constexpr std::string_view kProductName = "Kestrune";
inline constexpr std::string_view kAppVersion = "1.0.8";
// Reverse-domain application identifier: names the roaming data folder and the single-instance keys.
inline constexpr std::string_view kAppIdentifier = "dev.kestrune.desktop";
inline constexpr std::string_view kMainWindowLabel = "main";

// The hosts the pages may reach (build settings).
inline constexpr std::string_view kGatewayOrigin = "https://gateway.kestrune.dev";
inline constexpr std::string_view kSignInProviderOrigins = "https://*.clerk.accounts.dev";
inline constexpr std::string_view kSignInHostOrigin = "https://auth.kestrune.dev";
inline constexpr std::string_view kCrashIngestOrigins = "https://*.ingest.de.sentry.io";
inline constexpr std::string_view kCrashServiceOrigins = "https://*.sentry.io";
inline constexpr std::string_view kShellIpcOrigin = "http://ipc.localhost";
inline constexpr std::string_view kReleaseFeedUrl = "https://releases.kestrune.dev/latest.json";

// One window record; unset optionals mean "absent" (the shell's or webview's default).
struct WindowSettings {
    std::string label;
    bool create = true;
    std::string url;
    std::string title;
    double width = 800, height = 600;
    std::optional<double> min_width, min_height, max_width, max_height, x, y;
    bool center = false;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool focus = true, focusable = true, visible = true, shadow = true;
    bool decorations = true;
    bool drag_drop_enabled = true;
    bool allow_link_preview = true;
    bool fullscreen = false, maximized = false, transparent = false;
    bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
    bool content_protected = false, skip_taskbar = false, hidden_title = false, accept_first_mouse = false;
    bool incognito = false;
    bool zoom_hotkeys_enabled = false, browser_extensions_enabled = false, javascript_disabled = false;
    bool use_https_scheme = false;
    bool disable_input_accessory_view = false;
    std::optional<std::string> theme, background_color, user_agent, proxy_url, additional_browser_args;
    std::optional<std::string> data_directory, data_store_identifier, window_classname, parent, tabbing_identifier;
    std::optional<bool> devtools;
};

struct SecuritySettings {
    std::string csp;                                 // eight directives joined by "; "
    std::vector<std::string> dangerous_disable_asset_csp_modification;  // ["style-src"]
    std::vector<std::string> capabilities;           // ["main-window"]
    bool asset_protocol_enabled = false;
    bool freeze_prototype = false;
};

struct BuildSettings {
    std::string dev_url;
    std::string frontend_dist;
};

struct PackageSettings {
    std::vector<std::string> icons;
    std::vector<std::string> external_bin;
    std::string ios_minimum_version;
};

struct BuiltinConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowSettings> windows;
    SecuritySettings security;
    BuildSettings build;
    PackageSettings bundle;
    // Plugin name -> its settings as compact JSON text.
    std::map<std::string, std::string> plugins;

    // The window record with exactly this label, or null.
    const WindowSettings* window(std::string_view label) const;
};

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
};

struct PackageIdentity {
    std::string name;
    SemVer version;
    std::string authors, description;
    std::string crate_name;
};

inline constexpr int kDefaultIconSide = 32;
inline constexpr std::size_t kDefaultIconBytes = kDefaultIconSide * kDefaultIconSide * 4;

struct AppContext {
    BuiltinConfig config;
    PackageIdentity package;
    // 32 x 32 RGBA, shown by the window and the tray.
    std::array<std::uint8_t, kDefaultIconBytes> default_window_icon{};
    // The page the window shows, served only from this table.
    AssetTable assets;
    // Judges the pages' calls of the shell's plugin commands.
    CommandAuthority authority;
};

// The content-security policy of the pages (also inside `build_app_context().config`).
std::string content_security_policy();
// The release server's bare host name (release_host.cpp); empty in a developer's build, which
// then never looks for updates. A release build sets it with -DKESTRUNE_RELEASE_HOST=<host>.
std::string_view release_feed_host();

// `assets` is the page table the entry hands over (`embedded_web_assets()` in the program).
std::shared_ptr<const AppContext> build_app_context(AssetTable assets = {});

}  // namespace kestrune::app
