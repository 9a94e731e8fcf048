// The markdown export against the real `kestrune --headless`: a new project's plan lands in its
// folder under the data folder; once the project has a folder, a rename rewrites
// `<root>/.kestrune/project.md`; a `.kestrune` that links out of the root is refused and nothing
// is written outside.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/eventually.hpp"
#include "support/git_repo.hpp"
#include "support/program_seed.hpp"
#include "support/running_program.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;
using nlohmann::json;

class MarkdownExportE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(app_.wait_booted()) << app_.stderr_text();
        capability_ = fetch_ui_capability(app_);
        ASSERT_FALSE(capability_.empty());
    }


    ClientResponse page(const std::string& method, const std::string& path, const std::string& body = "") const {
        auto answer = app_.request(method, "/api/v1/internal" + path,
                                   page_request_headers(app_, {.capability = capability_, .json_body = true, .as_user = true}),
                                   body);
        EXPECT_TRUE(answer.has_value()) << method << " " << path;
        return answer.value_or(ClientResponse{});
    }
    std::string create(const std::string& name) {
        auto created = page("POST", "/project", json{{"name", name}, {"goal_statement", "g"}}.dump());
        EXPECT_EQ(created.status, 201) << created.body;
        return json::parse(created.body, nullptr, false).value("id", "");
    }
    void rename(const std::string& id, const std::string& name) {
        auto updated = page("PUT", "/project/" + id, json{{"name", name}}.dump());
        EXPECT_EQ(updated.status, 200) << updated.body;
    }
    void link(const std::string& id, const fs::path& root) {
        auto linked = page("PUT", "/project/" + id + "/local-path", json{{"local_path", root.string()}}.dump());
        EXPECT_EQ(linked.status, 200) << linked.body;
    }

    ProgramHome home_;
    RunningProgram app_{home_};
    std::string capability_;
};

TEST_F(MarkdownExportE2eTest, ExportFollowsTheProjectIntoItsOwnFolder) {
    const std::string id = create("demo");
    ASSERT_FALSE(id.empty());
    const fs::path fallback = home_.data_dir() / "exports-md" / id / "project.md";
    EXPECT_EQ(read_text(fallback).substr(0, 7), "# demo\n");

    const fs::path root = home_.root() / "demo-root";
    fs::create_directories(root);
    link(id, root);
    rename(id, "demo renamed");
    EXPECT_EQ(read_text(root / ".kestrune" / "project.md").substr(0, 15), "# demo renamed\n");
    EXPECT_TRUE(fs::is_directory(root / ".kestrune" / "phases"));

    // A second project whose `.kestrune` points out of its root: refused, nothing written outside.
    const std::string other = create("other");
    const fs::path other_root = home_.root() / "other-root";
    const fs::path outside = home_.root() / "outside";
    fs::create_directories(other_root);
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, other_root / ".kestrune");
    link(other, other_root);
    rename(other, "other renamed");
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(read_text(home_.data_dir() / "exports-md" / other / "project.md").substr(0, 8), "# other\n");
}

// Linking a folder, through the page's "Link folder…" or the local API, writes the whole plan into
// the folder's `.kestrune/` before the link answers, and the copy under the data folder goes.
TEST_F(MarkdownExportE2eTest, LinkingAFolderMovesTheWholePlanIntoIt) {
    struct Case {
        const char* road;
        std::function<void(const std::string& id, const fs::path& root)> link;
    };
    const std::vector<Case> cases = {
        {"Link folder…", [&](const std::string& id, const fs::path& root) {
             auto linked = app_.ipc("set_project_path", json{{"projectId", id}, {"path", root.string()}}.dump());
             ASSERT_TRUE(linked.has_value());
             EXPECT_EQ(linked->status, 200) << linked->body;
         }},
        {"PUT local-path", [&](const std::string& id, const fs::path& root) { link(id, root); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.road);
        const std::string name = std::string("plan ") + c.road;
        const std::string id = create(name);
        ASSERT_FALSE(id.empty());
        auto phase = page("POST", "/phase", json{{"project_id", id}, {"name", "First"}, {"phase_order", 1}}.dump());
        ASSERT_EQ(phase.status, 201) << phase.body;
        const fs::path copy = home_.data_dir() / "exports-md" / id;
        // The phase's file is written once its writer gets to it; the copy is then complete.
        ASSERT_TRUE(eventually([&] { return fs::exists(copy / "phases" / "01-first.md"); }));

        const fs::path root = home_.root() / ("root-" + id);
        fs::create_directories(root);
        c.link(id, root);
        const fs::path folder = root / ".kestrune";
        EXPECT_EQ(read_text(folder / "project.md").substr(0, name.size() + 3), "# " + name + "\n");
        for (const char* file : {"decisions.md", "hooks.md", "context-nodes.md", "phases/01-first.md"}) {
            EXPECT_TRUE(fs::is_regular_file(folder / file)) << file;
        }
        EXPECT_FALSE(fs::exists(copy));
    }
}

// A developer's repository whose .gitignore is tracked: creating a phase and exporting the plan into
// its folder leave `git status` clean; the folder keeps itself out of git.
TEST_F(MarkdownExportE2eTest, CreatingAPhaseLeavesTheRepositorysGitStatusClean) {
    const fs::path root = home_.root() / "tracked-root";
    GitRepo repo(root);
    repo.write(".gitignore", "build/\n");
    repo.write("app.py", "print(1)\n");
    repo.commit_all("start");
    const std::string id = create("tracked");
    ASSERT_FALSE(id.empty());
    link(id, root);
    auto phase = page("POST", "/phase", json{{"project_id", id}, {"name", "First"}, {"phase_order", 1}}.dump());
    ASSERT_EQ(phase.status, 201) << phase.body;
    rename(id, "tracked renamed");
    ASSERT_TRUE(eventually([&] { return fs::exists(root / ".kestrune" / "phases") && !fs::is_empty(root / ".kestrune" / "phases"); }, 20s));
    EXPECT_EQ(read_text(root / ".gitignore"), "build/\n");
    EXPECT_EQ(repo.git("status --porcelain --untracked-files=all"), "");
}

}  // namespace
}  // namespace kestrune::e2e
