// GitHub Copilot connected through the running program: a project that is a folder inside a git
// repository is refused with 409 and the repository-root text, and nothing is written.
#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "support/program_seed.hpp"
#include "support/running_program.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;
using nlohmann::json;

// Gives the program a project one folder below a git root, posts the install with the page's
// headers, then looks at the answer and the disk. The steps depend on each other: the program has
// booted before the project is inserted into its database, and the capability is fetched from the
// running program before the request that carries it.
TEST(CopilotE2eTest, AProjectInsideARepositoryIsRefusedWithTheRepositoryRootText) {
    ProgramHome home;
    const fs::path repo = home.root() / "repo";
    const fs::path folder = repo / "app";
    fs::create_directories(folder);
    // Only the parent becomes a repository, so app has no .git of its own and the root lies one
    // level above it.
    ASSERT_EQ(std::system(("git init -q '" + repo.string() + "'").c_str()), 0);
    RunningProgram app(home);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    {
        auto conn = db::Connection::open(home.home() / ".local" / "share" / "dev.kestrune.desktop" / ".kestrune" / "kestrune.db");
        ASSERT_TRUE(conn.has_value());
        // The stored path is the subfolder; with repo here the case under test would be gone.
        ASSERT_TRUE(conn->execute_batch("INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('P', 'Project', "
                                        "'g', 't'); INSERT INTO repo_connection (project_id, path) VALUES ('P', '" +
                                        folder.string() + "');")
                        .has_value());
    }
    const std::string capability = fetch_ui_capability(app);
    ASSERT_FALSE(capability.empty());
    const auto headers = page_request_headers(app, {.capability = capability, .json_body = true});
    auto answer = app.request("POST", "/api/v1/internal/agents/copilot/install", headers, R"({"project_id":"P"})");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 409) << answer->body;
    // The folder is named relative to the root: repo/app appears as app.
    EXPECT_NE(answer->body.find("GitHub Copilot loads hooks from the root of the git repository, and this project is "
                                "the folder app inside one. Nothing was written."),
              std::string::npos)
        << answer->body;
    EXPECT_FALSE(fs::exists(folder / ".mcp.json"));
    EXPECT_FALSE(fs::exists(folder / ".github"));
}

}  // namespace
}  // namespace kestrune::e2e
