// The spec mirror nodes with the real program: a project written while the program was away gets
// its nodes and mappings from the back-fill at the next start, the start after that skips it, and
// a description emptied through the project route retires its node.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "support/program_seed.hpp"
#include "support/running_program.hpp"

namespace kestrune {
namespace spec_backfill_e2e_test {

using namespace std::chrono_literals;
using testing::ProgramHome;
using testing::RunningProgram;

class SpecBackfillE2eTest : public ::testing::Test {
protected:
    std::string text(const std::string& query) { return testing::main_db_text(home_, query); }
    // The back-fill summaries logged so far, their timing cut off.
    std::vector<std::string> summaries() {
        std::vector<std::string> out;
        for (const auto& record : home_.log_records()) {
            const std::string message = record.contains("fields") ? record["fields"].value("message", "") : "";
            const auto took = message.find(", took ");
            if (message.starts_with("spec backfill: ") && took != std::string::npos) out.push_back(message.substr(0, took));
        }
        return out;
    }
    std::vector<std::string> wait_summaries(std::size_t count) {
        for (int i = 0; i < 200 && summaries().size() < count; ++i) std::this_thread::sleep_for(50ms);
        return summaries();
    }

    ProgramHome home_;
};

TEST_F(SpecBackfillE2eTest, BackfillOnceThenSkippedAndAnEmptiedDescriptionRetiresItsNode) {
    {
        RunningProgram first(home_);
        ASSERT_TRUE(first.wait_booted()) << first.stderr_text();
        ASSERT_EQ(wait_summaries(1), std::vector<std::string>{"spec backfill: 0 projects, 0 skipped, 0 failed"});
        ASSERT_EQ(first.stop(), 0) << first.stderr_text();
    }
    {
        auto conn = db::Connection::open(home_.data_dir() / "kestrune.db");
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->execute_batch(
            R"sql(INSERT INTO project (id, name, description, goal_statement, tech_stack, constraints) VALUES
               ('P', 'P', 'Billing', '', '{"frontend":"react"}',
                '["No unwrap in production Rust code",{"constraint":"  Use strict TypeScript  "}]');)sql"));
    }
    RunningProgram second(home_);
    ASSERT_TRUE(second.wait_booted()) << second.stderr_text();
    ASSERT_EQ(wait_summaries(2).back(), "spec backfill: 1 projects, 0 skipped, 0 failed");
    EXPECT_EQ(text("SELECT type || active FROM context_node WHERE name = 'Tech Stack'"), "spec1");
    EXPECT_EQ(text("SELECT group_concat(glob_pattern, ' ') FROM (SELECT m.glob_pattern FROM file_mapping m "
                   "JOIN context_node n ON n.id = m.context_node_id WHERE n.name = 'Tech Stack' ORDER BY m.rowid)"),
              "**/Cargo.toml **/package.json **/*.config.ts **/build.rs **/tauri.conf.json");
    std::string hex8;
    for (int i = 0; i < 8; ++i) hex8 += "[0-9a-f]";
    EXPECT_EQ(text("SELECT group_concat(glob_pattern, ' ') FROM (SELECT m.glob_pattern FROM file_mapping m "
                   "JOIN context_node n ON n.id = m.context_node_id WHERE n.type = 'rule' "
                   "AND n.name GLOB 'Constraint [[]" + hex8 + "[]]: *' "
                   "ORDER BY n.rowid)"),
              "**/*.rs **/*.{ts,tsx}");

    auto updated = second.request("PUT", "/api/v1/internal/project/P",
                                  {{"X-Kestrune-Local-Token", second.api_token()}, {"Content-Type", "application/json"}},
                                  R"({"description":"   "})");
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->status, 200) << updated->body;
    EXPECT_EQ(text("SELECT active FROM context_node WHERE name = 'Project Description'"), "0");
    ASSERT_EQ(second.stop(), 0) << second.stderr_text();

    RunningProgram third(home_);
    ASSERT_TRUE(third.wait_booted()) << third.stderr_text();
    EXPECT_EQ(wait_summaries(3).back(), "spec backfill: 1 projects, 1 skipped, 0 failed");
    ASSERT_EQ(third.stop(), 0) << third.stderr_text();
}

}  // namespace spec_backfill_e2e_test
}  // namespace kestrune
