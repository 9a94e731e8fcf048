// The page as the running program serves it, whichever page this build embeds, and the plugin
// calls the page may make over the bridge.
#include <gtest/gtest.h>

#include "support/running_program.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;

// The sources of one directive of a policy header ("" when the directive is absent).
std::string directive(const std::string& policy, const std::string& name) {
    const auto at = policy.find(name + " ");
    if (at == std::string::npos) return "";
    const auto end = policy.find(';', at);
    return policy.substr(at + name.size() + 1, end == std::string::npos ? std::string::npos : end - at - name.size() - 1);
}

class WebPageE2eTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(app_.wait_booted()) << app_.stderr_text(); }

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(app_.port()); }

    ProgramHome home_;
    fs::path recorder_ = home_.root() / "opener.sh";
    fs::path opened_ = home_.root() / "opened.txt";
    RunningProgram app_{home_, [this] {
                            std::ofstream(recorder_) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << opened_.string() << "\"\n";
                            fs::permissions(recorder_, fs::perms::owner_all);
                            return ProgramOptions::with_env({{"KESTRUNE_OPENER", recorder_.string()}});
                        }()};
};

TEST_F(WebPageE2eTest, ThePageIsServedWithItsPolicyAndOrigin) {
    auto page = app_.get("/");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->header("content-type"), "text/html");
    EXPECT_EQ(page->header("access-control-allow-origin"), origin());
    EXPECT_NE(page->body.find("<html"), std::string::npos);

    const std::string policy = page->header("content-security-policy").value_or("");
    EXPECT_TRUE(policy.starts_with("default-src 'self'; ")) << policy;
    EXPECT_EQ(directive(policy, "style-src"), "'self' 'unsafe-inline'");
    // script-src: 'self', then one hash source per script of the page.
    std::istringstream sources(directive(policy, "script-src"));
    std::string source;
    sources >> source;
    EXPECT_EQ(source, "'self'");
    int hashes = 0;
    while (sources >> source) {
        EXPECT_TRUE(source.starts_with("'sha256-") && source.ends_with("='") && source.size() == 53) << source;
        ++hashes;
    }
    EXPECT_GT(hashes, 0) << policy;

    // Routes of the page, files it lacks and climbs out of a folder all end at the page.
    for (const std::string target : {"/index.html", "/settings", "/assets/missing.js", "/assets/../index.html",
                                     "/assets/..%2F..%2Fmanifest.json"}) {
        auto same = app_.get(target);
        ASSERT_TRUE(same.has_value()) << target;
        EXPECT_EQ(same->status, 200) << target;
        EXPECT_EQ(same->header("content-type"), "text/html") << target;
        EXPECT_EQ(same->body, page->body) << target;
    }
}

TEST_F(WebPageE2eTest, PagePathsAnswerReadsOnlyAndApiPathsNeverBecomeThePage) {
    // HEAD: the page's head alone, then the connection ends without a body byte.
    auto client = app_.connect();
    ASSERT_TRUE(client->send_all("HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(client->read_status_head(), 200);
    EXPECT_TRUE(client->closed_by_peer());

    auto post = app_.request("POST", "/settings", {}, "{}");
    ASSERT_TRUE(post.has_value());
    EXPECT_EQ(post->status, 405);
    EXPECT_EQ(post->header("allow"), "GET, HEAD");
    EXPECT_EQ(post->header("access-control-allow-origin"), origin());

    auto api = app_.get("/api/v1/nothing-here");
    ASSERT_TRUE(api.has_value());
    EXPECT_EQ(api->status, 404);
    EXPECT_TRUE(api->body.empty());
}

TEST_F(WebPageE2eTest, PluginCallsAreJudgedAndLinksOpenAsOneArgument) {
    auto close = app_.ipc("plugin:window|close");
    ASSERT_TRUE(close.has_value());
    EXPECT_EQ(close->status, 400);
    EXPECT_EQ(close->body, "Command plugin:window|close not allowed by ACL");

    // The same granted call, sent by a page of another origin: the bridge refuses it before any
    // command is judged.
    auto headers = app_.ipc_headers();
    headers["Origin"] = "http://evil.example";
    auto foreign = app_.request("POST", "/ipc/plugin:shell|open", headers, R"({"path":"https://example.com"})");
    ASSERT_TRUE(foreign.has_value());
    EXPECT_EQ(foreign->status, 403);
    EXPECT_TRUE(read_text(opened_).empty());

    auto opened = app_.ipc("plugin:shell|open", R"({"path":"https://example.com/docs?a=1&b=2"})");
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->status, 200) << opened->body;
    ASSERT_TRUE(poll_until([&] { return read_text(opened_) == "https://example.com/docs?a=1&b=2\n"; }, 5s))
        << read_text(opened_);
}

}  // namespace
}  // namespace kestrune::e2e
