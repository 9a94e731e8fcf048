// Path keys and project-relative paths on Linux: canonical, case-sensitive, byte-exact.
#include "services/monitor/repo_paths.hpp"

#include <gtest/gtest.h>

#include "services/monitor/monitor_test_files.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::monitor {
namespace {

namespace fs = std::filesystem;
using testing::write_text;

// Checks how paths become comparable keys and how a file's path is expressed relative to its
// project root. Both tests build real folders and symbolic links, because the answers depend on
// what a path resolves to on disk. The paths that do not exist cover the fallback, where the
// spelling alone has to do.
TEST(NormalizedPathKey, ExistingFoldersResolveMissingOnesStayLexical) {
    testing::TempFolder root("paths");
    fs::create_directories(root / "Proj");
    fs::create_directory_symlink(root / "Proj", root / "link");
    const std::string canonical = fs::canonical(root / "Proj").string();
    EXPECT_EQ(normalized_path_key(root / "Proj/"), canonical);
    EXPECT_EQ(normalized_path_key(root.path().string() + "//link//"), canonical);
    // This holds on a case-sensitive file system, where "proj" does not exist and its key keeps
    // its own spelling.
    EXPECT_NE(normalized_path_key(root / "proj"), canonical);  // no case folding
    // The "." and the extra slashes go, but ".." stays: if "b" were a link, dropping "b/.." would
    // name a different folder.
    EXPECT_EQ(normalized_path_key("/missing/a/./b/../c//"), "/missing/a/b/../c");
    EXPECT_EQ(normalized_path_key(""), "/");
    EXPECT_EQ(normalized_path_key("/"), "/");
    EXPECT_EQ(normalized_path_key("src/x"), "src/x");
}

TEST(RelativePathInRoot, InsideOutsideMissingAndNonUtf8) {
    testing::TempFolder root("paths");
    testing::TempFolder outside("paths-out");
    write_text(root / "src/m.c");
    write_text(root / "dir\\name.txt");
    write_text(outside / "x.txt");
    fs::create_symlink(outside / "x.txt", root / "escape.txt");
    fs::create_directory_symlink(root.path(), outside / "root-link");
    // The byte FF never occurs in UTF-8. The file is really created, so the empty answer below
    // comes from its name and not from its absence.
    write_text(root / "bad-\xff.txt");
    struct Case {
        fs::path path;
        fs::path root;
        bool allow_missing;
        std::optional<std::string> expected;
    };
    // The two "gone.txt" rows differ in allow_missing alone: without it the answer is empty, with
    // it "gone.txt". The flag covers the file and not the root, so a missing root still gives
    // nothing. The root itself has no relative path, and a root given through a link works as long
    // as the file lies under it once both are resolved.
    const Case cases[] = {
        {root / "src/m.c", root.path(), false, "src/m.c"},
        {root / "dir\\name.txt", root.path(), false, "dir\\name.txt"},  // a backslash stays in the name
        {outside / "root-link/src/m.c", outside / "root-link", false, "src/m.c"},
        {root / "escape.txt", root.path(), false, std::nullopt},  // resolves outside the root
        {outside / "x.txt", root.path(), false, std::nullopt},
        {root / "gone.txt", root.path(), false, std::nullopt},
        {root / "gone.txt", root.path(), true, "gone.txt"},
        {outside / "root-link/gone/a.txt", outside / "root-link", true, "gone/a.txt"},
        {root / "bad-\xff.txt", root.path(), false, std::nullopt},
        {root.path(), root.path(), false, std::nullopt},
        {root / "src/m.c", root / "missing-root", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(relative_path_in_root(c.path, c.root, c.allow_missing), c.expected);
    }
}

}  // namespace
}  // namespace kestrune::services::monitor
