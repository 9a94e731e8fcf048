// The related-project routes through the real router: the order of the add's checks, the limit of
// five, the folder a related project needs, directional links and the page-only writes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "db/connection.hpp"
#include "support/query_rows.hpp"
#include "support/capability_refusal.hpp"

namespace kestrune::api {
namespace {

using nlohmann::json;
using testing::kTestToken;

class RelatedProjectsRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A..G have folders; N has none.
        std::string seed = "INSERT INTO project (id, name, goal_statement, mcp_token) VALUES "
                           "('N', 'No Folder', '', ''), ('A', 'Alpha', '', '" + std::string(64, 'a') + "')";
        for (const char* id : {"B", "C", "D", "E", "F", "G"}) seed += std::string(", ('") + id + "', 'P" + id + "', '', '')";
        seed += ";INSERT INTO repo_connection (project_id, path) VALUES ('A', '/w/a')";
        for (const char* id : {"B", "C", "D", "E", "F", "G"}) seed += std::string(", ('") + id + "', '/w/" + id + "')";
        state_ = testing::test_state_with_main_db(seed + ";");
    }

    Response call(std::string method, std::string path, std::string body = {}, bool page = true) {
        const Router router = build_router(state_);
        std::vector<std::pair<std::string, std::string>> headers = {{"X-Kestrune-Local-Token", kTestToken}};
        if (page) headers.emplace_back("X-Kestrune-UI-Capability", state_->ui_capability);
        if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
        return testing::run(router, testing::make_request(std::move(method), "/api/v1/internal" + path, headers),
                            std::move(body));
    }
    Response add(const std::string& project, const std::string& related, bool page = true) {
        return call("POST", "/projects/" + project + "/related-projects",
                    json{{"related_project_id", related}}.dump(), page);
    }
    json list(const std::string& project) {
        const Response listed = call("GET", "/projects/" + project + "/related-projects", {}, false);
        EXPECT_EQ(listed.status(), 200) << listed.http.body;
        return json::parse(listed.http.body);
    }
    std::vector<std::string> ids(const json& entries) {
        std::vector<std::string> out;
        for (const auto& entry : entries) out.push_back(entry["project_id"]);
        return out;
    }
    static json error_of(const Response& response) { return json::parse(response.http.body)["error"]; }

    std::shared_ptr<app::AppState> state_;
};

TEST_F(RelatedProjectsRoutesTest, AddAnswersTheWholeListAndStopsAtFive) {
    EXPECT_EQ(list("A"), json::array());
    for (const char* id : {"B", "C", "D", "E"}) ASSERT_EQ(add("A", id).status(), 201) << id;
    const Response fifth = add("A", "F");
    ASSERT_EQ(fifth.status(), 201) << fifth.http.body;
    const json entries = json::parse(fifth.http.body);
    EXPECT_EQ(ids(entries), (std::vector<std::string>{"B", "C", "D", "E", "F"}));
    EXPECT_EQ(entries.back(), (json{{"project_id", "F"}, {"name", "PF"}, {"repo_path", "/w/F"}}));
    EXPECT_EQ(fifth.http.body.find(R"({"project_id":"B","name":"PB","repo_path":"/w/B"})"), 1u);

    const Response sixth = add("A", "G");
    EXPECT_EQ(sixth.status(), 400);
    EXPECT_EQ(error_of(sixth),
              (json{{"code", "RELATED_PROJECT_LIMIT"}, {"message", "A project can have at most 5 related projects"}}));
    // A pair already linked is a conflict even on a full list.
    const Response again = add("A", "B");
    EXPECT_EQ(again.status(), 409);
    EXPECT_EQ(error_of(again), (json{{"code", "CONFLICT"}, {"message", "that project is already a related project"}}));
    EXPECT_EQ(ids(list("A")).size(), 5u);
}

TEST_F(RelatedProjectsRoutesTest, ChecksRunInOrderAndNameTheProjectWithoutAFolder) {
    struct Case {
        std::string project, related;
        int status;
        json error;
    };
    const std::vector<Case> cases = {
        {"nope", "B", 404, {{"code", "NOT_FOUND"}, {"message", "project not found: nope"}}},
        // The missing related project is found before the self check.
        {"nope", "nope", 404, {{"code", "NOT_FOUND"}, {"message", "project not found: nope"}}},
        {"A", "ghost", 404, {{"code", "NOT_FOUND"}, {"message", "project not found: ghost"}}},
        {"A", "A", 400, {{"code", "VALIDATION_ERROR"}, {"message", "a project cannot be related to itself"}}},
        {"A", "N", 400, {{"code", "RELATED_PROJECT_NO_REPO"}, {"message", "Connect a repository to No Folder first"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.project + "->" + c.related);
        const Response refused = add(c.project, c.related);
        EXPECT_EQ(refused.status(), c.status) << refused.http.body;
        EXPECT_EQ(error_of(refused), c.error);
    }
    auto held = db::lock_db(*state_->db, "test");
    EXPECT_EQ(kestrune::testing::query_rows(**held, "SELECT COUNT(*) FROM related_project"),
              std::vector<std::string>{"0"});
}

TEST_F(RelatedProjectsRoutesTest, LinksAreDirectionalAndWritesNeedThePage) {
    ASSERT_EQ(add("A", "B").status(), 201);
    ASSERT_EQ(add("B", "A").status(), 201);

    // Without the UI capability: 403 with the refusal that says how to act, nothing changes; the list stays readable.
    const Response no_page_add = add("A", "C", false);
    EXPECT_EQ(no_page_add.status(), 403);
    EXPECT_EQ(no_page_add.http.body, kestrune::testing::capability_refusal_body());
    const Response no_page_remove = call("DELETE", "/projects/A/related-projects/B", {}, false);
    EXPECT_EQ(no_page_remove.status(), 403);
    EXPECT_EQ(no_page_remove.http.body, kestrune::testing::capability_refusal_body());
    EXPECT_EQ(ids(list("A")), std::vector<std::string>{"B"});

    const Response removed = call("DELETE", "/projects/A/related-projects/B");
    EXPECT_EQ(removed.status(), 204);
    EXPECT_TRUE(removed.http.body.empty());
    EXPECT_EQ(list("A"), json::array());
    EXPECT_EQ(ids(list("B")), std::vector<std::string>{"A"});

    const Response never = call("DELETE", "/projects/A/related-projects/B");
    EXPECT_EQ(never.status(), 404);
    EXPECT_EQ(error_of(never)["message"], "related project not found: B");
    EXPECT_EQ(error_of(call("DELETE", "/projects/nope/related-projects/B"))["message"], "project not found: nope");
}

TEST_F(RelatedProjectsRoutesTest, AFolderThatIsGoneListsAsNullAndAgentsSeeTheirOwnList) {
    ASSERT_EQ(add("A", "B").status(), 201);
    {
        auto held = db::lock_db(*state_->db, "test");
        ASSERT_TRUE((*held)->execute("DELETE FROM repo_connection WHERE project_id = 'B'"));
    }
    EXPECT_EQ(list("A"), (json::array({{{"project_id", "B"}, {"name", "PB"}, {"repo_path", nullptr}}})));

    const Router router = build_router(state_);
    const Response mcp = testing::run(
        router, testing::make_request("GET", "/api/v1/mcp/project/related-projects",
                                      {{"X-Kestrune-Project-Token", std::string(64, 'a')}}));
    ASSERT_EQ(mcp.status(), 200) << mcp.http.body;
    EXPECT_EQ(mcp.http.body, R"([{"project_id":"B","name":"PB","repo_path":null}])");
}

}  // namespace
}  // namespace kestrune::api
