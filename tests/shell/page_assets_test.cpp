// Serving the program's own origin from the page table (the fixture page here): which file a
// path reaches, its type, the policy header of pages and the origin header of every answer.
#include <gtest/gtest.h>

#include <map>

#include "logging/log.hpp"
#include "shell/page_assets.hpp"
#include "support/web_page_fixture.hpp"

namespace kestrune::shell {
namespace {

// The port belongs to no running server: the tests call the serving function directly. The value
// matters because answers are expected to echo it in their origin header.
constexpr std::string_view kOrigin = "http://127.0.0.1:4321";

std::string header(const net::HttpResponse& response, std::string_view name) {
    const std::string* value = response.headers.find(name);
    return value ? *value : std::string("<none>");
}

// The policy's directives by name.
std::map<std::string, std::string> directives(std::string_view policy) {
    std::map<std::string, std::string> out;
    std::size_t start = 0;
    // Pieces end at "; " or at the end of the text. For "a 1; b 2" the separator is at 3, so the
    // first piece is "a 1" and start becomes 5; the second piece runs to 8 and start becomes 10,
    // past the end, which stops the loop.
    while (start < policy.size()) {
        auto end = policy.find("; ", start);
        if (end == std::string_view::npos) end = policy.size();
        const std::string directive(policy.substr(start, end - start));
        // The key is the text before the first blank, or the whole directive when it has none,
        // since substr accepts npos as a length. The value keeps the name too, so tests compare
        // complete directives. A repeated name would overwrite the earlier one.
        out[directive.substr(0, directive.find(' '))] = directive;
        start = end + 2;
    }
    return out;
}

class PageAssetsTest : public ::testing::Test {
protected:
    net::HttpResponse serve(std::string_view path) const { return serve_page_asset(table_, security_, path, kOrigin); }

    const app::AssetTable table_{testing::fixture_web_assets()};
    // Held by value because build_app_context() returns a temporary here. Using the program's own
    // settings keeps the policy tests in step with the configured one.
    const app::SecuritySettings security_ = app::build_app_context()->config.security;
};

TEST_F(PageAssetsTest, PathsReachTheirFileOrEndAtThePage) {
    struct Case {
        std::string_view path;
        std::string_view key;
        std::string_view type;
    };
    // Paths are normalized before lookup: "%2D" decodes to "-", a backslash counts as a slash, and
    // empty or "." segments drop out. So "//assets/./page-4d2e81.css" and
    // "/assets\page-4d2e81.css" reach the same file.
    const Case cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/assets/page-4d2e81.css", "/assets/page-4d2e81.css", "text/css"},
        {"/assets/page%2D4d2e81.css", "/assets/page-4d2e81.css", "text/css"},
        {"/assets\\page-4d2e81.css", "/assets/page-4d2e81.css", "text/css"},
        {"//assets/./page-4d2e81.css", "/assets/page-4d2e81.css", "text/css"},
        {"/assets/page-7f3a9c.js", "/assets/page-7f3a9c.js", "text/javascript"},
        {"/splash.jpg", "/splash.jpg", "image/jpeg"},
        {"/assets/icons-5e6d10.ttf", "/assets/icons-5e6d10.ttf", "application/font-sfnt"},
        {"/logo.svg", "/logo.svg", "image/svg+xml"},
        // The candidates after the path itself: with ".html", then as a folder's page.
        {"/about", "/about.html", "text/html"},
        {"/about/", "/about.html", "text/html"},
        // The page's own routes and files the table lacks end at the page, typed as a page.
        {"/settings", "/index.html", "text/html"},
        {"/assets/missing.js", "/index.html", "text/html"},
        // ".." is never resolved, encoded or not: nothing beside or above a folder is reached.
        {"/assets/../index.html", "/index.html", "text/html"},
        {"/docs/../about.html", "/index.html", "text/html"},
        {"/assets/..%2Fabout.html", "/index.html", "text/html"},
        {"/..%5C..%5Cetc%5Cpasswd", "/index.html", "text/html"},
        {"/%FF%FE", "/index.html", "text/html"},
    };
    for (const Case& c : cases) {
        const auto answer = serve(c.path);
        // Unknown paths also answer 200, because the page does its own routing and has to load
        // before it can handle them.
        EXPECT_EQ(answer.status, 200) << c.path;
        EXPECT_EQ(answer.body, table_.get(c.key).value()) << c.path;
        // The type follows the file that was served, not the requested extension:
        // "/assets/missing.js" is answered with the page and must say text/html.
        EXPECT_EQ(header(answer, "Content-Type"), c.type) << c.path;
        EXPECT_EQ(header(answer, "Access-Control-Allow-Origin"), kOrigin) << c.path;
    }
    // A folder with a page of its own.
    EXPECT_NE(serve("/docs").body.find("window.kestruneDocs"), std::string::npos);
}

TEST_F(PageAssetsTest, EachMissedCandidateIsLoggedAtDebugWithTheNextOne) {
    // The capture has to exist before the request, or the records this test reads would not be
    // collected.
    logging::Capture capture;
    (void)serve("/settings");
    std::vector<std::string> lines;
    for (const auto& record : capture.records()) {
        // Filtering by target and level keeps unrelated records out of the exact comparison below.
        if (record.target.ends_with("::assets") && record.level == logging::Level::Debug) lines.push_back(record.message);
    }
    // Four candidates give three messages: a message names the miss and what is tried next, and
    // the last candidate, index.html, is found. Keys are logged without their leading slash.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Asset `settings` not found; fallback to settings.html",
                         "Asset `settings.html` not found; fallback to settings/index.html",
                         "Asset `settings/index.html` not found; fallback to index.html",
                     }));
}

