// Project settings and related projects in the real program: new agent-artifact paths purge the
// pending changes under them and the running watcher stops recording there; related-project links
// are page-only writes refused in words the page can show.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "support/git_repo.hpp"
#include "support/capability_refusal.hpp"
#include "support/program_seed.hpp"
#include "support/running_program.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ClientResponse;
using testing::GitRepo;
using testing::poll_until;
using testing::ProgramHome;
using testing::RunningProgram;

// Drives one running program over its internal HTTP routes and checks the results through a second
// connection to the same database file. SetUp commits a file, waits for boot, fetches the page
// capability and seeds the projects by SQL; the tests then send requests with api() and count
// change_event rows with count(). The watcher records in the background, so expected rows are
// polled for, and a row it must not write is checked only once a later write has shown up.
class ProjectSettingsE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        repo_.write("src/app.c", "int main(void) { return 0; }\n");
        repo_.commit_all("first");
        ASSERT_TRUE(app_.wait_booted()) << app_.stderr_text();
        capability_ = testing::fetch_ui_capability(app_);
        ASSERT_FALSE(capability_.empty());
        auto conn = db::Connection::open(home_.data_dir() / "kestrune.db");
        ASSERT_TRUE(conn) << conn.error().to_string();
        db_ = std::make_unique<db::Connection>(std::move(*conn));
        std::string seed = "INSERT INTO project (id, name, goal_statement) VALUES ('p1', 'One', ''), "
                           "('bare', 'Bare Project', '')";
        // Each pass appends one tuple to the open VALUES list: i = 2 adds ", ('p2', 'P2', '')".
        // The semicolon that ends the statement is added after the loop.
        for (int i = 2; i <= 7; ++i) seed += ", ('p" + std::to_string(i) + "', 'P" + std::to_string(i) + "', '')";
        seed += "; INSERT INTO repo_connection (project_id, path) VALUES ('p1', '" + repo_.dir().string() + "')";
        // p1 to p7 each get a repository row, but 'bare' gets none: its refusal in
        // RelatedProjectRefusals rests on that.
        for (int i = 2; i <= 7; ++i) seed += ", ('p" + std::to_string(i) + "', '/w/p" + std::to_string(i) + "')";
        auto seeded = db_->execute_batch(seed + ";");
        ASSERT_TRUE(seeded) << seeded.error().to_string();
    }

    // With capability false the header helper gets an empty capability. A request without an
    // answer fails the test and yields a default response, so callers can read its status without
    // checking for null.
    ClientResponse api(const std::string& method, const std::string& path, const std::string& body = "",
                       bool capability = true) {
        const auto headers =
            testing::page_request_headers(app_, {.capability = capability ? capability_ : "", .json_body = !body.empty()});
        auto answer = app_.request(method, "/api/v1/internal" + path, headers, body);
        EXPECT_TRUE(answer);
        return answer.value_or(ClientResponse{});
    }
    // A failed query or a missing value counts as 0, so a poll for a positive count simply keeps
    // waiting.
    std::size_t count(const std::string& where) {
        auto value = db_->query_value("SELECT COUNT(*) FROM change_event WHERE " + where);
        if (!value || !*value) return 0;
        return static_cast<std::size_t>(std::get<std::int64_t>(**value));
    }

    // The order matters: repo_ and app_ are built from home_, and destruction runs in reverse,
    // closing the connection before the program and its home go.
    ProgramHome home_{kestrune::testing::HomeDatabase::Migrated};
    GitRepo repo_{home_.root() / "repo"};
    RunningProgram app_{home_};
    std::string capability_;
    std::unique_ptr<db::Connection> db_;
};

TEST_F(ProjectSettingsE2eTest, NewArtifactPathsPurgePendingRowsAndTheWatcherSkipsThem) {
    const ClientResponse activated = api("POST", "/active-project/p1");
    ASSERT_EQ(activated.status, 200) << activated.body;
    // The watcher records: a first file of its own says its watches are in place.
    repo_.write("src/first.c", "int first;");
    ASSERT_TRUE(poll_until([&] { return count("file_path = 'src/first.c'") == 1; }));
    repo_.write("gen/a.ts", "a");
    repo_.write("gen/b.ts", "b");
    // Both rows must be pending before the settings change, or the purge could not report exactly
    // 2.
    ASSERT_TRUE(poll_until([&] { return count("file_path LIKE 'gen/%' AND user_action = 'pending'") == 2; }))
        << count("file_path LIKE 'gen/%'");

    // 10.5 lies just above the upper bound of 10.0.
    const ClientResponse range = api("PUT", "/projects/p1/settings", R"({"zerk_cost_ratio":10.5})");
    EXPECT_EQ(range.status, 400);
    EXPECT_EQ(json::parse(range.body)["error"]["message"], "zerk_cost_ratio must be between 1.0 and 10.0");

    const ClientResponse changed = api("PUT", "/projects/p1/settings", R"({"agent_artifact_paths":{"extra":["gen/"]}})");
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(json::parse(changed.body)["purged"], 2);
    EXPECT_EQ(count("file_path LIKE 'gen/%'"), 0u);

    // From now on the watcher records src/ but not gen/. The consumer takes changes in the order
    // they were made, so the later src/ row proves the gen/ write was seen and skipped, not still
    // on its way.
    repo_.write("gen/c.ts", "c");
    repo_.write("src/later.c", "int later;");
    ASSERT_TRUE(poll_until([&] { return count("file_path = 'src/later.c'") == 1; }));
    EXPECT_EQ(count("file_path LIKE 'gen/%'"), 0u);
}

TEST_F(ProjectSettingsE2eTest, RelatedProjectRefusals) {
    const std::string path = "/projects/p1/related-projects";
    const auto link = [&](const std::string& id, bool capability = true) {
        return api("POST", path, json{{"related_project_id", id}}.dump(), capability);
    };
    // Tried before p2 is linked: had the refused call stored the link, the first pass of the loop
    // below would get 409 instead of 201.
    const ClientResponse no_page = link("p2", false);
    EXPECT_EQ(no_page.status, 403);
    EXPECT_EQ(no_page.body, testing::capability_refusal_body());

    for (int i = 2; i <= 6; ++i) ASSERT_EQ(link("p" + std::to_string(i)).status, 201) << i;
    // Five links (p2 to p6) exist now, yet a repeated p2 gets 409 and not the limit's 400: the
    // duplicate is answered ahead of the limit.
    EXPECT_EQ(link("p2").status, 409);
    const ClientResponse sixth = link("p7");
    EXPECT_EQ(sixth.status, 400);
    EXPECT_EQ(json::parse(sixth.body)["error"]["code"], "RELATED_PROJECT_LIMIT");

    // Dropping p6 leaves four links, so the refusal of 'bare' comes from its missing repository
    // and not from the limit.
    ASSERT_EQ(api("DELETE", path + "/p6").status, 204);
    const ClientResponse bare = link("bare");
    EXPECT_EQ(bare.status, 400);
    EXPECT_EQ(json::parse(bare.body)["error"],
              (json{{"code", "RELATED_PROJECT_NO_REPO"}, {"message", "Connect a repository to Bare Project first"}}));
    const ClientResponse listed = api("GET", path, "", false);
    ASSERT_EQ(listed.status, 200);
    // p2 to p5 remain; the refused p7 and 'bare' left nothing behind.
    EXPECT_EQ(json::parse(listed.body).size(), 4u);
}

}  // namespace
}  // namespace kestrune
