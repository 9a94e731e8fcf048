#include "api/request_log.hpp"

#include <gtest/gtest.h>

#include "api/api_error.hpp"
#include "api/api_test_support.hpp"
#include "logging/log.hpp"

namespace kestrune::api {
namespace {

using testing::make_request;
using testing::run;

std::string text_field(const logging::Record& record, std::string_view key) {
    const auto* value = logging::find_field(record, key);
    return value ? std::get<std::string>(*value) : "<absent>";
}

std::vector<logging::Record> request_log_records(const logging::Capture& capture) {
    std::vector<logging::Record> out;
    for (auto& r : capture.records()) {
        if (r.target == kRequestLogTarget) out.push_back(r);
    }
    return out;
}

// A router whose one route answers whatever the test puts in `answer`.
struct LoggedRouter {
    std::shared_ptr<Response> answer = std::make_shared<Response>();
    Router router;
    LoggedRouter() {
        router.get("/projects/:id", [a = answer](Request&) -> Outcome { return *a; });
        router.layer(request_log_layer);
    }
};

TEST(RequestLogTest, OnlyStatusesFrom400To599AreLogged) {
    const std::pair<int, bool> cases[] = {{200, false}, {204, false}, {302, false}, {399, false},
                                          {400, true},  {404, true},  {599, true},  {600, false}};
    for (auto [status, logged] : cases) {
        LoggedRouter fixture;
        *fixture.answer = Response::empty(status);
        logging::Capture capture;
        run(fixture.router, make_request("GET", "/projects/7"));
        EXPECT_EQ(request_log_records(capture).size(), logged ? 1u : 0u) << status;
    }
}

TEST(RequestLogTest, UnmatchedPathIsUnclassifiedWithPathAsRoute) {
    LoggedRouter fixture;
    logging::Capture capture;
    run(fixture.router, make_request("GET", "/nowhere/42?x=1"));
    auto records = request_log_records(capture);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, logging::Level::Warn);
    EXPECT_EQ(records[0].message, "request rejected GET /nowhere/42 404 UNCLASSIFIED");
    EXPECT_EQ(text_field(records[0], "route"), "/nowhere/42");
    EXPECT_EQ(text_field(records[0], "path"), "/nowhere/42");
    EXPECT_EQ(text_field(records[0], "code"), "UNCLASSIFIED");
    EXPECT_EQ(text_field(records[0], "error"), "");
}

TEST(RequestLogTest, LevelAndCodeFollowTheErrorRecords) {
    struct Case {
        Response response;
        logging::Level level;
        std::string message;
        std::string error;
    };
    Response rate_limited = error_into_response(ApiError::upstream(503, "UPSTREAM_RATE_LIMITED", "slow"));
    Response lower_case = error_into_response(ApiError::upstream(502, "model_refused", "no"));
    Response bare_upstream = Response::empty(502);
    bare_upstream.upstream_code = UpstreamCode{"MODEL_REFUSED"};
    const Case cases[] = {
        {error_into_response(ApiError::internal("db down")), logging::Level::Error,
         "request failed GET /projects/:id 500 INTERNAL_ERROR", "db down"},
        {rate_limited, logging::Level::Warn, "request rejected GET /projects/:id 503 UPSTREAM_RATE_LIMITED", "slow"},
        {lower_case, logging::Level::Error, "request failed GET /projects/:id 502 model_refused", "no"},
        // No error record: the code stays UNCLASSIFIED, yet the expected upstream code still downgrades.
        {bare_upstream, logging::Level::Warn, "request rejected GET /projects/:id 502 UNCLASSIFIED", ""},
        {Response::json(401, R"({"error":"missing_or_invalid_local_token"})"), logging::Level::Warn,
         "request rejected GET /projects/:id 401 UNCLASSIFIED", ""},
    };
    for (const auto& c : cases) {
        LoggedRouter fixture;
        *fixture.answer = c.response;
        logging::Capture capture;
        run(fixture.router, make_request("GET", "/projects/7"));
        auto records = request_log_records(capture);
        ASSERT_EQ(records.size(), 1u) << c.message;
        EXPECT_EQ(records[0].level, c.level) << c.message;
        EXPECT_EQ(records[0].message, c.message);
        EXPECT_EQ(text_field(records[0], "error"), c.error);
        EXPECT_EQ(text_field(records[0], "path"), "/projects/7");
        EXPECT_EQ(text_field(records[0], "method"), "GET");
        const auto* status = logging::find_field(records[0], "status");
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(std::get<std::int64_t>(*status), c.response.status());
    }
}

TEST(RequestLogTest, LongMessagesAreCutAt300Characters) {
    const std::string exact(300, 'a');
    EXPECT_EQ(truncate_for_log(exact), exact);
    EXPECT_EQ(truncate_for_log(exact + "b"), exact + "\xE2\x80\xA6");
    std::string wide;
    for (int i = 0; i < 301; ++i) wide += "\xC3\xA9";
    EXPECT_EQ(truncate_for_log(wide), wide.substr(0, 600) + "\xE2\x80\xA6");

    LoggedRouter fixture;
    *fixture.answer = error_into_response(ApiError::bad_request(exact + "tail"));
    logging::Capture capture;
    run(fixture.router, make_request("GET", "/projects/7"));
    EXPECT_EQ(text_field(request_log_records(capture).at(0), "error"), exact + "\xE2\x80\xA6");
}

TEST(RequestLogTest, ExpectedUpstreamCodesAreExactText) {
    for (const char* code : {"MODEL_REFUSED", "RESPONSE_TRUNCATED", "UPSTREAM_RATE_LIMITED", "GLOBAL_CIRCUIT_BREAKER"}) {
        EXPECT_TRUE(is_expected_upstream_code(code)) << code;
    }
    for (const char* code : {"model_refused", "MODEL_REFUSED ", "BUDGET_EXCEEDED", ""}) {
        EXPECT_FALSE(is_expected_upstream_code(code)) << code;
    }
}

TEST(RequestLogTest, BodyPhaseAnswersAreLoggedToo) {
    Router router;
    router.post("/hook/stop", [](Request&) -> Outcome {
        return BodyNeeded{[](Request&, net::BodyRead) { return error_into_response(ApiError::not_found("gone")); }};
    });
    router.layer(request_log_layer);
    logging::Capture capture;
    run(router, make_request("POST", "/hook/stop"));
    auto records = request_log_records(capture);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "request rejected POST /hook/stop 404 NOT_FOUND");
}

}  // namespace
}  // namespace kestrune::api
