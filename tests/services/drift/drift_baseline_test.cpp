// The drift baseline: what a capture records, how a replacement stays whole, and which walked
// files count as changed against it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <sys/stat.h>

#include "db/connection.hpp"
#include "services/drift/drift_baseline.hpp"
#include "services/drift/repo_files.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"
#include "support/permissions_bind.hpp"
#include "util/sha256.hpp"

namespace kestrune::services::drift::baseline_test {

namespace fs = std::filesystem;
using kestrune::testing::TempFolder;

// Parent folders are made first, because an ofstream does not create them. Binary mode keeps the
// bytes exact, so sizes and hashes can be compared with the literal. The temporary stream closes
// at the end of its statement, so the next line of a test already sees the whole file.
void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class DriftBaselineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Baseline rows refer to a project by foreign key, so without this row every replacement
        // for P would be refused, as the one for "nope" is further down.
        ASSERT_TRUE(db_.execute_batch("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', '');"));
    }
    // Rows come back as text with the columns joined by "|". The modification time is left out, so
    // tests on real files need not know it, and sorting by path makes the result independent of
    // insertion order.
    std::vector<std::string> stored() {
        return kestrune::testing::query_rows(db_, "SELECT relative_path, size, content_hash FROM drift_baseline "
                                        "WHERE project_id = 'P' ORDER BY relative_path");
    }
    BaselineEntry entry(std::string path, std::uint64_t size, std::int64_t mtime, std::optional<std::string> hash) {
        return BaselineEntry{std::move(path), size, mtime, std::move(hash)};
    }

    // Members are built in this order: repo_ and db_ both derive their paths from folder_, so it
    // has to stay first.
    TempFolder folder_{"drift-baseline"};
    fs::path repo_ = folder_ / "repo";
    db::Connection db_ = kestrune::testing::migrated_main_db(folder_ / "kestrune.db");
};

TEST_F(DriftBaselineTest, CaptureHashesEveryWalkedFileAndHonoursTheIgnoreSet) {
    write_file(repo_ / "src/a.rs", "fn main() {}\n");
    write_file(repo_ / "empty.txt", "");
    write_file(repo_ / "node_modules/x/index.js", "ignored");
    write_file(repo_ / "build.log", "ignored by .gitignore");
    write_file(repo_ / ".gitignore", "*.log\n");
    fs::create_symlink(repo_ / "src/a.rs", repo_ / "link.rs");

    auto captured = capture_drift_baseline(repo_);
    ASSERT_TRUE(captured) << captured.error();
    // The capture's own order is not relied on, so the entries are sorted before they are
    // compared.
    std::sort(captured->begin(), captured->end(),
              [](const auto& a, const auto& b) { return a.relative_path < b.relative_path; });
    std::vector<std::string> seen;
    for (const auto& e : *captured) seen.push_back(e.relative_path + " " + std::to_string(e.size) + " " + e.content_hash.value_or("-"));
    // Three of the six paths are left out: index.js under node_modules, which no .gitignore line
    // names, build.log through "*.log", and link.rs because it is a link. The .gitignore file
    // itself is recorded, and an empty file still gets a hash instead of "-".
    EXPECT_EQ(seen, (std::vector<std::string>{
                        ".gitignore 6 " + util::sha256_hex("*.log\n"),
                        "empty.txt 0 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                        "src/a.rs 13 " + util::sha256_hex("fn main() {}\n"),
                    }));
}

TEST_F(DriftBaselineTest, LargeFileHashesAcrossChunks) {
    // The length, 3145745 bytes, is odd, so no power-of-two chunk above one byte divides it and
    // the last read is a short one.
    std::string big(3 * 1024 * 1024 + 17, 'x');
    // Marks every 4093 bytes make the blocks differ: offset 0 gets 'a', offset 4093 gets 'l' (4093
    // % 26 = 11). With one repeated letter, chunks hashed in the wrong order would go unnoticed.
    for (std::size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>('a' + i % 26);
    write_file(repo_ / "big.bin", big);
    auto files = RepoFiles::open(repo_);
    ASSERT_TRUE(files);
    EXPECT_EQ(files->sha256_hex("big.bin"), util::sha256_hex(big));
    EXPECT_EQ(files->sha256_hex("missing"), std::nullopt);
}

TEST_F(DriftBaselineTest, UnreadableFileIsRecordedWithoutHash) {
    write_file(repo_ / "secret.txt", "s");
    fs::permissions(repo_ / "secret.txt", fs::perms::none);
    kestrune::testing::PermissionsBind permissions_bind;
    // Mode bits stop a read only for a process that is bound by them, which root normally is not.
    // Without this check the file could be read and the missing hash below would prove nothing.
    ASSERT_TRUE(permissions_bind.binding());
    auto captured = capture_drift_baseline(repo_);
    ASSERT_TRUE(captured);
    // One unreadable file neither fails the capture nor drops out of it.
    ASSERT_EQ(captured->size(), 1u);
    EXPECT_EQ((*captured)[0].content_hash, std::nullopt);
}

TEST_F(DriftBaselineTest, MissingRootFailsAndKeepsTheStoredRows) {
    write_file(repo_ / "a.txt", "a");
    auto first = refresh_drift_baseline(db_, "P", repo_);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, 1u);

    // One root is absent and the other is a regular file; both must give the same error, each
    // naming its own path.
    for (const fs::path& root : {folder_ / "gone", repo_ / "a.txt"}) {
        auto refreshed = refresh_drift_baseline(db_, "P", root);
        ASSERT_FALSE(refreshed);
        EXPECT_EQ(refreshed.error().kind(), AppError::Kind::Invalid);
        EXPECT_EQ(refreshed.error().to_string(), "repo path does not exist or is not a directory: " + root.string());
    }
    // The row from the first refresh has to survive both failed ones.
    EXPECT_EQ(stored(), (std::vector<std::string>{"a.txt|1|" + util::sha256_hex("a")}));
}

