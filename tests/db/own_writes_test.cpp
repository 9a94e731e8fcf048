// The program's own writes as the record keeps them: a write is the file's until a change of that
// file is recorded after it, and only the newest writes are kept.
#include "db/queries/own_writes.hpp"

#include <gtest/gtest.h>

#include <string>

#include "db/queries/change_events.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::db::queries {
namespace {

using kestrune::testing::migrated_main_db;
using kestrune::testing::query_rows;
using kestrune::testing::TempFolder;

class OwnWritesTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto seeded = conn_.execute_batch("INSERT INTO project (id, name, goal_statement) VALUES ('p1', 'One', '');");
        ASSERT_TRUE(seeded) << seeded.error().to_string();
    }
    void keep(const std::string& path, std::optional<std::string> digest, const std::string& at) {
        auto kept = keep_own_write(conn_, {path, std::move(digest), at});
        ASSERT_TRUE(kept) << kept.error().to_string();
    }
    void record_change(const std::string& path) {
        NewChangeEvent row;
        row.project_id = "p1";
        row.source = "file_watch";
        row.change_type = "file_modify";
        row.file_path = path;
        row.provenance_class = "human_unknown";
        auto id = insert_change_event(conn_, row);
        ASSERT_TRUE(id) << id.error().to_string();
    }
    std::optional<OwnWrite> last_of(const std::string& path, const std::string& file_path) {
        auto found = own_write_last_of(conn_, path, "p1", file_path);
        EXPECT_TRUE(found) << found.error().to_string();
        return found ? *found : std::nullopt;
    }

    TempFolder folder_{"own-writes"};
    Connection conn_ = migrated_main_db(folder_ / "kestrune.db");
};

TEST_F(OwnWritesTest, AWriteIsTheFilesUntilAChangeOfItIsRecordedAfterIt) {
    record_change(".gitignore");  // stored now, long after the write below
    keep("/r/.gitignore", "d1", "2020-01-01T00:00:00.000Z");
    keep("/r/.cursor/hooks.json", std::nullopt, "2999-01-01T00:00:00.000Z");
    EXPECT_FALSE(last_of("/r/.gitignore", ".gitignore"));
    // A later write of the same file takes the earlier one's place.
    keep("/r/.gitignore", "d2", "2999-01-01T00:00:00.000Z");
    const auto rewritten = last_of("/r/.gitignore", ".gitignore");
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(rewritten->digest, "d2");
    // A deletion keeps no digest; a change of another file says nothing of it.
    record_change("README.md");
    const auto deleted = last_of("/r/.cursor/hooks.json", ".cursor/hooks.json");
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->digest, std::nullopt);
    EXPECT_FALSE(last_of("/r/README.md", "README.md"));
}

TEST_F(OwnWritesTest, OnlyTheNewestWritesAreKept) {
    for (int i = 0; i < 5; ++i) keep("/r/f" + std::to_string(i), "d", "2026-01-01T00:00:0" + std::to_string(i) + ".000Z");
    ASSERT_TRUE(trim_own_writes(conn_, 2));
    EXPECT_EQ(query_rows(conn_, "SELECT path FROM own_write ORDER BY path"), (std::vector<std::string>{"/r/f3", "/r/f4"}));
}

}  // namespace
}  // namespace kestrune::db::queries
