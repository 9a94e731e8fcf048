// The folder names a scan skips: what the root's ".gitignore" adds, and which of the two sets gets
// which names.
#include "services/scan/scan_ignore_sets.hpp"

#include <gtest/gtest.h>

#include "services/monitor/ignore_set.hpp"
#include "services/monitor/monitor_test_files.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::scan::scan_ignore_sets_test {
namespace {

namespace fs = std::filesystem;
using kestrune::testing::write_text;
using Names = std::set<std::string>;

TEST(GitignoreFolderNames, KeepsPlainNamesOnly) {
    const struct {
        std::string_view text;
        Names names;
    } cases[] = {
        {"/generated/\n", {"generated"}},
        {"out\r\n  logs/  \n", {"out", "logs"}},
        {"# comment\n!keep\n*.log\nbuild-*/\n", {}},
        {"//\n/\n\n   \n", {}},
        {"src/gen\n", {"src/gen"}},     // an inner slash stays: it never equals one segment
        {"tmp?[ab]\n", {"tmp?[ab]"}},   // only '*' makes a line a glob here
        {"last-without-newline", {"last-without-newline"}},
        {"  #not-first\n", {}},          // trimmed before the comment test
    };
    for (const auto& c : cases) EXPECT_EQ(gitignore_folder_names(c.text), c.names) << c.text;
}

TEST(BuildScanIgnoreSets, GitignoreNamesGoToTheFullSetOnly) {
    const kestrune::testing::TempFolder root("scan-sets");
    write_text(root / ".gitignore", "/generated/\nnotes\n*.tmp\n");
    write_text(root / "third_party/libfoo/.git/HEAD");

    const auto sets = build_scan_ignore_sets(root.path());
    Names full = monitor::skipped_dir_names({"libfoo"});
    full.insert({"generated", "notes"});
    EXPECT_EQ(sets.full, full);
    EXPECT_EQ(sets.documents, monitor::skipped_dir_names({"libfoo"}));
}

TEST(BuildScanIgnoreSets, UnusableGitignoreGivesNoNames) {
    const kestrune::testing::TempFolder root("scan-sets");
    const kestrune::testing::TempFolder outside("scan-sets-out");
    const Names builtin = monitor::skipped_dir_names({});

    write_text(root / ".gitignore", std::string("ok\n\xFF\xFE" "bad\n"));  // not UTF-8: nothing at all
    EXPECT_EQ(build_scan_ignore_sets(root.path()).full, builtin);

    fs::remove(root / ".gitignore");
    write_text(outside / "ignore", "secret-name\n");
    fs::create_symlink(outside / "ignore", root / ".gitignore");  // a link is never read
    EXPECT_EQ(build_scan_ignore_sets(root.path()).full, builtin);

    EXPECT_EQ(build_scan_ignore_sets(root / "missing").full, builtin);
}

}  // namespace
}  // namespace kestrune::services::scan::scan_ignore_sets_test
