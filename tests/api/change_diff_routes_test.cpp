// GET /changes/:id/diff through the real router, on a real git repository: each side of a
// change's diff is found where it still is (the commit, the object database, the working file
// while it holds the change's content, HEAD), and where neither is, the answer says so instead of
// showing a diff that is not the change's.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "services/vcs/blob_ids.hpp"
#include "support/git_repo.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::api::handlers {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using services::vcs::git_blob_id;

class ChangeDiffRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        repo_.write("kept.txt", "alpha\nbeta\n");
        repo_.write("gone.txt", "doomed\n");
        first_ = repo_.commit_all("first");
        repo_.write("kept.txt", "alpha\nBETA\n");
        second_ = repo_.commit_all("second");
        state_ = testing::test_state_with_main_db(
            "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Project', 'g'), ('Bare', 'No folder', 'g');"
            "INSERT INTO repo_connection (project_id, path) VALUES ('P', '" + repo_.dir().string() + "');");
        router_ = build_router(state_);
    }

    // A change stored as the watcher stores one; `blob` is the id of the content it left.
    void change(const std::string& id, const std::string& type, const std::string& path, const std::string& blob,
                const std::string& at, const std::string& project = "P", const std::string& commit = {}) {
        auto held = db::lock_db(*state_->db, "test");
        ASSERT_TRUE(held);
        ASSERT_TRUE((**held).execute(
            "INSERT INTO change_event (id, project_id, timestamp, source, change_type, file_path, blob_oid, "
            "git_commit_hash) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULLIF(?8, ''))",
            id, project, at, commit.empty() ? "file_watch" : "git_commit", type, path, blob, commit));
    }

    json diff(const std::string& id, int status = 200) {
        const Response answer = testing::run(
            router_, testing::make_request("GET", "/api/v1/internal/changes/" + id + "/diff",
                                           {{"X-Kestrune-Local-Token", testing::kTestToken}}));
        EXPECT_EQ(answer.http.status, status) << answer.http.body;
        return json::parse(answer.http.body);
    }

    kestrune::testing::TempFolder folder_{"change-diff"};
    kestrune::testing::GitRepo repo_{folder_.path() / "repo"};
    std::string first_, second_;
    std::shared_ptr<app::AppState> state_;
    Router router_;
};

TEST_F(ChangeDiffRoutesTest, EachSideIsTakenWhereItStillIs) {
    // An agent's new file, still as the change left it.
    repo_.write("new.txt", "one\ntwo\n");
    change("added", "file_add", "new.txt", git_blob_id("one\ntwo\n"), "2026-01-01T00:00:01.000Z");
    // An edit after a recorded change whose content git holds (the committed "alpha\nBETA\n").
    repo_.write("kept.txt", "alpha\nBETA\ngamma\n");
    change("before", "file_modify", "kept.txt", git_blob_id("alpha\nBETA\n"), "2026-01-01T00:00:02.000Z");
    change("edited", "file_modify", "kept.txt", git_blob_id("alpha\nBETA\ngamma\n"), "2026-01-01T00:00:03.000Z");
    // A deletion of a tracked file: what it held is HEAD's.
    repo_.remove("gone.txt");
    change("deleted", "file_delete", "gone.txt", "", "2026-01-01T00:00:04.000Z");
    // A commit's own change of a path.
    change("committed", "file_modify", "kept.txt", "", "2026-01-01T00:00:05.000Z", "P", second_);

    struct Case {
        const char* id;
        const char* base;
        std::vector<std::string> lines;
    } cases[] = {
        {"added", "nothing", {"--- /dev/null", "+++ b/new.txt", "+one", "+two"}},
        {"edited", "previous_change", {"--- a/kept.txt", " alpha", " BETA", "+gamma"}},
        // Its content was committed since: the commit that brought it holds the old side in its parent.
        {"before", "commit_parent", {"--- a/kept.txt", "-beta", "+BETA"}},
        {"deleted", "head", {"--- a/gone.txt", "+++ /dev/null", "-doomed"}},
        {"committed", "commit_parent", {"diff --git a/kept.txt b/kept.txt", "-beta", "+BETA"}},
    };
    for (const auto& c : cases) {
        const json answer = diff(c.id);
        EXPECT_EQ(answer["known"], true) << c.id << ": " << answer.dump();
        EXPECT_EQ(answer["base"], c.base) << c.id;
        EXPECT_TRUE(answer["reason"].is_null()) << c.id;
        const std::string patch = answer["patch"];
        for (const auto& line : c.lines) EXPECT_NE(patch.find(line + "\n"), std::string::npos) << c.id << ": " << patch;
    }
}

