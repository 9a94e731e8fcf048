// Projects against the real `kestrune --headless`, as the page drives them: creation with its
// token, the name conflict, the list's paging and reach, token rotation reaching the manifest and
// the MCP routes, the token read by the page alone, and deletion of the active project (its watchers
// stop, its manifest entry and export folders go, a "delete" event is left in the version history).
#include <fstream>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "support/program_seed.hpp"
#include "support/running_program.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;
using nlohmann::json;

class ProjectsE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(app_.wait_booted()) << app_.stderr_text();
        capability_ = fetch_ui_capability(app_);
        ASSERT_FALSE(capability_.empty());
    }


    ClientResponse page(const std::string& method, const std::string& path, const std::string& body = "",
                        bool capability = true) const {
        const auto headers = page_request_headers(
            app_, {.capability = capability ? capability_ : "", .json_body = true, .as_user = true});
        auto answer = app_.request(method, "/api/v1/internal" + path, headers, body);
        EXPECT_TRUE(answer.has_value()) << method << " " << path;
        return answer.value_or(ClientResponse{});
    }
    int mcp_status(const std::string& token) const {
        auto answer = app_.request("GET", "/api/v1/mcp/project", {{"X-Kestrune-Project-Token", token}});
        return answer ? answer->status : 0;
    }
    // The tokens the manifest lists, by project id.
    std::map<std::string, std::string> manifest_tokens() const {
        std::map<std::string, std::string> tokens;
        auto manifest = json::parse(read_text(home_.manifest()), nullptr, false);
        if (manifest.is_discarded()) return tokens;
        for (const auto& project : manifest.value("projects", json::array())) {
            tokens[project.value("id", "")] = project.value("token", "");
        }
        return tokens;
    }

    ProgramHome home_;
    RunningProgram app_{home_};
    std::string capability_;
};

