// The change_event "already recorded" tests: their answers, and that each is one index seek, so
// that storing a commit of n files costs n seeks instead of n scans of the commit's rows.
#include "db/queries/change_events.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::db::queries {
namespace {

using kestrune::testing::migrated_main_db;
using kestrune::testing::query_rows;
using kestrune::testing::TempFolder;

const std::string kCommitA(40, 'a');
const std::string kCommitB(40, 'b');

class CommitRecordedTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto seeded = conn_.execute_batch(
            "INSERT INTO project (id, name, goal_statement) VALUES ('p1', 'One', ''), ('p2', 'Two', '');");
        ASSERT_TRUE(seeded) << seeded.error().to_string();
    }

    void store(const std::string& project, const std::optional<std::string>& commit, const std::string& path) {
        NewChangeEvent row;
        row.project_id = project;
        row.source = commit ? "git_commit" : "file_watch";
        row.change_type = "file_modify";
        row.file_path = path;
        row.git_commit_hash = commit;
        row.provenance_class = commit ? "unverified" : "human_unknown";
        auto id = insert_change_event(conn_, row);
        ASSERT_TRUE(id) << id.error().to_string();
    }

    TempFolder folder_{"change-events"};
    Connection conn_ = migrated_main_db(folder_ / "kestrune.db");
};

TEST_F(CommitRecordedTest, AFileCountsOnlyForItsProjectCommitAndPath) {
    store("p1", kCommitA, "src/a.c");
    store("p1", std::nullopt, "src/b.c");
    store("p2", kCommitB, "src/b.c");
    struct Case {
        const char* project;
        const std::string& commit;
        const char* path;
        bool file_recorded;
        bool commit_recorded;
    };
    const Case cases[] = {
        {"p1", kCommitA, "src/a.c", true, true},
        {"p1", kCommitA, "src/b.c", false, true},    // b.c was stored as an edit, not with the commit
        {"p1", kCommitB, "src/b.c", false, false},   // commit B belongs to the other project
        {"p2", kCommitB, "src/b.c", true, true},
        {"p2", kCommitA, "src/a.c", false, false},
        {"p1", kCommitA, "src/A.c", false, true},    // paths are compared byte for byte
    };
    for (const auto& c : cases) {
        const std::string where = std::string(c.project) + " " + c.commit.substr(0, 1) + " " + c.path;
        auto file = commit_file_recorded(conn_, c.project, c.commit, c.path);
        ASSERT_TRUE(file) << where;
        EXPECT_EQ(*file, c.file_recorded) << where;
        auto commit = commit_recorded(conn_, c.project, c.commit);
        ASSERT_TRUE(commit) << where;
        EXPECT_EQ(*commit, c.commit_recorded) << where;
    }
}

TEST_F(CommitRecordedTest, EachTestIsOneIndexSeek) {
    // A large commit already stored, and edits of the same paths: neither the commit's rows nor the
    // path's rows may be walked.
    ASSERT_TRUE(conn_.execute_batch("BEGIN;"));
    for (int i = 0; i < 2000; ++i) store("p1", kCommitA, "gen/f" + std::to_string(i) + ".c");
    for (int i = 0; i < 200; ++i) store("p1", std::nullopt, "gen/f7.c");
    ASSERT_TRUE(conn_.execute_batch("COMMIT;"));
    struct Case {
        std::string_view sql;
        const char* seek;
    };
    const Case cases[] = {
        {kCommitFileRecordedSql, "(project_id=? AND git_commit_hash=? AND file_path=?)"},
        {kCommitRecordedSql, "(project_id=? AND git_commit_hash=?)"},
    };
    for (const auto& c : cases) {
        const auto plan = query_rows(conn_, "EXPLAIN QUERY PLAN " + std::string(c.sql));
        ASSERT_EQ(plan.size(), 1u) << c.sql;
        EXPECT_NE(plan[0].find("SEARCH change_event USING COVERING INDEX"), std::string::npos) << plan[0];
        EXPECT_NE(plan[0].find(c.seek), std::string::npos) << plan[0];
    }
}

}  // namespace
}  // namespace kestrune::db::queries
