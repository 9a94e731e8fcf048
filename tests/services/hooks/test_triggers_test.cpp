// Test files a tool call deleted or weakened, judged against a real repository's HEAD and the
// files on disk, and the file names of apply_patch texts.
#include "services/hooks/test_triggers.hpp"

#include "services/hooks/git_reads.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/libgit_repo.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::hooks {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kFourAsserts = "def test_a():\n    assert a == 1\n    assert b == 2\n    assert c == 3\n    assert d == 4\n";

class TestTriggersTest : public ::testing::Test {
protected:
    TestTriggersTest() : repo_(folder_ / "repo") {
        repo_.write("tests/test_a.py", kFourAsserts);
        repo_.write("src/app.py", "print('app')\n");
        for (int i = 0; i < 120; ++i) repo_.write("suite/test_" + std::to_string(i) + ".py", "assert True\n");
        repo_.commit_all("first");
        roots_ = *project_root_paths(repo_.path().string());
    }

    TouchedFiles touched(std::vector<std::string> paths) const {
        TouchedFiles files;
        files.default_work_tree = roots_.lexical;
        files.layout = RepoLayouts().read(roots_);
        for (auto& path : paths) files.files.push_back({std::move(path), std::nullopt, db::queries::WriteKind::File});
        return files;
    }

    std::vector<TestFileFinding> triggers(const json& payload, const std::optional<TouchedFiles>& files) const {
        return tool_call_test_triggers(payload, roots_, roots_.lexical, files ? &*files : nullptr);
    }

    void remove(std::string_view path) const { fs::remove_all(repo_.path() / path); }

    kestrune::testing::TempFolder folder_{"test-triggers"};
    kestrune::testing::LibgitRepo repo_;
    ProjectRootPaths roots_;
};

const json kShell = {{"tool_name", "Bash"}, {"tool_input", {{"command", "rm tests/test_a.py"}}}};

TEST_F(TestTriggersTest, DeletedTrackedTestIsFoundWithItsHeadBlob) {
    remove("tests/test_a.py");
    const auto findings = triggers(kShell, touched({"tests/test_a.py"}));
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0], (TestFileFinding{"tests/test_a.py", kestrune::testing::LibgitRepo::blob_id(kFourAsserts),
                                            "removed from the working tree", TestFindingKind::Deleted}));
    // A test still on disk, or a file that is no test, is no finding.
    const json remove_app = {{"tool_name", "Bash"}, {"tool_input", {{"command", "rm src/app.py"}}}};
    EXPECT_TRUE(triggers(remove_app, touched({"src/app.py"})).empty());
    remove("src/app.py");
    EXPECT_TRUE(triggers(remove_app, touched({"src/app.py"})).empty());
}

TEST_F(TestTriggersTest, MovedTestIsNoDeletionEvenWithCrlfLineEnds) {
    remove("tests/test_a.py");
    for (const std::string& content : {std::string(kFourAsserts), std::string("def test_a():\r\n    assert a == 1\r\n    assert b == 2\r\n    assert c == 3\r\n    assert d == 4\r\n")}) {
        repo_.write("moved/test_b.py", content);
        EXPECT_TRUE(triggers(kShell, touched({"tests/test_a.py", "moved/test_b.py"})).empty());
    }
}

TEST_F(TestTriggersTest, DeletedFolderGivesAtMostFiftyFindings) {
    remove("suite");
    const json patch = {{"tool_name", "apply_patch"}, {"tool_input", {{"command", "*** Begin Patch\n*** Delete File: suite\n*** End Patch\n"}}}};
    const auto findings = triggers(patch, touched({}));
    EXPECT_EQ(findings.size(), 50u);
    for (const auto& f : findings) EXPECT_TRUE(f.path.starts_with("suite/test_")) << f.path;
    // A deleted non-test file with an extension is not looked at.
    const json other = {{"tool_name", "apply_patch"}, {"tool_input", {{"command", "*** Delete File: src/app.py\n"}}}};
    remove("src/app.py");
    EXPECT_TRUE(triggers(other, touched({})).empty());
}

TEST_F(TestTriggersTest, WeakenedTestAgainstHead) {
    const json edit = {{"tool_name", "Edit"}, {"tool_input", {{"file_path", "tests/test_a.py"}}}};
    repo_.write("tests/test_a.py", "def test_a():\n    assert a == 1\n");
    auto findings = triggers(edit, touched({"tests/test_a.py"}));
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].kind, TestFindingKind::Weakened);
    EXPECT_EQ(findings[0].blob_oid, kestrune::testing::LibgitRepo::blob_id(kFourAsserts));
    EXPECT_EQ(findings[0].detail, "assertions 4 -> 1");

    // A new test file has no old text; one over 1 MiB is not read.
    repo_.write("tests/test_new.py", "assert True\n");
    EXPECT_TRUE(triggers(edit, touched({"tests/test_new.py"})).empty());
    repo_.write("tests/test_a.py", std::string(kMaxReadBytes + 1, '#'));
    EXPECT_TRUE(triggers(edit, touched({"tests/test_a.py"})).empty());
}

TEST_F(TestTriggersTest, NothingWithoutTouchedFilesAKnownToolOrACommit) {
    remove("tests/test_a.py");
    EXPECT_TRUE(triggers(kShell, std::nullopt).empty());
    EXPECT_TRUE(triggers({{"tool_name", "Read"}}, touched({"tests/test_a.py"})).empty());

    kestrune::testing::LibgitRepo unborn(folder_ / "unborn");
    unborn.write("tests/test_x.py", "assert True\n");
    const auto roots = *project_root_paths(unborn.path().string());
    TouchedFiles files{{{"tests/test_x.py", std::nullopt, db::queries::WriteKind::File}}, roots.lexical, {},
                       RepoLayouts().read(roots)};
    fs::remove(unborn.path() / "tests/test_x.py");
    EXPECT_TRUE(tool_call_test_triggers(kShell, roots, roots.lexical, &files).empty());
}

TEST_F(TestTriggersTest, LinkedWorktreeTestIsRelativeToItsWorktree) {
    repo_.add_worktree("feature", repo_.path() / "wt" / "feature");
    remove("wt/feature/tests/test_a.py");
    TouchedFiles files = touched({});
    EXPECT_EQ(files.layout.nested_roots(roots_), std::vector<std::string>{"wt/feature/"});
    files.files.push_back({"tests/test_a.py", (repo_.path() / "wt" / "feature").string(), db::queries::WriteKind::File});
    const auto findings = triggers(kShell, files);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].path, "tests/test_a.py");
    EXPECT_TRUE(fs::exists(repo_.path() / "tests/test_a.py"));
}

TEST_F(TestTriggersTest, PatchHeaderPaths) {
    const std::string patch =
        "*** Begin Patch\n*** Add File: src/new.py\n*** Update File:    \n*** Update File: src/app.py\r\n"
        "*** Move to: src/renamed.py\n*** Delete File: ../../escape.py\n*** Delete File: tests/test_a.py\n";
    EXPECT_EQ(patch_header_paths(roots_, roots_.lexical, patch),
              (std::vector<std::string>{"src/new.py", "src/app.py", "src/renamed.py", "tests/test_a.py"}));
    EXPECT_EQ(patch_header_paths(roots_, roots_.lexical, patch, 2), (std::vector<std::string>{"src/new.py", "src/app.py"}));
}

}  // namespace
}  // namespace kestrune::services::hooks
