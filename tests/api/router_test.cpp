/*
 * Builds small routers by hand and sends single requests through them to pin down how `Router`
 * matches paths, orders its checks and combines routers. Endpoints with fixed texts show which
 * route ran, while `echo_params` and `CountingCheck` show what a handler or check saw. The order
 * of calls on a router is part of what is tested: `route_layer` and `body_limit` cover the routes
 * added so far and leave later ones alone. Each test has its own routers, so nothing carries over
 * between them.
 */
#include "api/router.hpp"

#include <atomic>

#include <gtest/gtest.h>

#include "api/api_test_support.hpp"

namespace kestrune::api {
namespace {

using testing::answer;
using testing::make_request;
using testing::run;

// A check that refuses with 401 unless "x-ok: 1" is present, and counts its calls.
struct CountingCheck {
    // Shared, because the router takes the middleware over while the test goes on reading the
    // count through its own copy of the pointer.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    Middleware middleware() const {
        // Captures the pointer and not `this`, so the middleware doesn't depend on how long the
        // struct lives.
        return [calls = calls](Request& request, const Next& next) -> Outcome {
            // Counts before deciding, so refused requests are included.
            ++*calls;
            // Only the presence of the header is tested; its value isn't read.
            if (!request.header("x-ok")) return Response::empty(401);
            return next(request);
        };
    }
};

// Answers with path, template and parameters joined by bars, for example `/a/b/d|/a/:x/d|x=b`, so
// one comparison covers all three. A dash stands in when no template is set.
Endpoint echo_params() {
    return [](Request& request) -> Outcome {
        std::string out = request.path + "|" + request.matched_route.value_or("-");
        for (const auto& [k, v] : request.params) out += "|" + k + "=" + v;
        return Response::text(200, out);
    };
}

TEST(RouterTest, LiteralSegmentBeatsParameter) {
    Router router;
    // The parameter route is registered first, so the literal one can't win merely by being
    // earlier.
    router.get("/hook/:id", answer("param"));
    router.post("/hook/stop", answer("literal"));

    EXPECT_EQ(run(router, make_request("POST", "/hook/stop")).http.body, "literal");
    EXPECT_EQ(run(router, make_request("GET", "/hook/other")).http.body, "param");
    // The literal route wins even for a method only the parameter route has.
    for (const char* method : {"GET", "PUT", "DELETE"}) {
        auto response = run(router, make_request(method, "/hook/stop"));
        EXPECT_EQ(response.status(), 405) << method;
        // Only the literal route's own method is offered; the GET of `/hook/:id` is not mixed in.
        EXPECT_EQ(*response.http.headers.find("allow"), "POST");
    }
}

TEST(RouterTest, FallsBackToParameterWhenLiteralBranchLeadsNowhere) {
    Router router;
    router.get("/a/b/c", answer("literal"));
    router.get("/a/:x/d", echo_params());
    // The search enters the literal `b`, finds no `d` below it and goes back to `:x`. It goes back
    // only for a path that leads nowhere: in the test above a path that matched with the wrong
    // method stays at 405.
    EXPECT_EQ(run(router, make_request("GET", "/a/b/d")).http.body, "/a/b/d|/a/:x/d|x=b");
    EXPECT_EQ(run(router, make_request("GET", "/a/b/c")).http.body, "literal");
}

TEST(RouterTest, UnmatchedPathsAnswerEmpty404) {
    Router router;
    router.get("/items/:id", answer("item"));
    // A parameter needs a segment with text in it, so neither `/items/` nor `/items//` counts as
    // an item with an empty id.
    for (const char* target : {"/items", "/items/", "/items/1/extra", "/other", "/items//"}) {
        auto response = run(router, make_request("GET", target));
        EXPECT_EQ(response.status(), 404) << target;
        EXPECT_TRUE(response.http.body.empty());
        EXPECT_EQ(response.http.headers.find("content-type"), nullptr);
    }
}

TEST(RouterTest, UnmatchedPathNeverReachesRouteChecks) {
    CountingCheck check;
    Router inner;
    inner.get("/agents", answer("agents"));
    inner.route_layer(check.middleware(), "check");
    Router top;
    top.nest("/api/v1/internal", std::move(inner));

    EXPECT_EQ(run(top, make_request("GET", "/api/v1/internal/nope")).status(), 404);
    // The check wraps the routes and not the whole nested router, so a path that merely shares the
    // prefix doesn't run it.
    EXPECT_EQ(check.calls->load(), 0);
    EXPECT_EQ(run(top, make_request("GET", "/api/v1/internal/agents")).status(), 401);
    EXPECT_EQ(check.calls->load(), 1);
}

TEST(RouterTest, WrongMethodAnswers405OnlyAfterTheRouteChecks) {
    CountingCheck check;
    Router router;
    router.post("/hook/stop", answer("stop"));
    router.route_layer(check.middleware(), "check");

    // The refusal comes first, so a caller who fails the check doesn't learn which methods the
    // path has.
    EXPECT_EQ(run(router, make_request("PUT", "/hook/stop")).status(), 401);
    EXPECT_EQ(run(router, make_request("PUT", "/hook/stop", {{"x-ok", "1"}})).status(), 405);
    // Both requests ran the check, the refused one and the one that went on to 405.
    EXPECT_EQ(check.calls->load(), 2);
}

TEST(RouterTest, RouteLayerCoversOnlyRoutesRegisteredBeforeIt) {
    CountingCheck check;
    Router router;
    router.put("/projects/:project_id/settings", answer("put"));
    router.route_layer(check.middleware(), "check");
    // Same path as the PUT above but added after the check. Cover goes by method and not by path,
    // so this GET stays open.
    router.get("/projects/:project_id/settings", answer("get"));
    router.get("/later", answer("later"));

    EXPECT_EQ(run(router, make_request("PUT", "/projects/p1/settings")).status(), 401);
    EXPECT_EQ(run(router, make_request("PUT", "/projects/p1/settings", {{"x-ok", "1"}})).http.body, "put");
    EXPECT_EQ(run(router, make_request("GET", "/projects/p1/settings")).http.body, "get");
    EXPECT_EQ(run(router, make_request("GET", "/later")).http.body, "later");
}

// The registration order decides which routes a check covers; `describe` makes that visible.
TEST(RouterTest, DescribeListsEachRouteWithTheGuardsThatCoverIt) {
    CountingCheck check;
    Router group;
    group.put("/projects/:project_id/settings", answer("put"));
    group.route_layer(check.middleware(), "capability");
    group.get("/projects/:project_id/settings", answer("get"));
    Router merged;
    merged.merge(std::move(group));
    merged.post("/late", answer("late"));
    // Covers the merged group and `/late`, but not the route added below it. Merging keeps the
    // guard a route already had, and the new one goes outside it.
    merged.route_layer(check.middleware(), "token");
    merged.get("/unguarded", answer("open"));
    Router top;
    top.nest("/api", std::move(merged));

    std::vector<std::string> lines;
    for (const auto& route : top.describe()) {
        std::string line = route.to_string();
        // Guards come in the order they were added, innermost first, hence `+capability +token`.
        for (const auto& guard : route.guards) line += " +" + guard;
        lines.push_back(line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "PUT /api/projects/:project_id/settings +capability +token",
                         "GET /api/projects/:project_id/settings +token",
                         "POST /api/late +token",
                         "GET /api/unguarded",
                     }));
}

