// Drift checks of a large repository against the real `kestrune --headless`: the developer sets
// the baseline from the page's route, an agent's edit plants a forbidden call in a file that sorts
// after every other, and the agent's check (the MCP route) finds it and says that its search was
// partial, in numbers; the stored report, as the page lists it, says the same.
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "support/git_repo.hpp"
#include "support/program_seed.hpp"
#include "support/running_program.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kDriftToken = "tok-D-0123456789";
// The folder of the fault this guards: far more text files than a check's search reads.
constexpr int kFiles = 50000;
constexpr int kFilesPerFolder = 200;
// The baseline reads every one of them before it answers: 1 to 3 s beside a full parallel test run,
// and once past the 15 s a request waits by default.
constexpr int kScanAnswerSeconds = 120;

class DriftE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(app_.wait_booted()) << app_.stderr_text();
        capability_ = fetch_ui_capability(app_);
        ASSERT_FALSE(capability_.empty());
        db_ = open_program_main_db(home_);
        ASSERT_TRUE(db_);
    }

    // A repository of kFiles Python modules, a README and a pyproject, and the file the agent
    // will edit, committed once.
    void make_repository() {
        for (int i = 0; i < kFiles; ++i) {
            const fs::path file = repo_.dir() / fmt::format("pkg{}/mod{}.py", i / kFilesPerFolder, i);
            if (i % kFilesPerFolder == 0) fs::create_directories(file.parent_path());
            std::ofstream(file) << "def f" << i << "(x):\n    return x\n";
        }
        std::ofstream(repo_.dir() / "README.md") << "# deep\n";
        std::ofstream(repo_.dir() / "pyproject.toml") << "[project]\nname = \"deep\"\n";
        fs::create_directories(planted_.parent_path());
        std::ofstream(planted_) << "y = 1\n";
        repo_.git("add -A");
        repo_.git("commit -q -m start");
    }

    ClientResponse call(const std::string& method, const std::string& path, const json& body = nullptr) const {
        std::map<std::string, std::string> headers{{"Content-Type", "application/json"}};
        if (path.starts_with("/api/v1/mcp")) {
            headers.emplace("X-Kestrune-Project-Token", kDriftToken);
        } else {
            headers.emplace("X-Kestrune-Local-Token", app_.api_token());
            headers.emplace("X-Kestrune-UI-Capability", capability_);
        }
        auto answer = app_.request(method, path, headers, body.is_null() ? "" : body.dump(), kScanAnswerSeconds);
        EXPECT_TRUE(answer.has_value()) << method << " " << path << "\n" << app_.stderr_text();
        return answer.value_or(ClientResponse{});
    }

    // The search's limit is a count of files, not a time, and the fifty thousand files are made and
    // removed again: in memory where the machine has room (on the disk, most of the test's CPU time
    // was the file system's own).
    ProgramHome home_{kestrune::testing::HomeDatabase::Migrated, kestrune::testing::HomeFolder::InMemory};
    RunningProgram app_{home_};
    std::string capability_;
    std::unique_ptr<db::Connection> db_;
    GitRepo repo_{home_.root() / "deep-repo"};
    fs::path planted_ = repo_.dir() / "zz/a/b/c/d/deep.py";
};

TEST_F(DriftE2eTest, AnAgentsCheckFindsTheChangedLineAndSaysTheSearchWasPartial) {
    make_repository();
    auto seeded = db_->execute_batch(
        "INSERT INTO project (id, name, goal_statement, mcp_token, constraints) VALUES ('D', 'Deep', 'goal', '" +
        std::string(kDriftToken) + R"(', '[{"constraint":"No eval","pattern":"eval\\(","severity":"high"}]');)" +
        "INSERT INTO repo_connection (project_id, path) VALUES ('D', '" + repo_.dir().string() + "');");
    ASSERT_TRUE(seeded) << seeded.error();

    const auto baseline = call("POST", "/api/v1/internal/drift/baseline", {{"project_id", "D"}});
    ASSERT_EQ(baseline.status, 200) << baseline.body;
    EXPECT_EQ(json::parse(baseline.body)["files"], kFiles + 3);

    std::ofstream(planted_, std::ios::app) << "eval(y)\n";
    const auto checked = call("POST", "/api/v1/mcp/drift/check", {{"project_id", "D"}});
    ASSERT_EQ(checked.status, 200) << checked.body;
    const json report = json::parse(checked.body);
    ASSERT_EQ(report["entries"].size(), 1u) << report.dump();
    EXPECT_EQ(report["entries"][0]["summary"], "No eval: matched in zz/a/b/c/d/deep.py:2");
    EXPECT_EQ(report["entries"][0]["evidence"],
              json::parse(R"([{"type":"file_line","path":"zz/a/b/c/d/deep.py","line":2}])"));
    const json partial = {
        {"source", "search_limit"},
        {"message", fmt::format("constraint search stopped at its limit of 1000 text files: patterns were searched in 1000 "
                                "of {} files, the files changed since the baseline first, then the rest in path order; "
                                "the other {} were not searched",
                                kFiles + 3, kFiles + 3 - 1000)},
        {"spec_ref", nullptr}};
    EXPECT_EQ(report["diagnostics"], json::array({partial})) << report["diagnostics"].dump();

    const auto listed = call("GET", "/api/v1/internal/drift/reports?project_id=D");
    ASSERT_EQ(listed.status, 200) << listed.body;
    const json stored = json::parse(listed.body);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["id"], report["id"]);
    EXPECT_EQ(stored[0]["entries"], report["entries"]);
    EXPECT_EQ(stored[0]["diagnostics"], report["diagnostics"]);
}

}  // namespace
}  // namespace kestrune::e2e
