#include "api/request_log.hpp"

#include <gtest/gtest.h>

#include "api/api_error.hpp"
#include "api/api_test_support.hpp"
#include "api/local_token.hpp"
#include "api/routes.hpp"
#include "api/trace_layer.hpp"
#include "logging/log.hpp"
#include "util/text.hpp"

namespace kestrune::api {
namespace {

using testing::make_request;
using testing::run;

constexpr std::size_t kCutChars = kLogTextMaxChars + 1;  // the kept characters and "…"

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
        fixture.router.layer(trace_layer);
        *fixture.answer = c.response;
        logging::Capture capture;
        run(fixture.router, make_request("GET", "/projects/7"));
        auto records = request_log_records(capture);
        ASSERT_EQ(records.size(), 1u) << c.message;
        EXPECT_EQ(records[0].level, c.level) << c.message;
        EXPECT_EQ(records[0].message, c.message);
        // The trace layer adds its own warning for every server error, expected or not.
        const auto failed = capture.find("response failed");
        ASSERT_EQ(failed.size(), c.response.status() >= 500 ? 1u : 0u) << c.message;
        if (!failed.empty()) {
            EXPECT_EQ(failed[0].level, logging::Level::Warn);
        }
        EXPECT_EQ(text_field(records[0], "error"), c.error);
        EXPECT_EQ(text_field(records[0], "path"), "/projects/7");
        EXPECT_EQ(text_field(records[0], "method"), "GET");
        const auto* status = logging::find_field(records[0], "status");
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(std::get<std::int64_t>(*status), c.response.status());
    }
}

TEST(RequestLogTest, LoggedPathsLoseTheirSecretParameters) {
    const std::string secret = "0123456789abcdef0123456789abcdef";
    struct Case {
        std::string target;
        std::string path;
    };
    const Case cases[] = {
        {"/nowhere;token=" + secret + "/x", "/nowhere;token=REDACTED/x"},
        {"/nowhere/a;v=1;api_key=" + secret, "/nowhere/a;v=1;api_key=REDACTED"},
        {"/nowhere/plain;v=1?api_key=" + secret, "/nowhere/plain;v=1"},
    };
    for (const auto& c : cases) {
        LoggedRouter fixture;
        logging::Capture capture;
        run(fixture.router, make_request("GET", c.target));
        auto records = request_log_records(capture);
        ASSERT_EQ(records.size(), 1u) << c.target;
        EXPECT_EQ(text_field(records[0], "path"), c.path);
        for (const auto& text : {records[0].message, text_field(records[0], "route")}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
        }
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

TEST(RequestLogTest, TargetsLoseTheirSecretsBeforeTheyAreCut) {
    const std::string secret = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(target_for_log("/ipc/events?token=" + secret + "&page=2"), "/ipc/events?token=REDACTED&page=2");
    // Any parameter's value is read by the secret rules as well.
    const std::string github = "ghp_" + std::string(36, 'A');
    EXPECT_EQ(target_for_log("/api/v1/x?q=" + github + "&page=2"), "/api/v1/x?q=[REDACTED:github_token]&page=2");
    EXPECT_EQ(target_for_log("/api/v1/x#q=sk-ant-api03-" + std::string(24, 'b')), "/api/v1/x#q=[REDACTED:anthropic_key]");
    EXPECT_EQ(target_for_log("/api/v1/" + github), "/api/v1/" + github) << "a path without a query is only cut";
    // A secret within the kept 300 characters is hidden too, and the result is still cut.
    const std::string cut = target_for_log("/x?pad=" + std::string(250, 'a') + "&sig=" + secret + "&rest=" + std::string(100, 'b'));
    EXPECT_EQ(cut.find(secret.substr(0, 8)), std::string::npos) << cut;
    EXPECT_EQ(util::text::count_chars(cut), kCutChars);
}

// Every text a record carries, its own and its spans' fields alike.
std::vector<std::string> record_texts(const logging::Record& record) {
    std::vector<std::string> texts{record.message};
    auto add = [&](const auto& fields) {
        for (const auto& [key, value] : fields) {
            if (const auto* text = std::get_if<std::string>(&value)) texts.push_back(*text);
        }
    };
    add(record.fields);
    for (const auto& span : record.spans) add(span.fields);
    return texts;
}

// A request of any size gives records of a bounded size: each value taken from the request is
// cut to 300 characters, once per place it appears, and the query's secrets never get in.
TEST(RequestLogTest, BigRequestsMakeSmallRecordsWithoutSecrets) {
    const std::string big(64 * 1024, 'p');
    const std::string secret = "s3cr3t-local-token-value";
    const std::vector<std::pair<std::string, std::string>> with_token = {{std::string(kLocalTokenHeader), testing::kTestToken}};
    struct Case {
        const char* what;
        std::string method;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    const Case cases[] = {
        {"unmatched path", "GET", "/nowhere/" + big + "?token=" + secret + "&q=" + big, {}},
        {"huge method", std::string(64 * 1024, 'M'), "/api/v1/health?key=" + secret, {}},
        {"huge path parameter", "POST", "/api/v1/internal/active-project/" + big + "?code=" + secret, with_token},
    };
    for (const auto& c : cases) {
        Router router = build_router(testing::test_state());
        logging::Capture capture;
        run(router, make_request(c.method, c.target, c.headers));
        const auto records = capture.records();
        ASSERT_FALSE(request_log_records(capture).empty()) << c.what;
        for (const auto& record : records) {
            for (const auto& text : record_texts(record)) {
                EXPECT_EQ(text.find(secret), std::string::npos) << c.what;
                // The request log's message joins method and route: two cut values and a few words.
                EXPECT_LE(util::text::count_chars(text), 2 * kCutChars + 64) << c.what << ": " << record.message;
            }
            for (const auto& [key, value] : record.fields) {
                if (const auto* text = std::get_if<std::string>(&value)) {
                    EXPECT_LE(util::text::count_chars(*text), kCutChars) << c.what << ": " << key;
                }
            }
        }
    }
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

// Request lines are kept to a few a second; the rest are told as one count in a later second.
TEST(RequestLineBudgetTest, AFewLinesASecondAndTheRestCountedInTheNext) {
    using std::chrono::milliseconds;
    RequestLineBudget budget;
    const auto t0 = std::chrono::steady_clock::now();
    struct Call {
        milliseconds at;
        std::int64_t latency_ms;
        bool own_line;
        std::uint64_t untold;
        std::int64_t untold_slowest_ms;
    };
    std::vector<Call> calls;
    for (std::uint32_t i = 0; i < kRequestLinesPerSecond; ++i) calls.push_back({milliseconds(i), 1, true, 0, 0});
    calls.push_back({milliseconds(20), 7, false, 0, 0});
    calls.push_back({milliseconds(999), 3, false, 0, 0});
    // A new second: its first request tells the two held back, with the slower one's latency.
    calls.push_back({milliseconds(1000), 1, true, 2, 7});
    calls.push_back({milliseconds(1001), 1, true, 0, 0});
    // A quiet second in between tells nothing more.
    calls.push_back({milliseconds(5000), 1, true, 0, 0});
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const Call& call = calls[i];
        const auto pass = budget.take(t0 + call.at, call.latency_ms);
        EXPECT_EQ(pass.own_line, call.own_line) << "call " << i;
        EXPECT_EQ(pass.untold, call.untold) << "call " << i;
        EXPECT_EQ(pass.untold_slowest_ms, call.untold_slowest_ms) << "call " << i;
    }
}

}  // namespace
}  // namespace kestrune::api