TEST(RouterTest, NestedRoutesSeePathWithoutPrefixAndFullTemplate) {
    Router inner;
    inner.get("/task/:task_id/comments", echo_params());
    Router top;
    top.nest("/api/v1/mcp", std::move(inner));

    // The handler sees the path without the nesting prefix and without the query, still
    // percent-encoded; the template keeps the prefix.
    auto response = run(top, make_request("GET", "/api/v1/mcp/task/a%20b/comments?x=1"));
    // The path stays as sent; parameters are decoded.
    EXPECT_EQ(response.http.body, "/task/a%20b/comments|/api/v1/mcp/task/:task_id/comments|task_id=a b");
}

TEST(RouterTest, NestedChecksSeeInnerPathAndOuterLayersWrapEverything) {
    std::vector<std::string> seen;
    Router inner;
    inner.get("/x", answer("x"));
    inner.route_layer([&](Request& request, const Next& next) {
        seen.push_back("check " + request.path);
        return next(request);
    }, "check");
    Router top;
    top.nest("/api", std::move(inner));
    // A `layer` runs before the path is matched: it sees the full path and is called even for
    // `/missing`, where the route check stays silent.
    top.layer([&](Request& request, const Next& next) {
        seen.push_back("outer " + request.path);
        return next(request);
    });

    run(top, make_request("GET", "/api/x"));
    run(top, make_request("GET", "/missing"));
    EXPECT_EQ(seen, (std::vector<std::string>{"outer /api/x", "check /x", "outer /missing"}));
}

