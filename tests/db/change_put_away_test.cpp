// Which change a stash put away: the content a path held before git (or a shell command's stash)
// wrote over it, found from the rows the watcher stored.
#include "db/queries/change_contents.hpp"

#include <gtest/gtest.h>

#include <string>

#include "db/queries/change_events.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::db::queries {
namespace {

using kestrune::testing::migrated_main_db;
using kestrune::testing::TempFolder;

class ChangePutAwayTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto seeded = conn_.execute_batch("INSERT INTO project (id, name, goal_statement) VALUES ('p1', 'One', '');");
        ASSERT_TRUE(seeded) << seeded.error().to_string();
    }

    std::string store(const std::string& provenance, const std::string& blob, const std::optional<std::string>& ref = {}) {
        NewChangeEvent row;
        row.project_id = "p1";
        row.source = "file_watch";
        row.change_type = "file_modify";
        row.file_path = "f.txt";
        row.provenance_class = provenance;
        row.provenance_ref = ref;
        row.blob_oid = blob;
        auto id = insert_change_event(conn_, row);
        EXPECT_TRUE(id) << id.error().to_string();
        return id ? *id : std::string();
    }

    TempFolder folder_{"change-put-away"};
    Connection conn_ = migrated_main_db(folder_ / "kestrune.db");
};

// The developer's `git stash` heard of as two writes of the committed content (a slow machine
// splits its rewrite between two batches of the watcher): the change before both is what it put
// away, as with one.
TEST_F(ChangePutAwayTest, ARunOfGitsWritesOfOneContentPutsAwayTheChangeBeforeIt) {
    for (const int git_writes : {1, 2, 3}) {
        SCOPED_TRACE(git_writes);
        const std::string blob_agent(40, static_cast<char>('0' + git_writes)), blob_head(40, 'e');
        const std::string agents = store("agent", blob_agent, "ledger-row");
        for (int i = 0; i < git_writes; ++i) store("vcs", blob_head);
        const std::string popped = store("human_unknown", blob_agent);
        auto found = change_put_away_before(conn_, "p1", "f.txt", blob_agent, popped);
        ASSERT_TRUE(found) << found.error().to_string();
        ASSERT_TRUE(found->has_value());
        EXPECT_EQ((*found)->before.id, agents);
        EXPECT_FALSE((*found)->command_row.has_value());
    }
}

}  // namespace
}  // namespace kestrune::db::queries