TEST_F(ProjectsE2eTest, CreateListRotateAndDeleteTheActiveProject) {
    auto created = page("POST", "/project", R"({"name":"demo","goal_statement":"g"})");
    ASSERT_EQ(created.status, 201) << created.body;
    const auto project = json::parse(created.body);
    const std::string id = project["id"];
    const std::string first_token = project["mcp_token"];
    EXPECT_EQ(first_token.size(), 64u);
    EXPECT_EQ(project["agent_adapter_id"], "generic-mcp");
    EXPECT_TRUE(project["owner_id"].is_null());
    EXPECT_TRUE(poll_until([&] { return manifest_tokens()[id] == first_token; })) << read_text(home_.manifest());
    EXPECT_EQ(page("POST", "/project", R"({"name":"demo","goal_statement":"g"})").status, 409);
    ASSERT_EQ(page("POST", "/project", R"({"name":"second","goal_statement":"g"})").status, 201);

    auto listed = page("GET", "/projects?limit=1");
    ASSERT_EQ(listed.status, 200) << listed.body;
    const auto first_page = json::parse(listed.body);
    EXPECT_TRUE(first_page["has_more"].get<bool>());
    ASSERT_TRUE(first_page["next_cursor"].is_string());
    EXPECT_EQ(first_page["data"][0]["reach"], "orphan");
    const auto rest = json::parse(page("GET", "/projects?limit=1&after=" + first_page["next_cursor"].get<std::string>()).body);
    ASSERT_EQ(rest["data"].size(), 1u);
    EXPECT_EQ(rest["data"][0]["id"], id);
    EXPECT_FALSE(rest["has_more"].get<bool>());

    // Rotation is the developer's act: the local token alone is refused.
    EXPECT_EQ(page("POST", "/project/" + id + "/rotate-mcp-token", "", false).status, 403);
    auto rotated = page("POST", "/project/" + id + "/rotate-mcp-token");
    ASSERT_EQ(rotated.status, 200) << rotated.body;
    const std::string new_token = json::parse(rotated.body)["mcp_token"];
    EXPECT_NE(new_token, first_token);
    EXPECT_EQ(mcp_status(first_token), 401);
    EXPECT_EQ(mcp_status(new_token), 200);
    EXPECT_EQ(manifest_tokens()[id], new_token);

    // Make it the active project with a folder, and export folders for the deletion to remove.
    const fs::path root = home_.root() / "demo-root";
    fs::create_directories(root / ".kestrune");
    std::ofstream(root / ".kestrune" / "notes.md") << "mine\n";
    ASSERT_EQ(page("PUT", "/project/" + id + "/local-path", json{{"local_path", root.string()}}.dump()).status, 200);
    ASSERT_EQ(page("POST", "/active-project/" + id).status, 200);
    EXPECT_EQ(json::parse(page("GET", "/active-project").body)["active_project_id"], id);
    for (const char* folder : {"exports", "exports-md"}) {
        fs::create_directories(home_.data_dir() / folder / id);
        std::ofstream(home_.data_dir() / folder / id / "project.md") << "x";
    }

    EXPECT_EQ(page("DELETE", "/project/" + id, "", false).status, 403);
    auto deleted = page("DELETE", "/project/" + id);
    ASSERT_EQ(deleted.status, 204) << deleted.body;
    EXPECT_TRUE(deleted.body.empty());
    EXPECT_EQ(page("GET", "/project/" + id).status, 404);
    EXPECT_TRUE(json::parse(page("GET", "/active-project").body)["active_project_id"].is_null());
    EXPECT_EQ(manifest_tokens().count(id), 0u);
    EXPECT_EQ(mcp_status(new_token), 401);
    EXPECT_FALSE(fs::exists(home_.data_dir() / "exports" / id));
    EXPECT_FALSE(fs::exists(home_.data_dir() / "exports-md" / id));
    // The plan leaves the folder with the project; the developer's own file there stays.
    EXPECT_FALSE(fs::exists(root / ".kestrune" / "project.md"));
    EXPECT_TRUE(fs::exists(root / ".kestrune" / "notes.md"));

    db::OpenOptions options;
    options.create = false;
    auto version = db::Connection::open(home_.data_dir() / "kestrune.version.db", options);
    ASSERT_TRUE(version) << version.error();
    auto event = version->query_value(
        "SELECT actor FROM spec_event WHERE entity_type = 'project' AND entity_id = ?1 AND event_type = 'delete'", id);
    ASSERT_TRUE(event && *event);
    EXPECT_EQ(std::get<std::string>(**event), "user");
}

// A project's MCP token opens its MCP routes: the project reads answer it to the page's UI
// capability alone, and to the local token (which agents hold too) as "", the member kept.
TEST_F(ProjectsE2eTest, TheMcpTokenIsReadByThePageAlone) {
    auto created = page("POST", "/project", R"({"name":"tokened","goal_statement":"g"})");
    ASSERT_EQ(created.status, 201) << created.body;
    const std::string id = json::parse(created.body)["id"];
    const std::string token = json::parse(created.body)["mcp_token"];
    ASSERT_EQ(token.size(), 64u);
    for (const std::string& path : {std::string("/projects"), "/project/" + id}) {
        SCOPED_TRACE(path);
        auto agent = page("GET", path, "", false);
        ASSERT_EQ(agent.status, 200) << agent.body;
        const json read = json::parse(agent.body);
        const json& seen = read.contains("data") ? read["data"][0] : read;
        ASSERT_TRUE(seen.contains("mcp_token"));
        EXPECT_EQ(seen["mcp_token"], "");
        EXPECT_EQ(agent.body.find(token), std::string::npos);

        const json shown = json::parse(page("GET", path).body);
        EXPECT_EQ((shown.contains("data") ? shown["data"][0] : shown)["mcp_token"], token);
    }
    EXPECT_EQ(mcp_status(token), 200);
}

}  // namespace
}  // namespace kestrune::e2e
