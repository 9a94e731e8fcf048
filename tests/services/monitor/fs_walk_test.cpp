// Walking a project folder into its snapshot, and reading one file's size and time.
#include "services/monitor/fs_walk.hpp"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "services/monitor/monitor_test_files.hpp"
#include "support/temp_folder.hpp"
#include "support/permissions_bind.hpp"

namespace kestrune::services::monitor {
namespace {

using testing::write_text;
namespace fs = std::filesystem;

// Sorted, so that a test does not depend on the order in which the snapshot yields its entries. It
// also checks for each entry that the map's key and the entry's own relative path agree.
std::vector<std::string> keys_of(const FsSnapshot& snapshot) {
    std::vector<std::string> keys;
    for (const auto& [key, entry] : snapshot) {
        EXPECT_EQ(key, entry.relative_path);
        keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

TEST(WalkTree, RecordsKeptFilesAndPrunesIgnoredFoldersWithoutFollowingLinks) {
    testing::TempFolder root("walk");
    testing::TempFolder outside("walk-outside");
    write_text(root / "src/m.c", "int main;");
    write_text(root / "src/deep/a.rs");
    write_text(root / "node_modules/y.js");
    write_text(root / "web/node_modules/z/index.js");
    write_text(root / "logs/x.txt");
    // Dropped by "*.log", as case does not count, while img/logo.PNG is kept with its spelling
    // unchanged.
    write_text(root / "a.LOG");
    write_text(root / "img/logo.PNG");
    write_text(root / ".gitignore", "*.log\nlogs/\n");
    // On Linux a backslash is an ordinary character of a file name, so the key must keep it and
    // not turn it into a separator.
    write_text(root / "name\\with\\backslash.txt");
    write_text(outside / "secret.txt");
    fs::create_directory_symlink(outside.path(), root / "linked-dir");
    // Neither link appears in the expected keys: a linked file is not recorded, and a linked
    // folder is not entered.
    fs::create_symlink(outside / "secret.txt", root / "linked-file.txt");
    // The byte 0xff never occurs in valid UTF-8. The file is left out of the snapshot, and the
    // walk carries on with the rest.
    write_text(root / (std::string("bad-\xff-name.txt")));

    FsSnapshot snapshot;
    walk_tree(root.path(), root.path(), build_ignore_set(root.path()), snapshot);
    EXPECT_EQ(keys_of(snapshot), (std::vector<std::string>{".gitignore", "img/logo.PNG", "name\\with\\backslash.txt",
                                                           "src/deep/a.rs", "src/m.c"}));
    // "int main;" is nine bytes. The walk records the size and leaves content_hash unset.
    EXPECT_EQ(snapshot.at("src/m.c").size, 9u);
    EXPECT_FALSE(snapshot.at("src/m.c").content_hash.has_value());
}

TEST(WalkTree, AnUnlistableFolderIsWarnedOnceAndTheRestIsRecorded) {
    testing::TempFolder root("walk");
    write_text(root / "open/a.txt");
    write_text(root / "closed/b.txt");
    fs::permissions(root / "closed", fs::perms::none);
    logging::Capture capture;
    FsSnapshot snapshot;
    {
        // Root may list a folder whatever its mode says, so the case has a meaning only where
        // permission bits bind; the ASSERT makes sure of that before the walk.
        kestrune::testing::PermissionsBind permissions_bind;
        ASSERT_TRUE(permissions_bind.binding());
        walk_tree(root.path(), root.path(), build_ignore_set(root.path()), snapshot);
    }
    EXPECT_EQ(keys_of(snapshot), std::vector<std::string>{"open/a.txt"});
    EXPECT_EQ(capture.find("read_dir failed; skipping subtree").size(), 1u);
}

TEST(WalkTree, AMissingRootGivesAnEmptySnapshotAndAWarning) {
    testing::TempFolder root("walk");
    logging::Capture capture;
    FsSnapshot snapshot;
    // The rules come from the existing folder, so the missing one is met by the walk alone.
    walk_tree(root / "gone", root / "gone", build_ignore_set(root.path()), snapshot);
    EXPECT_TRUE(snapshot.empty());
    EXPECT_EQ(capture.find("read_dir failed; skipping subtree").size(), 1u);
}

TEST(WalkTree, ASubFolderWalkKeysEntriesFromTheRoot) {
    testing::TempFolder root("walk");
    write_text(root / "src/a.rs");
    write_text(root / "top.rs");
    FsSnapshot snapshot;
    // The first path sets what keys are relative to, the second where the walk starts. Hence
    // "src/a.rs" and not "a.rs", while top.rs lies outside the walk.
    walk_tree(root.path(), root / "src", build_ignore_set(root.path()), snapshot);
    EXPECT_EQ(keys_of(snapshot), std::vector<std::string>{"src/a.rs"});
}

TEST(FileStat, SizeAndMillisecondTimesIncludingBeforeTheEpoch) {
    testing::TempFolder root("stat");
    write_text(root / "f.txt", "hello");
    struct Case {
        timeval when;
        std::int64_t expected_ms;
    };
    // Microseconds are cut, not rounded: 123,999 gives 123 ms. Before the epoch the microseconds
    // still count forward, so -2 s and 500,000 µs is -1.5 s, or -1,500 ms.
    const Case cases[] = {
        {{1'700'000'000, 123'999}, 1'700'000'000'123},
        {{-86'400, 0}, -86'400'000},  // 1969: kept negative, stable across calls
        {{-2, 500'000}, -1'500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected_ms);
        // utimes takes the access time first and the modification time second; both get the same
        // value.
        const timeval times[2] = {c.when, c.when};
        ASSERT_EQ(::utimes((root / "f.txt").c_str(), times), 0);
        EXPECT_EQ(file_stat(root / "f.txt"), (FileStat{5, c.expected_ms}));
    }
    // A folder exists but is no file, so it gives an empty result just as a missing path does.
    EXPECT_FALSE(file_stat(root.path()).has_value());
    EXPECT_FALSE(file_stat(root / "missing").has_value());
}

}  // namespace
}  // namespace kestrune::services::monitor
