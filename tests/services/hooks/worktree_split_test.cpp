// Work-tree roots and test-file names: how a project-relative path is split among the linked
// work trees, which paths count as tests, and the repository layouts kept between calls.
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "services/hooks/test_files.hpp"
#include "services/hooks/worktree_split.hpp"
#include "support/libgit_repo.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::hooks {
namespace {

TEST(MatchWorktreeRoot, LongestExactPrefixShorterThanThePath) {
    const std::vector<std::string> roots = {"wt/", "wt/a/", "wt/a/b/", "solo"};
    struct Case {
        std::string_view path;
        std::optional<WorktreeMatch> expected;
    };
    const Case cases[] = {
        {"wt/a/src/x", WorktreeMatch{"wt/a/", "src/x"}},
        {"wt/a/b/x.rs", WorktreeMatch{"wt/a/b/", "x.rs"}},
        {"wt/a/", WorktreeMatch{"wt/", "a/"}},  // a root as long as the path is no candidate
        {"WT/A/src/x", std::nullopt},           // exact components
        {"solo/x", WorktreeMatch{"solo", "x"}},
        {"solox/y", std::nullopt},              // ends inside a component
        {"src/x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(match_worktree_root(roots, c.path), c.expected) << c.path;
}

TEST(TestSubjectStem, TestFilesByNameOrFolder) {
    struct Case {
        std::string_view path;
        std::optional<std::string> stem;
    };
    const Case cases[] = {
        {"tests/test_a.py", "a"},       {"src/test_login.py", "login"}, {"src/login_test.go", "login"},
        {"web/login.test.ts", "login"}, {"web/login.spec.ts", "login"}, {"web/login-test.js", "login"},
        {"pkg/util_tests.rs", "util"},  {"tests/helpers.py", "helpers"}, {"a/__tests__/b.js", "b"},
        {"src/contest.py", std::nullopt}, {"src/latest.ts", std::nullopt}, {"testing/a.py", std::nullopt},
        {"src/test.py", std::nullopt},  {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(test_subject_stem(c.path), c.stem) << c.path;
}

// A layout kept from an earlier call is given again only while it is what a fresh read gives:
// each change to the repository's work trees shows at the next call.
TEST(RepoLayouts, AKeptLayoutFollowsEveryChangeOfTheWorkTrees) {
    namespace fs = std::filesystem;
    kestrune::testing::TempFolder folder;
    const fs::path root = folder / "repo";
    kestrune::testing::LibgitRepo repo(root);
    repo.write("a.txt", "a\n");
    repo.commit_all();
    const auto roots = project_root_paths(root.string());
    ASSERT_TRUE(roots);
    const fs::path inside = root / "wt" / "one";
    const fs::path outside = folder / "two";
    struct Step {
        const char* what;
        std::function<void()> change;
        std::size_t linked;
    };
    const Step steps[] = {
        {"nothing changed", [] {}, 0},
        {"a commit", [&] { repo.write("b.txt", "b\n"); repo.commit_all(); }, 0},
        {"a worktree added inside the root", [&] { repo.add_worktree("one", inside); }, 1},
        {"a worktree added outside the root", [&] { repo.add_worktree("two", outside); }, 2},
        {"a worktree's folder removed", [&] { fs::remove_all(outside); }, 1},
        {"the folder back", [&] { fs::create_directories(outside); }, 2},
        {"a worktree pruned", [&] { fs::remove_all(root / ".git" / "worktrees" / "one"); }, 1},
        {"nothing changed again", [] {}, 1},
    };
    RepoLayouts layouts;
    for (const Step& step : steps) {
        step.change();
        const RepoLayout kept = layouts.read(*roots);
        const RepoLayout fresh = RepoLayouts().read(*roots);
        EXPECT_EQ(kept.linked_work_trees, fresh.linked_work_trees) << step.what;
        EXPECT_EQ(kept.main_work_tree, fresh.main_work_tree) << step.what;
        EXPECT_EQ(kept.linked_work_trees.size(), step.linked) << step.what;
    }
}

// A root in no repository is read afresh: a repository made there later is seen at once.
TEST(RepoLayouts, ARootInNoRepositoryIsSeenOnceARepositoryIsMadeThere) {
    kestrune::testing::TempFolder folder;
    const auto root = folder / "plain";
    std::filesystem::create_directories(root);
    const auto roots = project_root_paths(root.string());
    ASSERT_TRUE(roots);
    RepoLayouts layouts;
    EXPECT_FALSE(layouts.read(*roots).main_work_tree);
    kestrune::testing::LibgitRepo repo(root);
    EXPECT_EQ(layouts.read(*roots).main_work_tree, roots->canonical);
}

}  // namespace
}  // namespace kestrune::services::hooks
