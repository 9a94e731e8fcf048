// The client activity reports: what the program is told at a session's start and after tool calls,
// with the session's bearer, in a form the activity route accepts.
#include "mcp_server/activity_reporter.hpp"
#include "mcp_server/mcp_fixture.hpp"
#include "support/eventually.hpp"

namespace kestrune::mcp_server::testing {
namespace {

std::string repeated(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

TEST(ActivityBody, NamesAreMadeAcceptableToTheRoute) {
    struct Case {
        ClientInfo client;
        bool initialize;
        std::string body;
    };
    const std::vector<Case> cases = {
        {{"claude-code", "1.0.3"}, true, R"({"client_name":"claude-code","client_version":"1.0.3","initialize":true})"},
        {{"  cursor\n\x1b[31m ", ""}, false, R"({"client_name":"cursor[31m","client_version":null,"initialize":false})"},
        {{std::string(70, 'x'), std::string(40, '9')}, true,
         R"({"client_name":")" + std::string(64, 'x') + R"(","client_version":")" + std::string(32, '9') + R"(","initialize":true})"},
        // Characters, not bytes, are counted: 64 two-byte letters fit.
        {{repeated("\xC3\xA9", 70), "v"}, false,
         R"({"client_name":")" + repeated("\xC3\xA9", 64) + R"(","client_version":"v","initialize":false})"},
    };
    for (const auto& c : cases) EXPECT_EQ(activity_body(c.client, c.initialize), c.body) << c.client.name;
}

TEST(ActivityReporter, ReportsTheStartThenLaterCallsAtMostOncePerGapWithTheSessionsBearer) {
    kestrune::testing::TempFolder folder("mcp-activity");
    FakeApi api;
    api.route("POST /activity", [](const net::HttpRequest&) { return net::HttpResponse{204, {}, {}, nullptr, false}; });
    write_manifest(folder / "manifest.json", api.port(), {{"P", kTokenP}});
    TokenBook book(folder / "manifest.json");
    core::WorkerSet workers;
    constexpr auto kGap = std::chrono::milliseconds(100);
    ActivityReporter reporter(book, std::chrono::seconds(5), kGap);
    ASSERT_TRUE(reporter.start(workers).has_value());

    const ClientInfo client{"claude-code", "2.1"};
    reporter.report(kTokenP, client, true);
    reporter.report(kTokenP, client, false);  // within the gap: the start's report says as much
    ASSERT_TRUE(kestrune::testing::eventually([&] { return api.requests().size() == 1; }));
    std::this_thread::sleep_for(kGap + std::chrono::milliseconds(20));  // past the gap between two reports
    reporter.report(kTokenP, client, false);
    ASSERT_TRUE(kestrune::testing::eventually([&] { return api.requests().size() == 2; }));
    const auto requests = api.requests();
    EXPECT_EQ(json::parse(requests[0].body), json::parse(R"({"client_name":"claude-code","client_version":"2.1","initialize":true})"));
    EXPECT_EQ(json::parse(requests[1].body)["initialize"], false);
    for (const auto& request : requests) EXPECT_EQ(*request.headers.find("X-Kestrune-Project-Token"), kTokenP);
}

}  // namespace
}  // namespace kestrune::mcp_server::testing
