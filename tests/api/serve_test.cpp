/*
 * Runs the assembled router behind a real HTTP server and checks what only shows on a connection:
 * body limits, chunked bodies, the order of checks and whether the connection stays open. The
 * fixture starts a new server for each test with two handlers that report the size of the body
 * they received. Tests send raw request text through a blocking client, so they control the exact
 * headers and lengths.
 */
#include "api/serve.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include "api/api_test_support.hpp"
#include "api/handler_frame.hpp"
#include "api/routes.hpp"
#include "support/blocking_http_client.hpp"

namespace kestrune::api {
namespace {

using kestrune::testing::BlockingHttpClient;
using testing::kTestToken;

constexpr Operation kRecordStop{"kestrune_lib::api::handlers::hooks", "record_stop", "hooks::record_stop"};
constexpr Operation kImport{"kestrune_lib::api::handlers::import", "import_files", "import::import_files"};

// The real router frame on a real server: one hook-event route and one ordinary JSON route.
class ServeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The handler echoes the byte count and never parses the body, which is why bodies of
        // blanks or other filler can still be answered with 200.
        auto body_size = [](Request& request) -> ApiResult<JsonBody> {
            return JsonBody::raw(fmt::format(R"({{"bytes":{}}})", request.http.body.size()));
        };
        Router hooks;
        hooks.post("/hook/stop", handle_json(kRecordStop, body_size, {.body = BodyUse::Json}));
        Router internal;
        // The hook routes are guarded as a group before they are merged, so their small body limit
        // stays with them. The import route is added outside that group and shows the default
        // limit.
        internal.merge(guard_hook_event_group(std::move(hooks)));
        internal.post("/import", handle_json(kImport, body_size, {.body = BodyUse::Json}));
        auto router = std::make_shared<const Router>(
            assemble_top(guard_internal_set(std::move(internal)), Router{}, testing::test_state()));
        auto server = net::HttpServer::start(http_handler(router));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use
        // server_ without checking it.
        ASSERT_TRUE(server) << server.error().to_string();
        server_ = std::move(*server);
    }

    // Content-Length is computed from the body, so the two agree; tests that need a mismatch or no
    // token write their own text. Any extra must be complete header lines, each ending in CRLF,
    // because the blank line that ends the headers follows directly.
    std::string post(std::string_view path, std::string_view content_type, std::string_view body,
                     std::string_view extra = "") {
        return fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Kestrune-Local-Token: {}\r\nContent-Type: {}\r\n"
                           "Content-Length: {}\r\n{}\r\n{}",
                           path, kTestToken, content_type, body.size(), extra, body);
    }

    std::unique_ptr<net::HttpServer> server_;
};

TEST_F(ServeTest, HealthAnswersWithoutAnyTokenAndKeepsTheConnection) {
    BlockingHttpClient client(server_->port());
    ASSERT_TRUE(client.connected());
    // The second round uses the same client, so it succeeds only if the first answer left the
    // connection usable.
    for (int i = 0; i < 2; ++i) {
        auto response = client.request("GET /api/v1/health HTTP/1.1\r\nHost: localhost\r\n\r\n");
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->body, R"({"status":"ok"})");
        EXPECT_EQ(response->header("content-type"), "application/json");
    }
}

TEST_F(ServeTest, HookBodyLimitIsExactly24KiB) {
    BlockingHttpClient client(server_->port());
    // The limit is inclusive: 24 * 1024 = 24576 bytes pass, and one byte more is refused below.
    auto exact = client.request(post("/api/v1/internal/hook/stop", "application/json", std::string(24576, ' ')));
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->status, 200);
    EXPECT_EQ(exact->body, R"({"bytes":24576})");

    auto over = client.request(post("/api/v1/internal/hook/stop", "application/json", std::string(24577, ' ')));
    ASSERT_TRUE(over);
    EXPECT_EQ(over->status, 413);
    EXPECT_EQ(over->body, "Failed to buffer the request body: length limit exceeded");
    EXPECT_TRUE(client.closed_by_peer());
}

TEST_F(ServeTest, ChunkedHookBodyOverTheLimitIs413) {
    BlockingHttpClient client(server_->port());
    // One chunk of 20000 bytes is under the limit, two make 40000. With no Content-Length to judge
    // by, the server has to count while it reads.
    const std::string chunk(20000, 'x');
    std::string raw = fmt::format("POST /api/v1/internal/hook/stop HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Kestrune-Local-Token: {}\r\n"
                                  "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
                                  kTestToken);
    // Chunk sizes are hexadecimal: 20000 is written as 4e20.
    for (int i = 0; i < 2; ++i) raw += fmt::format("{:x}\r\n{}\r\n", chunk.size(), chunk);
    raw += "0\r\n\r\n";
    auto response = client.request(raw);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 413);
}