TEST_F(DriftBaselineTest, ReplaceLeavesExactlyTheLastCapture) {
    ASSERT_TRUE(replace_drift_baseline(db_, "P", {entry("a", 1, 1, "h1"), entry("b", 2, 2, std::nullopt)}));
    ASSERT_TRUE(replace_drift_baseline(db_, "P", {entry("c", 3, 3, "h3")}));
    EXPECT_EQ(stored(), (std::vector<std::string>{"c|3|h3"}));
    auto loaded = load_drift_baseline(db_, "P");
    ASSERT_TRUE(loaded && *loaded);
    // This comparison also covers the modification time, which stored() does not show.
    EXPECT_EQ((*loaded)->at("c"), entry("c", 3, 3, "h3"));

    // An empty capture means no baseline.
    ASSERT_TRUE(replace_drift_baseline(db_, "P", {}));
    loaded = load_drift_baseline(db_, "P");
    ASSERT_TRUE(loaded);
    // Two layers are told apart here: the load itself succeeded, and the optional inside it is
    // empty.
    EXPECT_EQ(*loaded, std::nullopt);
}

TEST_F(DriftBaselineTest, FailedInsertKeepsThePreviousBaseline) {
    ASSERT_TRUE(replace_drift_baseline(db_, "P", {entry("old", 1, 1, "h")}));
    // The third insert repeats a path and breaks the primary key.
    auto replaced = replace_drift_baseline(db_, "P", {entry("a", 1, 1, "h"), entry("b", 1, 1, "h"), entry("a", 2, 2, "h")});
    // The entries "a" and "b" are valid on their own, so a replacement that was not undone as a
    // whole would leave them behind and lose "old".
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().kind(), AppError::Kind::Database);
    // A project that does not exist is refused by the foreign key, as a whole.
    EXPECT_FALSE(replace_drift_baseline(db_, "nope", {entry("a", 1, 1, "h")}));
    EXPECT_EQ(stored(), (std::vector<std::string>{"old|1|h"}));
    // Counting over all projects catches a row left under "nope", which stored() would filter out.
    EXPECT_EQ(kestrune::testing::query_rows(db_, "SELECT count(*) FROM drift_baseline"), (std::vector<std::string>{"1"}));
}

TEST_F(DriftBaselineTest, ChangedFilesAgainstTheBaseline) {
    write_file(repo_ / "same", "12345");
    auto files = RepoFiles::open(repo_);
    ASSERT_TRUE(files);
    const std::string same_hash = util::sha256_hex("12345");
    const BaselineMap baseline = {
        {"same", entry("same", 5, 100, same_hash)},
        {"unhashed", entry("unhashed", 5, 100, std::nullopt)},
    };
    // The cases follow the order of the tests: another size means changed, equal size and time
    // means unchanged, and only equal size with another time leads to the hash. "same" walked at
    // 200 against 100 is hashed, matches and is unchanged. The "size changed" case is decided by
    // the walked size of 6, as the file on disk still has 5 bytes.
    struct Case {
        const char* what;
        monitor::FsSnapshotEntry walked;
        bool changed;
    } cases[] = {
        {"rewritten with the same bytes", {"same", 5, 200, {}}, false},
        {"same size and time (content not read)", {"same", 5, 100, {}}, false},
        {"size changed", {"same", 6, 100, {}}, true},
        {"no hash recorded, time changed", {"unhashed", 5, 200, {}}, true},
        {"no hash recorded, same size and time", {"unhashed", 5, 100, {}}, false},
        {"new file", {"new", 1, 1, {}}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(changed_since_baseline(*files, c.walked, baseline), c.changed) << c.what;

    // Same size, new time, other content: changed; a file that cannot be read counts as changed.
    write_file(repo_ / "same", "54321");
    EXPECT_TRUE(changed_since_baseline(*files, {"same", 5, 300, {}}, baseline));
    fs::remove(repo_ / "same");
    // With the file gone there is no hash to match the recorded one, as for a file that vanishes
    // between the walk and the read.
    EXPECT_TRUE(changed_since_baseline(*files, {"same", 5, 300, {}}, baseline));
}

TEST_F(DriftBaselineTest, LinkBelowTheRootIsNotReadThrough) {
    write_file(folder_ / "outside.txt", "outside");
    write_file(repo_ / "in.txt", "inside");
    fs::create_directories(repo_ / "d");
    fs::create_symlink(folder_ / "outside.txt", repo_ / "d/out.txt");
    // This link stands in the middle of a path: "up/outside.txt" names a real file, so an ordinary
    // open would reach it. The link in "d" tests the last part of a path instead.
    fs::create_directory_symlink(folder_.path(), repo_ / "up");
    auto files = RepoFiles::open(repo_);
    ASSERT_TRUE(files);
    // A plain file reads fine under the same limit of 100, so the empty results below come from
    // the links and not from the size.
    EXPECT_EQ(files->read_text("in.txt", 100), "inside");
    EXPECT_EQ(files->read_text("d/out.txt", 100), std::nullopt);
    EXPECT_EQ(files->sha256_hex("d/out.txt"), std::nullopt);
    EXPECT_EQ(files->read_text("up/outside.txt", 100), std::nullopt);
    EXPECT_EQ(files->sha256_hex("up/outside.txt"), std::nullopt);
}

}  // namespace kestrune::services::drift::baseline_test
