// The manual git sync through the real router against a real repository: a batch of the commits
// after a given one, nothing new when repeated, the rows listed with their batch, a repository's
// first commit, and a caller's mistake or a folder that is no repository refused with nothing stored.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "support/git_repo.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::api::handlers {
namespace {

using testing::kTestToken;

// Each test gets its own copy of this fixture: a git repository with three commits, a plain folder
// beside it, and a main database that links project P to the repository and project N to the plain
// folder. Tests send syncs through post() and check the stored result either through the list
// route or with rows(), which reads the same database the router works on.
class ChangeSyncRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        repo_.write("a.txt", "one\n");
        // The id of this commit is kept because the tests pass it as since_commit; the two commits
        // below are then the ones to be recorded.
        first_ = repo_.commit_all("first");
        repo_.write("a.txt", "two\n");
        repo_.write("b.txt", "new\n");
        repo_.commit_all("second");
        // b.txt is added in one commit and deleted in the next, so a plain comparison of the first
        // and last commit would show only a.txt. The three changes expected below come out only
        // when the commits are read one by one.
        repo_.remove("b.txt");
        repo_.commit_all("third");
        // The folder lies beside the repository, not inside it, because git also looks for a
        // repository in parent folders.
        plain_ = folder_.path() / "plain";
        std::filesystem::create_directories(plain_);
        // Both paths go into the seed text, so plain_ has to be set before this call.
        state_ = testing::test_state_with_main_db(
            "INSERT INTO project (id, name, goal_statement, constraints) VALUES ('P', 'P', 'g', '[]'), "
            "('N', 'N', 'g', '[]');"
            "INSERT INTO repo_connection (id, project_id, path) VALUES ('r1', 'P', '" + repo_.dir().string() + "'), "
            "('r2', 'N', '" + plain_.string() + "');");
        router_ = build_router(state_);
    }

    Response post(const nlohmann::json& body) {
        return testing::run(router_,
                            testing::make_request("POST", "/api/v1/internal/changes/sync",
                                                  {{"X-Kestrune-Local-Token", kTestToken},
                                                   {"Content-Type", "application/json"}}),
                            body.dump());
    }
    // Counts the changes of all projects together. The lock is held until the function returns,
    // and std::get throws if the count is not an integer.
    std::int64_t rows() {
        auto held = db::db_lock_guard(*state_->db, "test::rows");
        return std::get<std::int64_t>(**held.guard->query_value("SELECT count(*) FROM change_event"));
    }

    // folder_ must stay declared before repo_: members are built in this order, and repo_ takes
    // its path from folder_. They are destroyed in reverse, so the repository object goes first.
    kestrune::testing::TempFolder folder_{"change-sync"};
    kestrune::testing::GitRepo repo_{folder_.path() / "repo"};
    std::string first_;
    std::filesystem::path plain_;
    std::shared_ptr<app::AppState> state_;
    Router router_;
};

TEST_F(ChangeSyncRoutesTest, RecordsTheCommitsAfterTheGivenOneOnceAsOneBatch) {
    Response synced = post({{"project_id", "P"}, {"since_commit", first_}});
    ASSERT_EQ(synced.status(), 201) << synced.http.body;
    // The ordered form keeps the members as they were sent, so the summary can be compared as
    // text; plain json would sort them by name.
    const auto answer = nlohmann::ordered_json::parse(synced.http.body);
    const std::string batch = answer["batch_id"];
    EXPECT_EQ(batch.size(), 32u);
    // second: a.txt modified, b.txt added; third: b.txt deleted.
    EXPECT_EQ(answer["changes_detected"], 3);
    // New rows all wait for review: pending_review equals the total of 3, while the four class
    // counts stay at 0.
    EXPECT_EQ(answer["summary"].dump(),
              R"({"total":3,"expected":0,"growth":0,"drift":0,"unknown":0,"pending_review":3})");

    Response listed = testing::run(router_, testing::make_request("GET", "/api/v1/internal/changes?project_id=P",
                                                                  {{"X-Kestrune-Local-Token", kTestToken}}));
    ASSERT_EQ(listed.status(), 200) << listed.http.body;
    const auto changes = nlohmann::json::parse(listed.http.body);
    ASSERT_EQ(changes.size(), 3u);
    for (const auto& change : changes) EXPECT_EQ(change["sync_batch_id"], batch);

    // Repeating the sync still answers 201 and gives a new batch id, but that batch is empty and
    // the table keeps its 3 rows.
    Response again = post({{"project_id", "P"}, {"since_commit", first_}});
    ASSERT_EQ(again.status(), 201) << again.http.body;
    EXPECT_EQ(nlohmann::json::parse(again.http.body)["changes_detected"], 0);
    EXPECT_NE(nlohmann::json::parse(again.http.body)["batch_id"], batch);
    EXPECT_EQ(rows(), 3);
}

// Without since_commit the sync takes the commit at HEAD. This one has no parent to compare with,
// so both of its files count as changes.
TEST_F(ChangeSyncRoutesTest, HeadsFirstCommitIsRecordedAlone) {
    kestrune::testing::GitRepo fresh{folder_.path() / "fresh"};
    fresh.write("only.txt", "x\n");
    fresh.write("src/two.py", "y\n");
    fresh.commit_all("first");
    {
        // The inner block gives the connection back before the post, whose handler works on the
        // same state.
        auto held = db::db_lock_guard(*state_->db, "test::fresh");
        ASSERT_TRUE(held.guard->execute_batch(
            "INSERT INTO project (id, name, goal_statement, constraints) VALUES ('F', 'F', 'g', '[]');"
            "INSERT INTO repo_connection (id, project_id, path) VALUES ('r3', 'F', '" + fresh.dir().string() + "');"));
    }
    Response synced = post({{"project_id", "F"}});
    ASSERT_EQ(synced.status(), 201) << synced.http.body;
    EXPECT_EQ(nlohmann::json::parse(synced.http.body)["changes_detected"], 2);
    EXPECT_EQ(rows(), 2);
}

TEST_F(ChangeSyncRoutesTest, CallersMistakesAndAFolderWithoutARepositoryAre4xxAndStoreNothing) {
    struct Case {
        const char* what;
        nlohmann::json body;
        int status;
        const char* message;
    };
    // The refused ids fail in different ways: "zz" is no hash, "HEAD" is a name git itself would
    // resolve, and forty times "a" has the form of a full hash but matches no commit. Each message
    // is only a part of the answer's text.
    const Case cases[] = {
        {"no repository", {{"project_id", "N"}}, 409, "is no git repository; run `git init` in it, or link the project"},
        {"not a commit id", {{"project_id", "P"}, {"since_commit", "zz"}}, 400, "git sync failed: invalid commit hash"},
        {"a revision name", {{"project_id", "P"}, {"since_commit", "HEAD"}}, 400, "git sync failed: invalid commit hash"},
        {"no commit of the repository", {{"project_id", "P"}, {"since_commit", std::string(40, 'a')}}, 400,
         "git sync failed: invalid commit hash: no commit of the repository has it"},
        {"no folder", {{"project_id", "nobody"}}, 404, "nobody"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Response response = post(c.body);
        EXPECT_EQ(response.status(), c.status);
        EXPECT_NE(response.http.body.find(c.message), std::string::npos) << response.http.body;
    }
    // The table starts empty, so one count at the end covers every case above.
    EXPECT_EQ(rows(), 0);
}

}  // namespace
}  // namespace kestrune::api::handlers
