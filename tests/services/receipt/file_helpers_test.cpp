// The file steps offered to the drift check and the second-pass analysis: bounded text reads,
// changes against a baseline hashed only when needed, gap sources that exist but cannot be read,
// and upload excerpts that never leave the root, never include sensitive files and are scrubbed.
#include "services/receipt/file_helpers.hpp"

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"
#include "util/sha256.hpp"

namespace kestrune::services::receipt {
namespace {

namespace fs = std::filesystem;

class FileHelpersTest : public ::testing::Test {
protected:
    void write(const std::string& rel, const std::string& content) {
        fs::create_directories((root() / rel).parent_path());
        std::ofstream(root() / rel, std::ios::binary) << content;
    }
    fs::path root() const { return folder_.path() / "root"; }
    kestrune::testing::TempFolder folder_{"file-helpers"};
};

TEST_F(FileHelpersTest, TextFilesAreBoundedAndExtensionsCaseSensitive) {
    write("a.txt", "a");
    write("b.PNG", "b");
    write("c.png", "c");
    write("big.txt", std::string(kTextFileMaxBytes + 1, 'x'));
    write("edge.txt", std::string(kTextFileMaxBytes, 'x'));
    write("bad.txt", "\xff\xfe");
    write(".env", "E=1");
    const auto files = text_files({"c.png", "big.txt", "bad.txt", "missing.txt", "a.txt", "b.PNG", ".env", "edge.txt"},
                                  root(), 3);
    std::vector<std::string> names;
    for (const auto& [path, content] : files) names.push_back(path);
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.PNG", ".env"}));
    EXPECT_EQ(text_files({"edge.txt"}, root(), 1).size(), 1u);
}

TEST_F(FileHelpersTest, ChangedManifestsHashOnlyWhenTheTimeAloneMoved) {
    write("same.json", "{}");
    write("grown.json", "{\"a\":1}");
    const std::string hash = util::sha256_hex("{}");
    const std::map<std::string, BaselineEntry> baseline = {
        {"same.json", {2, 100, hash}},        // touched, identical content: unchanged
        {"nohash.json", {2, 100, std::nullopt}},
        {"grown.json", {2, 100, hash}},
        {"still.json", {5, 100, std::nullopt}},
    };
    const std::vector<WalkEntry> walk = {
        {"same.json", 2, 200}, {"nohash.json", 2, 200}, {"grown.json", 7, 200}, {"still.json", 5, 100}, {"new.json", 1, 1}};
    EXPECT_EQ(changed_manifests(walk, baseline, root()),
              (std::vector<std::string>{"nohash.json", "grown.json", "new.json"}));
    EXPECT_EQ(changed_manifests(walk, {}, root()).size(), walk.size());
}

TEST_F(FileHelpersTest, UnreadableSourcesAreCleanedAndConfined) {
    write("src/locked.rs", "x");
    write("src/open.rs", "x");
    write(".env", "SECRET=1");
    fs::create_directories(root() / "src" / "dir");
    const auto open = [](const fs::path& file) {
        return file.filename() == "open.rs" ? 0 : (fs::exists(file) ? EACCES : ENOENT);
    };
    const auto found = unreadable_sources(
        {"src\\locked.rs", "./src/open.rs", "src/missing.rs", "src/dir", "src/", "/etc/passwd", "../outside.rs", ".env"},
        root(), open);
    EXPECT_EQ(found, std::vector<std::string>{"src/locked.rs"});
}

TEST_F(FileHelpersTest, UploadExcerptsStayInsideAndAreScrubbed) {
    std::string long_text;
    for (int i = 0; i < 60; ++i) long_text += "line " + std::to_string(i) + "\n";
    write("src/long.rs", long_text);
    write("src/key.rs", "let k = \"AKIAABCDEFGHIJKLMNOP\";\n");
    write("src/empty.rs", "");
    write(".env", "SECRET=1");
    std::ofstream(folder_.path() / "outside.rs") << "outside\n";
    fs::create_symlink(folder_.path() / "outside.rs", root() / "src" / "link.rs");
    const auto excerpts =
        upload_excerpts({"src/long.rs", "src/key.rs", "src/empty.rs", ".env", "src/link.rs", "../outside.rs"}, root());
    ASSERT_EQ(excerpts.size(), 2u);
    EXPECT_EQ(excerpts[0].first, "src/long.rs");
    EXPECT_TRUE(excerpts[0].second.starts_with("line 0\n"));
    EXPECT_TRUE(excerpts[0].second.ends_with("line 49")) << excerpts[0].second;
    EXPECT_EQ(excerpts[1].first, "src/key.rs");
    EXPECT_EQ(excerpts[1].second.find("AKIAABCDEFGHIJKLMNOP"), std::string::npos) << excerpts[1].second;
}

TEST_F(FileHelpersTest, DirEntriesLeaveLinksOut) {
    write("dir/file.txt", "x");
    fs::create_directories(root() / "dir" / "sub");
    fs::create_symlink(root() / "dir" / "sub", root() / "dir" / "link");
    std::vector<std::string> names;
    for (const auto& entry : dir_entries(root() / "dir")) names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"file.txt", "sub"}));
}

}  // namespace
}  // namespace kestrune::services::receipt
