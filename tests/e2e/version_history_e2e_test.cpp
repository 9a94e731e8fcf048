// The stored snapshots of the plan against the real `kestrune --headless`: completing a phase
// takes a milestone snapshot holding every project's whole plan and MCP token, so the snapshot
// routes answer the developer's page alone, never the local token that agents hold too.
#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/capability_refusal.hpp"
#include "support/program_seed.hpp"
#include "support/running_program.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;
using nlohmann::json;

class VersionHistoryE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(app_.wait_booted()) << app_.stderr_text();
        capability_ = fetch_ui_capability(app_);
        ASSERT_FALSE(capability_.empty());
    }

    ClientResponse send(const std::string& method, const std::string& path, const std::string& body,
                        bool capability) const {
        const auto headers = page_request_headers(app_, {.capability = capability ? capability_ : "", .json_body = true});
        auto answer = app_.request(method, "/api/v1/internal" + path, headers, body);
        EXPECT_TRUE(answer.has_value()) << method << " " << path;
        return answer.value_or(ClientResponse{});
    }
    ClientResponse page(const std::string& method, const std::string& path, const std::string& body = "") const {
        return send(method, path, body, true);
    }
    ClientResponse agent(const std::string& method, const std::string& path, const std::string& body = "") const {
        return send(method, path, body, false);
    }

    ProgramHome home_;
    RunningProgram app_{home_};
    std::string capability_;
};

TEST_F(VersionHistoryE2eTest, SnapshotBodiesAreThePagesAlone) {
    auto created = page("POST", "/project", R"({"name":"planned","goal_statement":"g"})");
    ASSERT_EQ(created.status, 201) << created.body;
    const json project = json::parse(created.body);
    const std::string id = project["id"];
    const std::string token = project["mcp_token"];
    auto phase = page("POST", "/phase", json{{"project_id", id}, {"name", "First"}, {"phase_order", 1}}.dump());
    ASSERT_EQ(phase.status, 201) << phase.body;
    const std::string phase_id = json::parse(phase.body)["id"];
    ASSERT_EQ(page("PUT", "/phase/" + phase_id, R"({"status":"complete"})").status, 200);

    // The local token alone: refused by the capability check, nothing answered.
    auto refused_list = agent("GET", "/version/snapshots");
    EXPECT_EQ(refused_list.status, 403);
    EXPECT_EQ(refused_list.body, testing::capability_refusal_body());
    const std::string handed_in = json{{"project_state", "{}"}, {"trigger", "manual"}}.dump();
    EXPECT_EQ(agent("POST", "/version/snapshot", handed_in).status, 403);

    // The page reads the milestone as it was stored, token included, and nothing else was stored.
    // The program stores it after the phase's answer, so the list is asked until it shows.
    ClientResponse listed;
    EXPECT_TRUE(eventually([&] {
        listed = page("GET", "/version/snapshots");
        return listed.status == 200 && listed.body != "[]";
    }));
    ASSERT_EQ(listed.status, 200) << listed.body;
    const json snapshots = json::parse(listed.body);
    ASSERT_EQ(snapshots.size(), 1u) << listed.body;
    EXPECT_EQ(snapshots[0]["trigger"], "milestone");
    const json state = json::parse(snapshots[0]["project_state"].get<std::string>());
    EXPECT_EQ(state["projects"][0]["mcp_token"], token);
}

}  // namespace
}  // namespace kestrune::e2e
