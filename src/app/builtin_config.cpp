#include "app/builtin_config.hpp"

#include <fmt/format.h>

#include "util/json/writer.hpp"

namespace kestrune::app {

namespace {

constexpr std::string_view kUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNUI2RkRDNDVDNDdFRUIxRgpSV1FmNjM3RVJkeHZXdzgyL2Y1TnhkNktuVHp4MGdSU2RrQXVtUVUrWXhsUXkzYS8rME9iZ3hVWgo=";

WindowSettings main_window() {
    WindowSettings w;
    w.label = std::string(kMainWindowLabel);
    w.create = false;  // the window chrome builds it from this record during set-up
    w.url = "index.html";
    w.title = std::string(kProductName);
    w.width = 1280;
    w.height = 800;
    w.min_width = 960;
    w.min_height = 640;
    return w;
}

SemVer parse_version(std::string_view text) {
    SemVer v;
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    std::size_t i = 0;
    for (char c : text) {
        if (c == '.') {
            if (++i == 3) break;
        } else if (c >= '0' && c <= '9') {
            *parts[i] = *parts[i] * 10 + static_cast<std::uint64_t>(c - '0');
        }
    }
    return v;
}

// A plain mark on a transparent field: the product's initial would need a font; a filled disc does.
std::array<std::uint8_t, kDefaultIconBytes> default_icon_pixels() {
    std::array<std::uint8_t, kDefaultIconBytes> pixels{};
    constexpr int kCenter = kDefaultIconSide / 2;
    constexpr int kRadiusSq = 14 * 14;
    for (int y = 0; y < kDefaultIconSide; ++y) {
        for (int x = 0; x < kDefaultIconSide; ++x) {
            const int dx = x - kCenter, dy = y - kCenter;
            if (dx * dx + dy * dy > kRadiusSq) continue;
            const std::size_t at = static_cast<std::size_t>((y * kDefaultIconSide + x) * 4);
            pixels[at] = 0x2b;
            pixels[at + 1] = 0x6c;
            pixels[at + 2] = 0xb0;
            pixels[at + 3] = 0xff;
        }
    }
    return pixels;
}

}  // namespace

std::string content_security_policy() {
    return fmt::format(
        "default-src 'self'; "
        "connect-src 'self' http://127.0.0.1:* http://localhost:* {} {} {} {} {} {}; "
        "script-src 'self'; "
        "worker-src 'self' blob:; "
        "style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data: https:; "
        "font-src 'self' data:; "
        "frame-src 'self' {} {}",
        kShellIpcOrigin, kGatewayOrigin, kSignInProviderOrigins, kSignInHostOrigin, kCrashIngestOrigins,
        kCrashServiceOrigins, kSignInProviderOrigins, kSignInHostOrigin);
}

const WindowSettings* BuiltinConfig::window(std::string_view label) const {
    for (const auto& w : windows) {
        if (w.label == label) return &w;
    }
    return nullptr;
}

std::shared_ptr<const AppContext> build_app_context(AssetTable assets) {
    auto context = std::make_shared<AppContext>();
    BuiltinConfig& c = context->config;
    c.product_name = std::string(kProductName);
    c.version = std::string(kAppVersion);
    c.identifier = std::string(kAppIdentifier);
    c.windows.push_back(main_window());
    c.security.csp = content_security_policy();
    c.security.dangerous_disable_asset_csp_modification = {"style-src"};
    c.security.capabilities = {"main-window"};
    c.build.dev_url = "http://localhost:1420/";
    c.build.frontend_dist = "../ui/dist";
    c.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
    c.bundle.external_bin = {"binaries/kestrune-mcp-server"};
    c.bundle.ios_minimum_version = "14.0";

    util::json::Writer updater;
    updater.begin_object().key("endpoints").begin_array().value(kReleaseFeedUrl).end_array();
    updater.member("pubkey", kUpdaterPubkey).end_object();
    c.plugins.emplace("updater", updater.take());

    context->package.name = std::string(kProductName);
    context->package.version = parse_version(kAppVersion);
    context->package.crate_name = "kestrune";
    context->default_window_icon = default_icon_pixels();
    context->assets = std::move(assets);
    context->authority = CommandAuthority::main_window_grant();
    return context;
}

}  // namespace kestrune::app
