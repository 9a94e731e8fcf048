// The hook-event routes of the real router on a real server: the body limit the group puts on
// each request (read by the transport) and the loopback-host check, for every hook-event route of
// the tables.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include "api/api_test_support.hpp"
#include "api/route_table.hpp"
#include "api/routes.hpp"
#include "api/serve.hpp"
#include "support/blocking_http_client.hpp"

namespace kestrune::api {
namespace {

using kestrune::testing::BlockingHttpClient;

class HookEventRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto router = std::make_shared<const Router>(build_router(testing::test_state()));
        auto server = net::HttpServer::start(http_handler(router));
        ASSERT_TRUE(server) << server.error().to_string();
        server_ = std::move(*server);
    }

    // One request on a connection of its own: a refused body closes the connection.
    std::optional<kestrune::testing::ClientResponse> post(const std::string& path, std::string_view host,
                                                          std::size_t body_bytes) {
        BlockingHttpClient client(server_->port());
        const std::string body = "\"" + std::string(body_bytes - 2, 'x') + "\"";
        return client.request(fmt::format("POST {} HTTP/1.1\r\nHost: {}\r\nX-Kestrune-Local-Token: {}\r\n"
                                          "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
                                          path, host, testing::kTestToken, body.size(), body));
    }

    std::vector<testing::FullRoute> hook_event_routes() const {
        std::vector<testing::FullRoute> routes;
        for (const auto& route : testing::table_routes()) {
            if (route.check == testing::Check::HookEvent) routes.push_back(route);
        }
        return routes;
    }

    std::unique_ptr<net::HttpServer> server_;
};

TEST_F(HookEventRoutesTest, BodyLimitAndLoopbackHostGuardEveryHookEventRoute) {
    const auto routes = hook_event_routes();
    ASSERT_FALSE(routes.empty());
    const std::string loopback = fmt::format("127.0.0.1:{}", server_->port());
    for (const auto& route : routes) {
        const std::string& path = route.path;
        SCOPED_TRACE(path);
        // A body at the limit reaches the operation: a built one refuses a JSON string as no envelope.
        auto at_limit = post(path, loopback, kHookEventBodyLimit);
        ASSERT_TRUE(at_limit);
        EXPECT_EQ(at_limit->status, 400);

        auto over = post(path, loopback, kHookEventBodyLimit + 1);
        ASSERT_TRUE(over);
        EXPECT_EQ(over->status, 413);

        auto foreign = post(path, "example.com", 16);
        ASSERT_TRUE(foreign);
        EXPECT_EQ(foreign->status, 403);
        EXPECT_EQ(foreign->body, R"({"error":{"code":"FORBIDDEN","message":"hook routes only accept loopback requests"}})");
    }
}

}  // namespace
}  // namespace kestrune::api
