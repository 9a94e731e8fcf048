/*
 * Pins the values that build_app_context puts into the application context: window, version and
 * names, content security policy, updater entry, icon and bundled binary. Each test builds its own
 * context and compares it mostly with literals, so a deliberate change to such a value has to be
 * made here as well. The policy and the updater entry are held as text, so they are split or
 * parsed before the comparison.
 */
#include "app/builtin_config.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrune::app {
namespace {

TEST(BuiltinConfigTest, HoldsExactlyTheMainWindowBuiltBySetup) {
    const auto context = build_app_context();
    const auto& config = context->config;
    ASSERT_EQ(config.windows.size(), 1u);
    const WindowSettings* main = config.window("main");
    ASSERT_NE(main, nullptr);
    EXPECT_FALSE(main->create);
    EXPECT_EQ(main->title, "Kestrune");
    EXPECT_EQ(main->url, "index.html");
    EXPECT_EQ(main->width, 1280);
    EXPECT_EQ(main->height, 800);
    EXPECT_EQ(main->min_width, 960);
    EXPECT_EQ(main->min_height, 640);
    EXPECT_FALSE(main->max_width.has_value());
    EXPECT_FALSE(main->theme.has_value());
    EXPECT_FALSE(main->use_https_scheme);
    // Labels match exactly: another case, a trailing blank or an empty label gives null, not the
    // main window as a fallback.
    for (const char* other : {"Main", "main ", "", "settings"}) EXPECT_EQ(config.window(other), nullptr) << other;
}

TEST(BuiltinConfigTest, VersionIsTheSameAsTextAndAsPackageVersion) {
    const auto context = build_app_context();
    // The version is held both as text and as three numbers; pinning both catches a release that
    // raises only one of them.
    EXPECT_EQ(context->config.version, "1.0.8");
    EXPECT_EQ(context->package.version.major, 1u);
    EXPECT_EQ(context->package.version.minor, 0u);
    EXPECT_EQ(context->package.version.patch, 8u);
    EXPECT_EQ(context->package.name, "Kestrune");
    EXPECT_EQ(context->package.crate_name, "kestrune");
    EXPECT_EQ(context->config.identifier, kAppIdentifier);
}

TEST(BuiltinConfigTest, PolicyHasEightDirectivesInOrderWithoutTrailingSeparator) {
    // A copy, because the context is a temporary that may be gone after this statement.
    const std::string csp = build_app_context()->config.security.csp;
    EXPECT_TRUE(csp.starts_with("default-src 'self'; connect-src 'self' http://127.0.0.1:* http://localhost:* "));
    EXPECT_TRUE(csp.find("; frame-src 'self' ") != std::string::npos);
    EXPECT_NE(csp.back(), ';');
    EXPECT_NE(csp.back(), ' ');
    std::vector<std::string> names;
    std::size_t at = 0;
    // Cuts the policy at each "; " and keeps the word before the first blank. The first directive,
    // "default-src 'self'", ends at index 18, so the next search starts at 20, past the separator.
    // The last directive has no separator and ends the loop.
    while (at < csp.size()) {
        const auto end = csp.find("; ", at);
        const std::string directive = csp.substr(at, end == std::string::npos ? std::string::npos : end - at);
        names.push_back(directive.substr(0, directive.find(' ')));
        if (end == std::string::npos) break;
        at = end + 2;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"default-src", "connect-src", "script-src", "worker-src", "style-src",
                                               "img-src", "font-src", "frame-src"}));
    EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline'; "), std::string::npos);
    // Under the CSP standard, a nonce or hash added to style-src makes browsers ignore its
    // 'unsafe-inline'.
    EXPECT_EQ(build_app_context()->config.security.dangerous_disable_asset_csp_modification,
              std::vector<std::string>{"style-src"});
}

TEST(BuiltinConfigTest, UpdaterPluginNamesTheFeedThenAMinisignKey) {
    const auto context = build_app_context();
    ASSERT_EQ(context->config.plugins.size(), 1u);
    // ordered_json keeps members as written, while plain json would sort them, so begin() shows
    // which one really comes first.
    const auto updater = nlohmann::ordered_json::parse(context->config.plugins.at("updater"));
    ASSERT_EQ(updater.size(), 2u);
    EXPECT_EQ(updater.begin().key(), "endpoints");
    ASSERT_EQ(updater["endpoints"].size(), 1u);
    EXPECT_TRUE(updater["endpoints"][0].get<std::string>().starts_with("https://"));
    EXPECT_TRUE(updater["endpoints"][0].get<std::string>().ends_with("/latest.json"));
    const std::string key = updater["pubkey"].get<std::string>();
    EXPECT_EQ(key.size(), 152u);
}

TEST(BuiltinConfigTest, DefaultIconIsThirtyTwoSquareRgba) {
    const auto context = build_app_context();
    // 32 x 32 pixels at 4 bytes each are 4096 bytes.
    EXPECT_EQ(context->default_window_icon.size(), 4096u);
    EXPECT_EQ(context->config.bundle.external_bin, std::vector<std::string>{"binaries/kestrune-mcp-server"});
}

}  // namespace
}  // namespace kestrune::app
