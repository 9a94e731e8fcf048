// Path keys and work-tree lookup on Linux: canonical, case-sensitive keys; folders mapped to the
// main or linked work tree of the project's repository, nested repositories stepped over.
#include "services/vcs/repo_paths.hpp"

#include <gtest/gtest.h>

#include "vcs_test_support.hpp"

namespace kestrune::services::vcs {
namespace {

using namespace testing;
namespace fs = std::filesystem;

TEST(RepoPathsTest, KeysAreCanonicalAndCaseSensitive) {
    TempFolder tmp("vcs");
    const fs::path root = fs::canonical(tmp.path());
    fs::create_directories(root / "Proj" / "src");
    fs::create_directory_symlink(root / "Proj", root / "link");
    fs::create_directories(root / "name\\with\\backslashes");
    const std::string proj = (root / "Proj").string();
    struct Case {
        std::string path;
        std::string key;
    };
    const std::vector<Case> cases = {
        {proj, proj},
        {proj + "/", proj},
        {root.string() + "//Proj//", proj},
        {root.string() + "/./Proj/src/..", proj},
        {(root / "link").string(), proj},
        {(root / "link" / "src").string(), proj + "/src"},
        // Another letter case is another folder; it does not exist, so the key stays lexical.
        {root.string() + "/proj/", root.string() + "/proj"},
        {(root / "name\\with\\backslashes").string(), (root / "name\\with\\backslashes").string()},
        {"/no/such/folder/a/../b/", "/no/such/folder/a/../b"},
        {"src\\x/./y/", "src\\x/y"},
        {"./rel", "./rel"},
        {"/", "/"},
        {"", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalized_path_key(c.path), c.key) << c.path;
}

TEST(RepoPathsTest, LinkedWorktreeSharesTheCommonDirAndFoldersMapToTheirWorkTree) {
    TempFolder tmp("vcs");
    const fs::path root = fs::canonical(tmp.path());
    GitRepo repo(root / "main");
    repo.write("src/a.rs", "fn a() {}\n");
    repo.commit_all("base");
    GitRepo linked = repo.add_worktree(root / "wt-feature", "feature");
    fs::create_directories(root / "wt-feature" / "deep" / "er");
    fs::create_directories(root / "main" / "sub");

    const auto key = repo_common_dir_key(repo.dir());
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, (root / "main" / ".git").string());
    EXPECT_EQ(repo_common_dir_key(linked.dir()), key);
    EXPECT_EQ(repo_common_dir_key(root / "main" / "sub"), std::nullopt);
    EXPECT_EQ(repo_common_dir_key("main"), std::nullopt);

    struct Case {
        const char* name;
        fs::path folder;
        fs::path expected;
    };
    const std::vector<Case> cases = {
        {"inside the linked worktree", root / "wt-feature" / "deep" / "er", root / "wt-feature"},
        {"a file of the main work tree", root / "main" / "src" / "a.rs", root / "main"},
        {"the main work tree's sub-folder", root / "main" / "sub", root / "main"},
        {"outside every work tree", root, repo.dir()},
    };
    for (const auto& c : cases) EXPECT_EQ(worktree_root_for(repo.dir(), c.folder), c.expected) << c.name;
    // A project root that is a sub-folder of its repository maps nothing.
    EXPECT_EQ(worktree_root_for(root / "main" / "sub", root / "wt-feature"), root / "main" / "sub");
}

TEST(RepoPathsTest, NestedRepositoriesAreSteppedOverUpToEightHops) {
    TempFolder tmp("vcs");
    const fs::path root = fs::canonical(tmp.path());
    GitRepo outer(root / "outer");
    outer.write("x.txt", "x\n");
    outer.commit_all("outer");
    const auto key = *repo_common_dir_key(outer.dir());
    // outer/n1/n2/…: each a repository of its own, none sharing outer's common dir.
    fs::path nested = outer.dir();
    std::vector<fs::path> levels;
    for (int i = 1; i <= 8; ++i) {
        nested /= "n" + std::to_string(i);
        GitRepo inner(nested);
        levels.push_back(nested);
    }
    // Seven nested repositories and outer itself: eight hops find outer.
    EXPECT_EQ(find_worktree_with_common_dir(key, levels[6]), outer.dir());
    // Eight nested repositories exhaust the hops before outer is reached.
    EXPECT_EQ(find_worktree_with_common_dir(key, levels[7]), std::nullopt);
    EXPECT_EQ(worktree_root_for(outer.dir(), levels[7]), outer.dir());
}

TEST(RepoPathsTest, WorkdirKeyOfAFileOutsideAnyRepositoryIsTheFilesOwnKey) {
    TempFolder tmp("vcs");
    const fs::path root = fs::canonical(tmp.path());
    fs::create_directories(root / "plain");
    std::ofstream(root / "plain" / "notes.txt") << "n";
    GitRepo repo(root / "repo");
    repo.write("pkg/mod.py", "x = 1\n");

    EXPECT_EQ(repo_workdir_key(root / "plain" / "notes.txt"), (root / "plain" / "notes.txt").string());
    EXPECT_EQ(repo_workdir_key(root / "repo" / "pkg" / "mod.py"), (root / "repo").string());
    EXPECT_EQ(repo_workdir_key(root / "repo" / "pkg"), (root / "repo").string());
    EXPECT_EQ(repo_workdir_key("relative/path/"), "relative/path");
}

TEST(RepoPathsTest, StripRelSuffix) {
    struct Case {
        fs::path abs;
        std::string rel;
        std::optional<fs::path> expected;
    };
    const std::vector<Case> cases = {
        {"/p/src/a.rs", "src/a.rs", fs::path("/p")},
        {"/p/src/a.rs", "src//a.rs", fs::path("/p")},
        {"/p/src/a.rs", "/src/a.rs/", fs::path("/p")},
        {"/p/src/a.rs", "", fs::path("/p/src/a.rs")},
        {"/p/src/a.rs", "lib/a.rs", std::nullopt},
        // Letter case is part of the name on Linux.
        {"/p/src/a.rs", "src/A.RS", std::nullopt},
        // A backslash is part of a name, not a separator.
        {"/p/src\\a.rs", "src\\a.rs", fs::path("/p")},
        {"/p/src/a.rs", "src\\a.rs", std::nullopt},
        {"/a.rs", "x/a.rs", std::nullopt},
        {"/p/../a.rs", "../a.rs", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_rel_suffix(c.abs, c.rel), c.expected) << c.abs << " - " << c.rel;
}

}  // namespace
}  // namespace kestrune::services::vcs
