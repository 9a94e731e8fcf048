// Path keys on Linux: canonical, case-sensitive keys, and the work directory of the repository a
// path lies in.
#include "services/vcs/repo_paths.hpp"

#include <gtest/gtest.h>

#include "vcs_test_support.hpp"

namespace kestrune::services::vcs {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Checks the path functions with tables of inputs and expected results, backed by real folders, a
// link and a repository in a temporary folder. An existing path gets its key from the file system,
// links resolved; a path that does not exist is only tidied as text. The work directory lookup
// falls back to that same key when no repository contains the path.
TEST(RepoPathsTest, KeysAreCanonicalAndCaseSensitive) {
    TempFolder tmp("vcs");
    // Resolved up front because the temporary folder may itself lie behind a link; the expected
    // keys below are built from this form.
    const fs::path root = fs::canonical(tmp.path());
    fs::create_directories(root / "Proj" / "src");
    fs::create_directory_symlink(root / "Proj", root / "link");
    fs::create_directories(root / "name\\with\\backslashes");
    const std::string proj = (root / "Proj").string();
    struct Case {
        std::string path;
        std::string key;
    };
    // For missing paths, `a/..` stays: `a` could be a link, and cutting the pair as text might
    // name another folder. An inner `.` and a trailing slash go, a leading `./` stays, and an
    // empty path gives `/`.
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

TEST(RepoPathsTest, WorkdirKeyOfAFileOutsideAnyRepositoryIsTheFilesOwnKey) {
    TempFolder tmp("vcs");
    const fs::path root = fs::canonical(tmp.path());
    fs::create_directories(root / "plain");
    std::ofstream(root / "plain" / "notes.txt") << "n";
    GitRepo repo(root / "repo");
    // Written but not committed: the lookup goes by where the path lies, not by whether git tracks
    // it.
    repo.write("pkg/mod.py", "x = 1\n");

    EXPECT_EQ(repo_workdir_key(root / "plain" / "notes.txt"), (root / "plain" / "notes.txt").string());
    EXPECT_EQ(repo_workdir_key(root / "repo" / "pkg" / "mod.py"), (root / "repo").string());
    EXPECT_EQ(repo_workdir_key(root / "repo" / "pkg"), (root / "repo").string());
    // A relative path that does not exist takes the fallback too and merely loses its trailing
    // slash.
    EXPECT_EQ(repo_workdir_key("relative/path/"), "relative/path");
}

TEST(RepoPathsTest, StripRelSuffix) {
    struct Case {
        fs::path abs;
        std::string rel;
        std::optional<fs::path> expected;
    };
    // Matching goes by whole path components, so doubled or outer slashes in `rel` do not matter,
    // and an empty `rel` removes nothing. `x/a.rs` has more parts than `/a.rs` and fails, and a
    // `..` in `rel` is refused even where the text lines up.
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