TEST_F(PageAssetsTest, PagePolicyAddsEveryScriptHashToScriptSrcOnly) {
    const auto answer = serve("/");
    const auto sent = directives(header(answer, "Content-Security-Policy"));
    const auto configured = directives(security_.csp);
    // Equal counts, together with the lookup of each configured name below, prove that no
    // directive was added or lost.
    ASSERT_EQ(sent.size(), configured.size());
    std::string script_src = "script-src 'self'";
    // The order counts: the configured source comes first, then the hashes in the order the table
    // lists them.
    for (std::string_view hash : table_.page_hashes("/index.html")) script_src += " " + std::string(hash);
    EXPECT_EQ(sent.at("script-src"), script_src);
    // Must stay free of hashes and nonces: browsers ignore 'unsafe-inline' in a directive that has
    // either, which would block the page's inline styles.
    EXPECT_EQ(sent.at("style-src"), "style-src 'self' 'unsafe-inline'");
    for (const auto& [name, directive] : configured) {
        if (name == "script-src") continue;
        EXPECT_EQ(sent.at(name), directive) << name;
    }
    EXPECT_EQ(script_src.find("'nonce-"), std::string::npos);

    // Other files carry no policy of their own.
    EXPECT_EQ(header(serve("/assets/page-7f3a9c.js"), "Content-Security-Policy"), "<none>");
}

TEST_F(PageAssetsTest, APageAskingForANonceGetsAFreshOneEachTime) {
    std::vector<std::string> nonces;
    for (int i = 0; i < 2; ++i) {
        const auto answer = serve("/docs/");
        const std::string script_src = directives(header(answer, "Content-Security-Policy")).at("script-src");
        const auto at = script_src.find("'nonce-");
        ASSERT_NE(at, std::string::npos);
        // The marker 'nonce- with its opening quote is 7 characters long, so the value starts at
        // at + 7 and ends before the closing quote. In "script-src 'nonce-ab'" the marker is at
        // 11, the value at 18 and the quote at 20, giving length 20 - 11 - 7 = 2.
        const std::string nonce = script_src.substr(at + 7, script_src.find('\'', at + 7) - at - 7);
        // Header and body must carry the same value, or the browser refuses to run the script.
        EXPECT_NE(answer.body.find("nonce=\"" + nonce + "\""), std::string::npos);
        EXPECT_EQ(answer.body.find(kScriptNoncePlaceholder), std::string::npos);
        nonces.push_back(nonce);
    }
    // Both entries exist here, since the ASSERT in the loop leaves the test when a nonce is
    // missing.
    EXPECT_NE(nonces[0], nonces[1]);
}

TEST_F(PageAssetsTest, ABuildWithoutAPageAnswers500WithTheOriginHeader) {
    // With an empty table even the last fallback, the page itself, is missing, so no 200 answer is
    // possible. The origin header is still required, or a page on that origin could not read the
    // error across origins.
    const app::AssetTable empty;
    const auto answer = serve_page_asset(empty, security_, "/", kOrigin);
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(header(answer, "Content-Type"), "text/plain");
    EXPECT_EQ(header(answer, "Access-Control-Allow-Origin"), kOrigin);
}

TEST(PagePolicyTest, ExclusionsKeepDirectivesAsWritten) {
    const std::string_view policy = "default-src 'self'; script-src 'self'; ; style-src 'self' 'unsafe-inline';";
    const std::vector<std::string_view> hashes{"'sha256-A'", "'sha256-B'"};
    struct Case {
        std::vector<std::string> unmodified;
        std::string_view expected;
    };
    // The nonce n1 goes to script-src ahead of the hashes, and n2 to style-src, which gets no
    // hashes. A directive named in the exclusion list gets neither. The empty directive and the
    // trailing semicolon of the input vanish when the parts are joined again.
    const Case cases[] = {
        {{"style-src"},
         "default-src 'self'; script-src 'self' 'nonce-n1' 'sha256-A' 'sha256-B'; style-src 'self' 'unsafe-inline'"},
        {{},
         "default-src 'self'; script-src 'self' 'nonce-n1' 'sha256-A' 'sha256-B'; style-src 'self' 'unsafe-inline' 'nonce-n2'"},
        {{"script-src", "style-src"}, "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(page_policy(policy, c.unmodified, hashes, "n1", "n2"), c.expected);
    }
}

}  // namespace
}  // namespace kestrune::shell