// A commit that only renamed a file: its change shows the rename, not the file's every line added.
TEST_F(ChangeDiffRoutesTest, ACommittedPureRenameIsShownAsARename) {
    repo_.git("mv kept.txt moved.txt");
    const std::string renamed = repo_.commit_all("rename");
    {
        auto held = db::lock_db(*state_->db, "test");
        ASSERT_TRUE(held);
        ASSERT_TRUE((**held).execute(
            "INSERT INTO change_event (id, project_id, timestamp, source, change_type, file_path, old_file_path, "
            "git_commit_hash) VALUES ('renamed', 'P', '2026-01-01T00:00:06.000Z', 'git_commit', 'file_rename', "
            "'moved.txt', 'kept.txt', ?1)",
            renamed));
    }
    const json answer = diff("renamed");
    EXPECT_EQ(answer["known"], true) << answer.dump();
    const std::string patch = answer["patch"];
    for (const char* line : {"rename from kept.txt\n", "rename to moved.txt\n"}) {
        EXPECT_NE(patch.find(line), std::string::npos) << patch;
    }
    EXPECT_EQ(patch.find("+alpha"), std::string::npos) << patch;
}

TEST_F(ChangeDiffRoutesTest, AContentNoLongerKeptIsSaidInWordsNotGuessed) {
    // The file was edited again: its content then is gone.
    repo_.write("draft.txt", "later\n");
    change("stale", "file_add", "draft.txt", git_blob_id("first draft\n"), "2026-01-01T00:00:01.000Z");
    // An edit whose previous content nobody kept, of a file every commit holds as the edit left it.
    change("unkept-before", "file_modify", "gone.txt", git_blob_id("scratch\n"), "2026-01-01T00:00:02.000Z");
    change("unkept", "file_modify", "gone.txt", git_blob_id("doomed\n"), "2026-01-01T00:00:03.000Z");
    change("lost-commit", "file_modify", "kept.txt", "", "2026-01-01T00:00:04.000Z", "P", std::string(40, 'e'));
    change("no-folder", "file_add", "a.txt", git_blob_id("a\n"), "2026-01-01T00:00:05.000Z", "Bare");
    // A link in the project's folder to a file outside it holding the change's very content: the
    // diff never reads through it.
    const fs::path outside = folder_.path() / "outside.txt";
    std::ofstream(outside) << "secret\n";
    fs::create_symlink(outside, repo_.dir() / "link.txt");
    change("through-link", "file_add", "link.txt", git_blob_id("secret\n"), "2026-01-01T00:00:06.000Z");

    const std::pair<const char*, const char*> cases[] = {
        {"stale", "The file has changed since; the content this change left is not kept."},
        {"unkept", "What the file held before this change is not kept: git has no copy of it."},
        {"lost-commit", "Commit eeeeeeee is no longer in the repository."},
        {"no-folder", "No folder is linked to this project, so its files cannot be read."},
        {"through-link", "The file has changed since; the content this change left is not kept."},
    };
    for (const auto& [id, reason] : cases) {
        const json answer = diff(id);
        EXPECT_EQ(answer["known"], false) << id;
        EXPECT_EQ(answer["reason"], reason) << id;
        EXPECT_EQ(answer["patch"], "") << id;
        EXPECT_TRUE(answer["base"].is_null()) << id;
    }
    EXPECT_EQ(diff("nope", 404)["error"]["message"], "change_event not found: nope");
}

}  // namespace
}  // namespace kestrune::api::handlers
