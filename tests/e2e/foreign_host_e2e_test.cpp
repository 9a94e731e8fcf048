// A page of another site whose name was rebound to 127.0.0.1 reaches the real program's port with
// its own name as the Host. Holding the local token, it still gets nothing from any road: the
// internal routes, health and the page all refuse it (the MCP routes too: the router's route
// table test drives every route), while the loopback names reach them.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/loopback_host.hpp"
#include "support/program_seed.hpp"
#include "support/running_program.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;

class ForeignHostE2eTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(app_.wait_booted()) << app_.stderr_text(); }

    // `RunningProgram::request` names the loopback host itself; this request names `host`.
    std::optional<ClientResponse> get_as(const std::string& host, const std::string& target,
                                         const std::string& credentials) const {
        auto client = app_.connect();
        if (!client->connected()) return std::nullopt;
        const std::string raw = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n" +
                                credentials + "\r\n";
        if (!client->send_all(raw)) return std::nullopt;
        return client->read_response();
    }

    ProgramHome home_;
    RunningProgram app_{home_};
};

TEST_F(ForeignHostE2eTest, EveryRoadRefusesAHostNamingAnotherMachine) {
    const std::string port = std::to_string(*app_.manifest_port());
    const std::string local = "X-Kestrune-Local-Token: " + app_.api_token() + "\r\n";
    const std::string refused =
        nlohmann::json{{"error", {{"code", "FORBIDDEN"}, {"message", std::string(api::kForeignHostRefused)}}}}.dump();
    struct Road {
        const char* target;
        std::string credentials;
    };
    const Road roads[] = {
        {"/api/v1/internal/projects", local},
        {"/api/v1/internal/active-project", local},
        {"/api/v1/health", ""},
        {"/", ""},
    };
    for (const std::string& host : {std::string("evil.example"), "127.0.0.1.nip.io:" + port, "localhost.:" + port}) {
        for (const Road& road : roads) {
            SCOPED_TRACE(host + " " + road.target);
            auto answer = get_as(host, road.target, road.credentials);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, 403);
            EXPECT_EQ(answer->body, refused);
        }
    }
    for (const std::string& host : {"127.0.0.1:" + port, "localhost:" + port}) {
        SCOPED_TRACE(host);
        auto listed = get_as(host, "/api/v1/internal/projects", local);
        ASSERT_TRUE(listed);
        EXPECT_EQ(listed->status, 200) << listed->body;
        auto health = get_as(host, "/api/v1/health", "");
        ASSERT_TRUE(health);
        EXPECT_EQ(health->status, 200);
    }
}

}  // namespace
}  // namespace kestrune::e2e
