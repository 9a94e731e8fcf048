/*
 * Builds the full router over a test state and checks what it answers to hand-made requests: the
 * health route, unmatched paths, the CORS headers and the routes a shell adds afterwards. Each
 * router test makes its own router and sends requests through run, while one test calls the origin
 * check directly. No test passes a token header, so the answers are those a caller without
 * credentials gets.
 */
#include "api/cors.hpp"
#include "api/routes.hpp"

#include <gtest/gtest.h>

#include "api/api_test_support.hpp"
#include "logging/log.hpp"

namespace kestrune::api {
namespace {

using testing::make_request;
using testing::run;

TEST(RoutesTest, HealthIsOpenToEveryCaller) {
    Router router = build_router(testing::test_state());
    Response response = run(router, make_request("GET", "/api/v1/health"));
    EXPECT_EQ(response.status(), 200);
    EXPECT_EQ(response.http.body, R"({"status":"ok"})");
    EXPECT_EQ(*response.http.headers.find("content-type"), "application/json");
    // The path exists but only for other methods, so the answer is 405 and not the 404 of an
    // unknown path.
    EXPECT_EQ(run(router, make_request("POST", "/api/v1/health")).status(), 405);
}

TEST(RoutesTest, UnmatchedPathsUnderBothSetsAre404WithoutTokens) {
    Router router = build_router(testing::test_state());
    // The last target is the bare prefix. A 404 where a 401 could be expected shows that the token
    // check belongs to matched routes, not to the prefix.
    for (const char* target : {"/api/v1/internal/nothing", "/api/v1/mcp/nothing", "/api/v1/internal"}) {
        EXPECT_EQ(run(router, make_request("GET", target)).status(), 404) << target;
    }
}

TEST(RoutesTest, PreflightNeverReachesTheRequestLog) {
    Router router = build_router(testing::test_state());
    logging::Capture capture;
    // No Access-Control-Request-Method is sent: the OPTIONS method is enough to be answered as a
    // preflight.
    Response response = run(router, make_request("OPTIONS", "/api/v1/mcp/anything", {{"Origin", "kestrune://localhost"}}));
    EXPECT_EQ(response.status(), 200);
    EXPECT_EQ(*response.http.headers.find("access-control-allow-origin"), "kestrune://localhost");
    EXPECT_EQ(*response.http.headers.find("access-control-allow-methods"), "*");
    EXPECT_EQ(*response.http.headers.find("access-control-allow-headers"),
              "content-type,authorization,x-kestrune-local-token,x-kestrune-project-token,x-kestrune-actor,"
              "x-kestrune-ui-capability,sentry-trace,baggage");
    // Browsers take the "*" above as a wildcard only for requests without credentials, so
    // announcing credentials would change what that header means.
    EXPECT_EQ(response.http.headers.find("access-control-allow-credentials"), nullptr);
    EXPECT_EQ(response.http.headers.find("access-control-max-age"), nullptr);
    EXPECT_TRUE(response.http.body.empty());
    for (const auto& record : capture.records()) EXPECT_NE(record.target, "kestrune_lib::api::request_log");
}

TEST(RoutesTest, AReleaseBuildAllowsNoDevelopmentOrigin) {
    struct Case {
        std::string_view origin;
        bool development;
        bool release;
    };
    const Case cases[] = {
        {"kestrune://localhost", true, true},
        {"http://kestrune.localhost", true, true},
        {"https://kestrune.localhost", true, true},
        {"http://localhost:1420", true, false},
        {"http://localhost:1420/", false, false},
        {"http://127.0.0.1:1420", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(origin_allowed(c.origin, true), c.development) << c.origin;
        EXPECT_EQ(origin_allowed(c.origin, false), c.release) << c.origin;
    }
}

TEST(RoutesTest, OtherOriginsAreServedWithoutTheAllowOriginHeader) {
    Router router = build_router(testing::test_state());
    // The last origin starts with the development origin's text, so a prefix comparison would let
    // it through.
    for (const char* origin : {"kestrune://localhost", "http://localhost:1420", "http://evil.example", "http://localhost:14200"}) {
        Response response = run(router, make_request("GET", "/api/v1/health", {{"Origin", origin}}));
        EXPECT_EQ(response.status(), 200) << origin;
        const std::string* allowed = response.http.headers.find("access-control-allow-origin");
        // The development server's origin only in a build made for development (the tests' own).
        const bool listed = std::string_view(origin) == "kestrune://localhost" ||
                            (kDevelopmentBuild && std::string_view(origin) == "http://localhost:1420");
        EXPECT_EQ(allowed != nullptr, listed) << origin;
        if (allowed) {
            EXPECT_EQ(*allowed, origin);
        }
        // Vary is expected even for an unlisted origin: the answer depends on Origin, and a cache
        // must not hand one origin's copy to another.
        EXPECT_NE(response.http.headers.find("vary"), nullptr) << origin;
    }
}

TEST(RoutesTest, ShellRoutesAddedLaterCarryNoTokenCheck) {
    Router router = build_router(testing::test_state());
    router.post("/ipc/:command", testing::answer("ipc"));
    install_page_fallback(router, testing::answer("page"));
    EXPECT_EQ(run(router, make_request("POST", "/ipc/get_local_api_token")).http.body, "ipc");
    EXPECT_EQ(run(router, make_request("GET", "/assets/app.js")).http.body, "page");
    EXPECT_EQ(run(router, make_request("GET", "/")).http.body, "page");
    // "/ipc/a/b" has one segment more than ":command" takes. The empty 404 shows that the page
    // fallback leaves the API and ipc paths alone.
    for (const char* target : {"/api/v1/internal/nothing", "/ipc/a/b", "/api"}) {
        Response response = run(router, make_request("GET", target));
        EXPECT_EQ(response.status(), 404) << target;
        EXPECT_TRUE(response.http.body.empty());
    }
    // The fallback serves unmatched paths only; the API's own routes keep their answers.
    EXPECT_EQ(run(router, make_request("GET", "/api/v1/health")).http.body, R"({"status":"ok"})");
    // The page is the program's own, for the loopback host only.
    for (const char* target : {"/", "/assets/app.js"}) {
        EXPECT_EQ(run(router, make_request("GET", target, {{"Host", "127.0.0.1:4823"}})).http.body, "page") << target;
        EXPECT_EQ(run(router, make_request("GET", target, {{"Host", "evil.example:4823"}})).status(), 403) << target;
    }
}

}  // namespace
}  // namespace kestrune::api
