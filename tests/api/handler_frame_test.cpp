#include "api/handler_frame.hpp"

#include <gtest/gtest.h>

#include "api/api_test_support.hpp"
#include "logging/log.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api {
namespace {

using testing::make_request;

constexpr Operation kGetActive{"kestrune_lib::api::handlers::internal", "get_active_project", "active_project::get_active_project"};
constexpr Operation kSetActive{"kestrune_lib::api::handlers::internal", "set_active_project", "active_project::set_active_project"};

Response run_endpoint(const Endpoint& endpoint, Request& request, std::string body = {}) {
    return testing::finish(endpoint(request), request, std::move(body));
}

TEST(HandlerFrameTest, RunsTheBodyInsideItsSpanAndAnswersJson) {
    std::string label_seen;
    Endpoint endpoint = handle_json(kGetActive, [&](Request& request) -> ApiResult<JsonBody> {
        label_seen = request.operation->label;
        logging::info("test", "inside");
        util::json::Writer w;
        w.begin_object().member("project_id", "p1").end_object();
        return JsonBody::from(std::move(w));
    });
    logging::Capture capture;
    Request request = make_request("GET", "/active-project");
    Response response = run_endpoint(endpoint, request);

    EXPECT_EQ(response.status(), 200);
    EXPECT_EQ(*response.http.headers.find("content-type"), "application/json");
    EXPECT_EQ(response.http.body, R"({"project_id":"p1"})");
    EXPECT_EQ(label_seen, "active_project::get_active_project");
    auto inside = capture.find("inside");
    ASSERT_EQ(inside.size(), 1u);
    ASSERT_EQ(inside[0].spans.size(), 1u);
    EXPECT_EQ(inside[0].spans[0].name, "get_active_project");
    EXPECT_TRUE(inside[0].spans[0].fields.empty());
}

TEST(HandlerFrameTest, RecordsNamedPathParametersOnTheSpan) {
    Endpoint endpoint = handle_json(kSetActive, [](Request&) -> ApiResult<JsonBody> {
        logging::info("test", "inside");
        return api_fail(ApiError::internal("could not switch"));
    }, FrameOptions{.span_params = {"project_id"}});
    logging::Capture capture;
    Request request = make_request("POST", "/active-project/p9");
    request.params = {{"project_id", "p9"}};
    Response response = run_endpoint(endpoint, request);

    EXPECT_EQ(response.status(), 500);
    EXPECT_EQ(response.http.body, R"({"error":{"code":"INTERNAL_ERROR","message":"could not switch"}})");
    ASSERT_TRUE(response.error_log);
    auto inside = capture.find("inside");
    ASSERT_EQ(inside.size(), 1u);
    ASSERT_EQ(inside[0].spans.size(), 1u);
    ASSERT_EQ(inside[0].spans[0].fields.size(), 1u);
    EXPECT_EQ(inside[0].spans[0].fields[0].first, "project_id");
    EXPECT_EQ(std::get<std::string>(inside[0].spans[0].fields[0].second), "p9");
}

// The organisation routes' path values are recorded quoted, with the quoting's escapes.
TEST(HandlerFrameTest, QuotedPathParametersKeepTheirQuotes) {
    Endpoint endpoint = handle_json(kSetActive, [](Request&) -> ApiResult<JsonBody> {
        logging::info("test", "inside");
        return JsonBody::raw("{}");
    }, FrameOptions{.span_params = {"tid"}, .quote_span_params = true});
    logging::Capture capture;
    Request request = make_request("DELETE", "/orgs/teams/x");
    request.params = {{"tid", "a\"b"}};
    ASSERT_EQ(run_endpoint(endpoint, request).status(), 200);
    auto inside = capture.find("inside");
    ASSERT_EQ(inside.size(), 1u);
    ASSERT_EQ(inside[0].spans[0].fields.size(), 1u);
    EXPECT_EQ(std::get<std::string>(inside[0].spans[0].fields[0].second), R"("a\"b")");
}

TEST(HandlerFrameTest, RejectionsComeBeforeTheBodyRuns) {
    int runs = 0;
    Endpoint endpoint = handle_json(kSetActive, [&](Request&) -> ApiResult<JsonBody> {
        ++runs;
        return JsonBody::raw("{}");
    }, FrameOptions{.span_params = {"project_id"}, .body = BodyUse::Json});

    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        std::vector<std::pair<std::string, std::string>> params;
        std::optional<std::string> undecodable;
        int status;
        std::string body_prefix;
    };
    const Case cases[] = {
        {{{"Content-Type", "text/plain"}}, {{"project_id", "p"}}, {}, 415, "Expected request with `Content-Type: application/json`"},
        {{}, {{"project_id", "p"}}, {}, 415, "Expected request with `Content-Type: application/json`"},
        {{{"Content-Type", "application/json"}}, {}, {}, 500, "No paths parameters found for matched route"},
        {{{"Content-Type", "application/json"}}, {{"project_id", "\xFF"}}, "project_id", 400, "Invalid URL: "},
    };
    for (const auto& c : cases) {
        Request request = make_request("POST", "/active-project/p", c.headers);
        request.params = c.params;
        request.undecodable_param = c.undecodable;
        Outcome outcome = endpoint(request);
        ASSERT_TRUE(std::holds_alternative<Response>(outcome)) << c.body_prefix;
        const auto& response = std::get<Response>(outcome);
        EXPECT_EQ(response.status(), c.status);
        EXPECT_TRUE(response.http.body.starts_with(c.body_prefix)) << response.http.body;
        EXPECT_FALSE(response.error_log);
    }
    EXPECT_EQ(runs, 0);
}

