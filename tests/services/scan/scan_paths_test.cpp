// The scan path rules: which relative paths a tree walk skips, and which nested checkouts inside
// vendor-code folders add their names to the skipped folder names.
#include "services/scan/scan_paths.hpp"

#include <gtest/gtest.h>

#include "services/monitor/agent_artifacts.hpp"
#include "services/monitor/ignore_set.hpp"
#include "services/monitor/monitor_test_files.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::scan::scan_paths_test {
namespace {

namespace fs = std::filesystem;
using kestrune::testing::write_text;

TEST(IsIgnoredScanPath, FollowsTheSegmentAndBuildInfoRules) {
    const auto builtin = monitor::skipped_dir_names({});
    const struct {
        std::string_view path;
        bool ignored;
    } cases[] = {
        {"web/node_modules/react/index.js", true},
        {"node_modules", true},
        {"src/target-debug/out.rs", true},
        {"target-/x.rs", true},  // exactly the prefix
        {"target/x.rs", true},   // a built-in name
        {"targets/x.rs", false},
        {"src/target", true},    // the last segment counts too
        {"NODE_MODULES/x.js", false},
        {"web/app.TsBuildInfo", true},
        {"web/tsconfig.tsbuildinfo", true},
        {"web/tsbuildinfo", false},  // no '.' before it
        {"src/lib.rs", false},
        {"a//b.rs", false},
        {"~/notes.rs", true},  // a folder literally named "~"
    };
    for (const auto& c : cases) EXPECT_EQ(is_ignored_scan_path(c.path, builtin), c.ignored) << c.path;

    // An empty set leaves only the prefix and build-info rules; extra names are whole segments.
    EXPECT_FALSE(is_ignored_scan_path("node_modules/x.js", {}));
    EXPECT_TRUE(is_ignored_scan_path("target-x/a.rs", {}));
    EXPECT_TRUE(is_ignored_scan_path("a.tsbuildinfo", {}));
    EXPECT_TRUE(is_ignored_scan_path("src/lib/a.rs", {"lib"}));
    EXPECT_FALSE(is_ignored_scan_path("src/libs/a.rs", {"lib"}));
    EXPECT_TRUE(is_ignored_scan_path("a//b.rs", {""})) << "empty segments are tested too";
}

TEST(CollectVendoredCheckouts, AddsTheNamesOfCheckoutsDirectlyInsideVendorFolders) {
    kestrune::testing::TempFolder root("scan-paths");
    write_text(root / "third_party/lib/.git/HEAD");
    write_text(root / "third_party/lib/nested/vendor/inner/.git");  // inside a checkout: never seen
    write_text(root / "libs/tool/.git/HEAD");                       // not a vendor folder
    write_text(root / "src/deps/gitfile/.git", "gitdir: ../../.git/modules/x");  // a ".git" file counts
    write_text(root / "node_modules/vendor/pkg/.git/HEAD");         // skipped folder: never walked
    write_text(root / "a/b/c/external/deep/.git/HEAD");             // the vendor folder at depth 4
    write_text(root / "a/b/c/d/external/too_deep/.git/HEAD");       // at depth 5: not listed
    write_text(root / "vendor/skipped/.git/HEAD");  // "vendor" is a skipped name: never walked
    write_text(root / ".git/modules/vendor/hidden/.git/HEAD");      // the root's own .git
    write_text(root / "Vendor/caps/.git/HEAD");                     // names are case-sensitive

    std::set<std::string> names;
    collect_vendored_checkouts(root.path(), root.path(), names, 0);
    EXPECT_EQ(names, (std::set<std::string>{"deep", "gitfile", "lib"}));
}

TEST(CollectVendoredCheckouts, LinksAndUnreadableFoldersAddNothing) {
    kestrune::testing::TempFolder root("scan-paths");
    kestrune::testing::TempFolder outside("scan-paths-outside");
    write_text(outside / "vendor/elsewhere/.git/HEAD");
    fs::create_directory_symlink(outside.path(), root / "linked");
    fs::create_directories(root / "vendor");
    fs::create_directory_symlink(outside / "vendor/elsewhere", root / "vendor/link");
    std::set<std::string> names;
    collect_vendored_checkouts(root.path(), root.path(), names, 0);
    collect_vendored_checkouts(root.path(), root / "absent", names, 0);
    EXPECT_TRUE(names.empty());
}

TEST(IsAgentArtifactPath, BuiltInEntriesAreAnyCasePrefixesWrittenWithEitherSlash) {
    using Patterns = std::vector<std::string>;
    const struct {
        std::string_view path;
        Patterns extra;
        bool artifact;
    } cases[] = {
        {".claude\\tasks\\t1.json", {}, true},
        {".CLAUDE/SETTINGS.JSON", {}, true},
        {".claude/tasks", {}, true},           // the folder itself
        {".claude/settings.json.bak", {}, true},  // file entries are plain prefixes
        {" .Kestrune/state ", {}, true},
        {".WORKTREES", {}, true},
        {".worktrees/feature/src/a.rs", {}, true},
        {".claude/CLAUDE.md", {}, false},
        {".claude\\Claude.md", {}, false},
        {".claude/commandsx", {}, false},
        {".claudex/tasks/t1.json", {}, false},
        {".worktreesx/a", {}, false},
        {"DOCS/SUPERPOWERS/PLANS/p.md", {}, true},
        {"docs/superpowers/notes.md", {}, false},
        // Unicode lower-casing of the path: "Ä" and "ä" are the same folder.
        {"\xC3\x84rger/x.md", {"\xC3\xA4rger"}, true},
        {"build/out", {"build/out/"}, true},
        {"build/out/x/y.js", {"build\\out\\"}, true},
        {"build/output.txt", {"build/out/"}, false},
        {"build/out/x.js", {"build/*"}, false},  // globs are left to the matcher
        {"anything", {"", "/", "./"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(monitor::is_agent_artifact_path(c.path, c.extra), c.artifact) << c.path;
    }
    // The matcher takes the same path rules before its globs.
    const auto matcher = monitor::build_agent_artifact_matcher(Patterns{"notes/**"});
    EXPECT_TRUE(monitor::is_agent_artifact(matcher, ".claude\\reports\\r.md"));
    EXPECT_TRUE(monitor::is_agent_artifact(matcher, "Notes\\a.md"));
    EXPECT_FALSE(monitor::is_agent_artifact(matcher, ".claude\\claude.md"));
}

}  // namespace
}  // namespace kestrune::services::scan::scan_paths_test
