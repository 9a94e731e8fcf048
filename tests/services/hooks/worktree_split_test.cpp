// Work-tree roots and test-file names: how a project-relative path is split among the linked
// work trees, and which paths count as tests.
#include <gtest/gtest.h>

#include "services/hooks/test_files.hpp"
#include "services/hooks/worktree_split.hpp"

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

}  // namespace
}  // namespace kestrune::services::hooks
