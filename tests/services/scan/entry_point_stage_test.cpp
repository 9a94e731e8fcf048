// The entry-point stage: which files are entry points and where, the depth bound, and that a
// preview holds only scrubbed text (and none at all for a file that holds secrets by nature).
#include <gtest/gtest.h>

#include <algorithm>

#include "logging/log.hpp"
#include "services/monitor/monitor_test_files.hpp"
#include "services/scan/entry_points.hpp"
#include "services/scan/scan_stages.hpp"
#include "support/temp_folder.hpp"
#include "services/scan/stored_items.hpp"

namespace kestrune::services::scan::entry_point_stage_test {
namespace {

namespace fs = std::filesystem;
using kestrune::testing::TempFolder;
using kestrune::testing::write_text;

std::vector<std::string> sorted_paths(const std::vector<ScanItem>& items) {
    std::vector<std::string> paths;
    for (const auto& item : items) paths.push_back(item.source_path);
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(IsEntryPointName, MatchesStemAndExtensionExactly) {
    const struct {
        std::string_view name;
        bool expected;
    } cases[] = {
        {"main.rs", true},     {"index.tsx", true},  {"app.dart", true},  {"lib.rs", true},
        {"lib.ts", false},     {"mod.rs", false},    {"Main.java", false}, {"main.RS", false},
        {"main.test.ts", false}, {"main", false},    {".rs", false},      {"main.c", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_entry_point_name(c.name), c.expected) << c.name;
}

TEST(ScanStructure, FindsEntryPointsBesideManifestsOrInStartFolders) {
    const TempFolder root("entrystage");
    write_text(root / "src/main.rs", "fn main() {}");
    write_text(root / "src/lib.rs", "pub fn f() {}");
    write_text(root / "src/lib.ts", "export {}");
    write_text(root / "src/mod.rs", "mod x;");
    write_text(root / "src/Main.java", "class Main {}");
    write_text(root / "bin/app.js", "run()");
    write_text(root / "cmd/tool/main.go", "package main");
    write_text(root / "web/package.json", "{}");
    write_text(root / "web/index.ts", "start()");
    write_text(root / "scripts/main.py", "print()");
    write_text(root / "lower/cargo.toml", "");  // no manifest on a case-sensitive file system
    write_text(root / "lower/main.rs", "fn main() {}");
    write_text(root / "odd/package.json/x", "");  // a folder named like a manifest
    write_text(root / "odd/main.py", "print()");
    write_text(root / "node_modules/pkg/src/index.js", "ignored folder");
    write_text(root / "a/b/c/d/e/f/g/src/main.rs", "eight levels down");
    write_text(root / "a/b/c/d/e/f/g/h/src/main.rs", "nine levels down");

    std::vector<ScanItem> items;
    const logging::Capture capture;
    scan_structure(root.path(), root.path(), {"node_modules"}, {}, items);

    const std::vector<std::string> expected{"a/b/c/d/e/f/g/src/main.rs", "bin/app.js", "cmd/tool/main.go",
                                            "src/lib.rs", "src/main.rs", "web/index.ts"};
    EXPECT_EQ(sorted_paths(items), expected);
    std::vector<std::string> logged;
    for (const auto& record : capture.find("file processed")) {
        EXPECT_EQ(record.target, "kestrune_lib::services::project_scanner::stages");
        logged.push_back(std::get<std::string>(*logging::find_field(record, "file_path")));
    }
    std::sort(logged.begin(), logged.end());
    EXPECT_EQ(logged, expected);
}

TEST(ScanStructure, PreviewHoldsTheScrubbedStartOfTheFile) {
    const TempFolder root("entrystage");
    write_text(root / "src/main.rs", "const KEY: &str = \"AKIAQ3EGRKXJ5ZB7TM4P\";\nfn main() {}\n");
    write_text(root / "src/index.ts", std::string(2500, 'a'));
    write_text(root / "bin/app.py", std::string("ab\xFF") + "cd");

    std::vector<ScanItem> items;
    scan_structure(root.path(), root.path(), {}, {}, items);

    ASSERT_EQ(stored::as_stored(items).size(), 3u);
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.source_path < b.source_path; });
    EXPECT_EQ(items[0],
              (ScanItem{"entry_point", "bin/app.py", "app.py", R"({"path":"bin/app.py","preview":""})", 1.0}));
    EXPECT_EQ(items[1].content, R"({"path":"src/index.ts","preview":")" + std::string(2000, 'a') + R"("})");
    const std::string scrubbed = R"(const KEY: &str = \"[REDACTED:aws_access_key]\";\nfn main() {}\n)";
    EXPECT_EQ(items[2], (ScanItem{"entry_point", "src/main.rs", "main.rs",
                                  R"({"path":"src/main.rs","preview":")" + scrubbed + R"("})", 1.0,
                                  {{"aws_access_key", 1}}}));
}

TEST(ScanStructure, ASensitiveEntryPointGivesItsPathOnly) {
    const TempFolder root("entrystage");
    write_text(root / "secrets/go.mod", "module secrets");
    write_text(root / "secrets/main.go", "package main // AKIAQ3EGRKXJ5ZB7TM4P");

    std::vector<ScanItem> items;
    scan_structure(root.path(), root.path(), {}, {}, items);

    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].content, R"({"path":"secrets/main.go"})");
}

TEST(IsEntryPointLocation, NeedsAFolder) {
    EXPECT_FALSE(is_entry_point_location("main.rs"));
    EXPECT_TRUE(is_entry_point_location("cmd/x/main.go"));
    EXPECT_TRUE(is_entry_point_location("/work/src/main.rs"));
    EXPECT_FALSE(is_entry_point_location("/main.rs"));
}

}  // namespace
}  // namespace kestrune::services::scan::entry_point_stage_test
