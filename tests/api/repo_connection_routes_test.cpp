// The project-folder routes through the real router: the first connection of a project, and the
// change of its folder (page only, canonical folders, never the root or the home folder).
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "db/connection.hpp"
#include "support/isolated_home.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::api {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::kTestToken;

class RepoConnectionRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder_ / "one");
        fs::create_directories(folder_ / "two");
        fs::create_directories(folder_ / "home");
        env_.set("HOME", (folder_ / "home").string());
        state_ = testing::test_state_with_main_db(
            "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Project', ''), ('Q', 'Other', '');"
            "INSERT INTO repo_connection (project_id, path, created_at) VALUES "
            "('P', '/w/second', '2026-02-01T00:00:00.000Z'), ('P', '/w/first', '2026-01-01T00:00:00.000Z');"
            "INSERT INTO sync_state (project_id, cloud_project_id, org_id, local_path) VALUES ('P', 'c', 'o', '/w/first');");
    }

    Response call(std::string method, std::string path, std::string body = {}, bool page = true) {
        const Router router = build_router(state_);
        std::vector<std::pair<std::string, std::string>> headers = {{"X-Kestrune-Local-Token", kTestToken}};
        if (page) headers.emplace_back("X-Kestrune-UI-Capability", state_->ui_capability);
        if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
        return testing::run(router, testing::make_request(std::move(method), "/api/v1/internal" + path, headers),
                            std::move(body));
    }
    Response put_path(std::string_view project, const std::string& folder, bool page = true) {
        return call("PUT", "/project/" + std::string(project) + "/local-path", json{{"local_path", folder}}.dump(), page);
    }
    std::vector<std::string> rows(const std::string& sql) {
        auto held = db::lock_db(*state_->db, "test");
        return kestrune::testing::query_rows(**held, sql);
    }

    kestrune::testing::TempFolder folder_{"repo-connection-routes"};
    kestrune::testing::ScopedEnv env_;
    std::shared_ptr<app::AppState> state_;
};

TEST_F(RepoConnectionRoutesTest, GetAnswersTheProjectsFirstConnection) {
    const Response found = call("GET", "/project/P/repo-connection");
    ASSERT_EQ(found.status(), 200) << found.http.body;
    const json connection = json::parse(found.http.body);
    EXPECT_EQ(connection["path"], "/w/first");
    EXPECT_EQ(connection["scan_status"], "idle");
    EXPECT_TRUE(connection["last_scanned_at"].is_null());

    EXPECT_EQ(call("GET", "/project/Q/repo-connection").status(), 404);
    EXPECT_EQ(call("GET", "/project/nope/repo-connection").status(), 404);
}

TEST_F(RepoConnectionRoutesTest, LocalPathStoresTheCanonicalFolderEverywhere) {
    const std::string canonical = fs::canonical(folder_ / "two").string();
    const Response moved = put_path("P", (folder_ / "one" / ".." / "two").string());
    ASSERT_EQ(moved.status(), 200) << moved.http.body;
    EXPECT_EQ(json::parse(moved.http.body)["path"], canonical);
    EXPECT_EQ(rows("SELECT DISTINCT path FROM repo_connection WHERE project_id = 'P'"), std::vector<std::string>{canonical});
    EXPECT_EQ(rows("SELECT local_path FROM sync_state"), std::vector<std::string>{canonical});

    // A project without a connection gets its first one.
    const Response first = put_path("Q", (folder_ / "one").string());
    ASSERT_EQ(first.status(), 200) << first.http.body;
    EXPECT_EQ(json::parse(first.http.body)["project_id"], "Q");
}

TEST_F(RepoConnectionRoutesTest, LocalPathRefusalsChangeNothing) {
    fs::create_symlink(folder_ / "home", folder_ / "home-link");
    { std::ofstream(folder_ / "file.txt") << "x"; }
    struct Case {
        std::string project, folder;
        bool page;
        int status;
    };
    const Case cases[] = {
        {"P", (folder_ / "one").string(), false, 403},
        {"P", (folder_ / "missing").string(), true, 400},
        {"P", (folder_ / "file.txt").string(), true, 400},
        {"P", "", true, 400},
        {"P", "/", true, 400},
        {"P", "/..", true, 400},
        {"P", ".", true, 400},
        {"P", "one", true, 400},
        {"P", (folder_ / "one").string() + std::string(1, '\0') + "/../two", true, 400},
        {"P", (folder_ / "two").string() + std::string(1, '\0'), true, 400},
        {"P", (folder_ / "home").string(), true, 400},
        {"P", (folder_ / "home-link").string(), true, 400},
        {"nope", (folder_ / "one").string(), true, 404},
    };
    for (const auto& c : cases) {
        const Response answer = put_path(c.project, c.folder, c.page);
        EXPECT_EQ(answer.status(), c.status) << c.folder << ": " << answer.http.body;
    }
    const std::string missing = (folder_ / "missing").string();
    EXPECT_NE(put_path("P", missing).http.body.find("path does not exist or is not a directory: " + missing), std::string::npos);
    EXPECT_NE(put_path("P", ".").http.body.find("local_path must be an absolute path: ."), std::string::npos);
    EXPECT_NE(put_path("P", "/tmp" + std::string(1, '\0')).http.body.find("local_path contains a disallowed character U+0000"),
              std::string::npos);
    EXPECT_EQ(rows("SELECT path FROM repo_connection WHERE project_id = 'P' ORDER BY created_at"),
              (std::vector<std::string>{"/w/first", "/w/second"}));
    EXPECT_EQ(rows("SELECT local_path FROM sync_state"), std::vector<std::string>{"/w/first"});
    EXPECT_TRUE(rows("SELECT id FROM repo_connection WHERE project_id = 'nope'").empty());
}

}  // namespace
}  // namespace kestrune::api