TEST_F(ServeTest, WrongMediaTypeWinsOverTooLargeBody) {
    BlockingHttpClient client(server_->port());
    // The body breaks two rules at once, a wrong type and 30000 bytes against 24576, so the status
    // shows which check comes first.
    auto response = client.request(post("/api/v1/internal/hook/stop", "text/plain", std::string(30000, 'x')));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 415);
    EXPECT_EQ(response->body, "Expected request with `Content-Type: application/json`");
    // The body was never read, so the connection cannot carry another request.
    EXPECT_TRUE(client.closed_by_peer());
}

TEST_F(ServeTest, DeclaredLengthOverTheDefaultLimitIsRefusedWithoutReading) {
    BlockingHttpClient client(server_->port());
    // Only the headers are sent. A server that waited for the announced body would never answer,
    // so the 413 must come from the declared length alone.
    const std::string head = fmt::format(
        "POST /api/v1/internal/import HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Kestrune-Local-Token: {}\r\n"
        "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n",
        kTestToken, kDefaultBodyLimit + 1);
    auto response = client.request(head);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 413);

    // A separate connection is used because the first one still has an announced body outstanding.
    // A body of exactly the default limit is accepted.
    BlockingHttpClient second(server_->port());
    auto at_limit = second.request(post("/api/v1/internal/import", "application/json", std::string(kDefaultBodyLimit, ' ')));
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->status, 200);
}

TEST_F(ServeTest, ExpectContinueIsHonoured) {
    BlockingHttpClient client(server_->port());
    const std::string body = R"({"a":1})";
    // The status read must be the final 200, not the interim 100, and the count of 7 shows that
    // the whole body {"a":1} arrived.
    auto response = client.request(post("/api/v1/internal/hook/stop", "application/json", body, "Expect: 100-continue\r\n"));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, R"({"bytes":7})");
}

TEST_F(ServeTest, ChecksAnswerBeforeTheBodyIsRead) {
    BlockingHttpClient client(server_->port());
    // Written by hand because post always adds the token. Type and length are acceptable here, so
    // the missing token is what is left to refuse.
    const std::string raw = fmt::format("POST /api/v1/internal/hook/stop HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                        "Content-Type: application/json\r\nContent-Length: 10\r\n\r\n0123456789");
    auto response = client.request(raw);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 401);
    EXPECT_EQ(response->body, R"({"error":"missing_or_invalid_local_token"})");
}

TEST_F(ServeTest, UnmatchedInternalPathIs404WithoutToken) {
    BlockingHttpClient client(server_->port());
    auto response = client.request("GET /api/v1/internal/nothing-here HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 404);
    EXPECT_TRUE(response->body.empty());
}

TEST_F(ServeTest, PreflightIsAnsweredByCorsForAnyPath) {
    BlockingHttpClient client(server_->port());
    // A browser sends no token with a preflight, so this must be answered ahead of the token check
    // that guards the route.
    auto response = client.request(
        "OPTIONS /api/v1/internal/hook/stop HTTP/1.1\r\nHost: localhost\r\nOrigin: http://localhost:1420\r\n"
        "Access-Control-Request-Method: POST\r\n\r\n");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_TRUE(response->body.empty());
    // This origin is listed only in a development build, so the expectation relies on the tests
    // being built as one.
    EXPECT_EQ(response->header("access-control-allow-origin"), "http://localhost:1420");
    EXPECT_EQ(response->header("access-control-allow-methods"), "*");
    EXPECT_EQ(response->header("access-control-allow-headers"),
              "content-type,authorization,x-kestrune-local-token,x-kestrune-project-token,x-kestrune-actor,"
              "x-kestrune-ui-capability,sentry-trace,baggage");
    EXPECT_EQ(response->header("vary"), "origin, access-control-request-method, access-control-request-headers");
    EXPECT_FALSE(response->header("access-control-allow-credentials"));

    // The foreign origin is still served; it is the browser that withholds the answer from the
    // page when the allow header is absent.
    auto foreign = client.request("GET /api/v1/health HTTP/1.1\r\nHost: localhost\r\nOrigin: http://evil.example\r\n\r\n");
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 200);
    EXPECT_FALSE(foreign->header("access-control-allow-origin"));
}

}  // namespace
}  // namespace kestrune::api