TEST(HandlerFrameTest, BodyPhaseFailuresAnswerFrameworkTexts) {
    int runs = 0;
    Endpoint endpoint = handle_json(kGetActive, [&](Request& request) -> ApiResult<JsonBody> {
        ++runs;
        return JsonBody::raw(request.http.body);
    }, FrameOptions{.body = BodyUse::Json});
    Request request = make_request("POST", "/x", {{"Content-Type", "application/json; charset=utf-8"}});
    Outcome outcome = endpoint(request);
    ASSERT_TRUE(std::holds_alternative<BodyNeeded>(outcome));
    auto& finish = std::get<BodyNeeded>(outcome).finish;

    Response too_large = finish(request, net::BodyRead{net::BodyRead::Status::TooLarge, {}, {}});
    EXPECT_EQ(too_large.status(), 413);
    EXPECT_EQ(too_large.http.body, "Failed to buffer the request body: length limit exceeded");
    Response failed = finish(request, net::BodyRead{net::BodyRead::Status::Failed, {}, "end of stream"});
    EXPECT_EQ(failed.status(), 400);
    EXPECT_EQ(failed.http.body, "Failed to buffer the request body: end of stream");
    EXPECT_EQ(runs, 0);

    Response ok = finish(request, net::BodyRead{net::BodyRead::Status::Complete, R"({"a":1})", {}});
    EXPECT_EQ(ok.status(), 200);
    EXPECT_EQ(ok.http.body, R"({"a":1})");
}

TEST(HandlerFrameTest, JsonMediaTypes) {
    for (const char* yes : {"application/json", "Application/JSON; charset=utf-8", "application/vnd.api+json", " application/json "}) {
        EXPECT_TRUE(is_json_content_type(yes)) << yes;
    }
    for (const char* no : {"text/plain", "application/jsonx", "application/+json", "json", "", "text/json"}) {
        EXPECT_FALSE(is_json_content_type(no)) << no;
    }
}

TEST(HandlerFrameTest, ExtractionRejectionEndsTheRequestWithoutSpan) {
    int runs = 0;
    Endpoint endpoint = handle_json(kGetActive, [&](Request&) -> ApiResult<JsonBody> {
        ++runs;
        return JsonBody::raw("{}");
    }, FrameOptions{.extract = [](Request&) -> std::optional<Response> { return Response::text(422, "Failed to deserialize the JSON body into the target type: missing field `x`");
    }});
    Request request = make_request("GET", "/x");
    Response response = run_endpoint(endpoint, request);
    EXPECT_EQ(response.status(), 422);
    EXPECT_EQ(response.http.body, "Failed to deserialize the JSON body into the target type: missing field `x`");
    EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace kestrune::api