TEST(RouterTest, LayersRunOutermostLastAdded) {
    std::string order;
    Router router;
    router.get("/", answer("root"));
    router.layer([&](Request& r, const Next& next) { order += "a"; return next(r); });
    router.layer([&](Request& r, const Next& next) { order += "b"; return next(r); });
    run(router, make_request("GET", "/"));
    // The layer added last is the outermost and runs first.
    EXPECT_EQ(order, "ba");
}

TEST(RouterTest, MergeJoinsMethodsOfOnePath) {
    Router a;
    a.post("/projects/:project_id/related-projects", answer("post"));
    Router b;
    b.get("/projects/:project_id/related-projects", answer("get"));
    Router merged;
    merged.merge(std::move(a));
    merged.merge(std::move(b));

    EXPECT_EQ(run(merged, make_request("POST", "/projects/1/related-projects")).http.body, "post");
    EXPECT_EQ(run(merged, make_request("GET", "/projects/1/related-projects")).http.body, "get");
    auto not_allowed = run(merged, make_request("DELETE", "/projects/1/related-projects"));
    EXPECT_EQ(not_allowed.status(), 405);
    // The methods are listed in the order in which the routers were merged.
    EXPECT_EQ(*not_allowed.http.headers.find("allow"), "POST,GET");
}

TEST(RouterTest, FallbackAnswersUnmatchedPaths) {
    Router router;
    router.get("/api/v1/health", answer("ok"));
    // Replaces the empty 404 only; paths with a route of their own still reach it.
    router.fallback(answer("page"));
    EXPECT_EQ(run(router, make_request("GET", "/index.html")).http.body, "page");
    EXPECT_EQ(run(router, make_request("GET", "/api/v1/health")).http.body, "ok");
}

TEST(RouterTest, HeadIsServedByGet) {
    Router router;
    router.get("/x", answer("x"));
    // Only GET is registered, so without this rule HEAD would be answered 405.
    EXPECT_EQ(run(router, make_request("HEAD", "/x")).status(), 200);
}

TEST(RouterTest, BodyLimitIsSetOnGuardedRoutesOnly) {
    std::size_t limit_seen = 0;
    // Both routes use this endpoint, and each call overwrites the same variable.
    Endpoint probe = [&](Request& request) -> Outcome {
        limit_seen = request.body_limit;
        return Response::empty(200);
    };
    Router router;
    router.post("/hook/stop", probe);
    router.body_limit(24576);
    // Added after the limit, so it keeps the default. A limit that leaked to later routes would
    // show as 24576 in the last check.
    router.post("/other", probe);

    run(router, make_request("POST", "/hook/stop"));
    EXPECT_EQ(limit_seen, 24576u);
    run(router, make_request("POST", "/other"));
    EXPECT_EQ(limit_seen, kDefaultBodyLimit);
}

}  // namespace
}  // namespace kestrune::api
