// The program's post-commit effects write the markdown export: a committed project write lands in
// the project's own folder under the data folder, and in `<root>/.kestrune/` once it has a folder.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"
#include "sync/effect_seams.hpp"
#include "sync/local_write.hpp"

namespace kestrune::app {
namespace {

namespace fs = std::filesystem;

std::string first_line(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

class MarkdownExportWiringTest : public ::testing::Test {
protected:
    MarkdownExportWiringTest() : folder_("mdexp-wiring") {
        state_.db = testing::shared_migrated_main_db();
        state_.app_data_dir = folder_ / "app";
        attach_services(state_);
        auto held = db::db_lock_guard(*state_.db, "test::seed");
        EXPECT_TRUE(held.guard->execute_batch(
            "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Demo', 'g');"
            "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'First', 1);"));
    }
    ~MarkdownExportWiringTest() override { sync::install_post_commit_seams({}); }

    void rename(const std::string& name) {
        auto held = db::db_lock_guard(*state_.db, "test::rename");
        auto base = state_.write_road->read_row(*held.guard, "project", "P");
        ASSERT_TRUE(base && *base);
        auto written = state_.write_road->update(*held.guard, "P", "project", "P", nlohmann::json{{"name", name}},
                                                 **base, sync::WriteActor{"user", "test"});
        ASSERT_TRUE(written) << written.error();
    }

    testing::TempFolder folder_;
    AppState state_;
};

TEST_F(MarkdownExportWiringTest, ACommittedProjectWriteExportsIntoTheProjectsOwnFolder) {
    rename("Demo two");
    const fs::path fallback = state_.app_data_dir / ".kestrune" / "exports-md" / "P";
    EXPECT_EQ(first_line(fallback / "project.md"), "# Demo two");
    EXPECT_TRUE(fs::exists(fallback / "phases" / "01-first.md"));

    const fs::path root = folder_ / "repo";
    fs::create_directories(root);
    {
        auto held = db::db_lock_guard(*state_.db, "test::link");
        ASSERT_TRUE(held.guard->execute("INSERT INTO repo_connection (project_id, path) VALUES ('P', ?1)", root.string()));
    }
    rename("Demo three");
    EXPECT_EQ(first_line(root / ".kestrune" / "project.md"), "# Demo three");
    // The copy under the data folder would only go stale: it goes once the project's folder holds the plan.
    EXPECT_FALSE(fs::exists(fallback));
}

}  // namespace
}  // namespace kestrune::app
