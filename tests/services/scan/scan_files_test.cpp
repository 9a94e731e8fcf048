// Reading and listing a scanned folder: capped UTF-8 reads, link-free listings, case-insensitive
// path resolution and root-relative paths.
#include "services/scan/scan_files.hpp"

#include <gtest/gtest.h>

#include "services/monitor/monitor_test_files.hpp"
#include "services/scan/scan_types.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::scan::scan_files_test {
namespace {

namespace fs = std::filesystem;
using kestrune::testing::write_text;

TEST(ReadTextCapped, KeepsValidUtf8PrefixesAndRefusesBinaryFiles) {
    const kestrune::testing::TempFolder root("scanfiles");
    const std::string euro = "\xE2\x82\xAC";
    // The limit counts characters, not bytes: two euro signs are six bytes. A bad byte within the
    // limit empties the whole result instead of leaving "ab", but one past it is not held against
    // the file: with "abcd\xFF" and limit 3 the result is "abc". "cd" is a separate literal
    // because a hex escape takes in all hex digits that follow, so "\xFFcd" would be a single
    // escape.
    const struct {
        std::string_view name;
        std::string bytes;
        std::size_t limit;
        std::string expected;
    } cases[] = {
        {"short", "hello", 10, "hello"},
        {"cut at limit", "abcdef", 3, "abc"},
        {"multi-byte counted as characters", euro + euro + euro, 2, euro + euro},
        {"invalid byte inside the limit", std::string("ab\xFF") + "cd", 10, ""},
        {"invalid byte past the limit", std::string("abcd\xFF"), 3, "abc"},
        {"character cut by the read window", "aa" + euro, 2, "aa"},
        {"empty file", "", 10, ""},
    };
    for (const auto& c : cases) {
        // The same file is rewritten for each case, so the cases rely on write_text replacing the
        // old content.
        write_text(root / "f.txt", c.bytes);
        EXPECT_EQ(read_text_capped(root.path(), root / "f.txt", c.limit), c.expected) << c.name;
    }
}

TEST(ReadTextCapped, NeverReadsThroughLinksOrOutsideTheRoot) {
    const kestrune::testing::TempFolder root("scanfiles");
    const kestrune::testing::TempFolder outside("scanout");
    write_text(outside / "secret.txt", "secret");
    fs::create_directory_symlink(outside.path(), root / "linked");
    fs::create_symlink(outside / "secret.txt", root / "link.txt");
    fs::create_directory(root / "dir");
    // Here the last component is an ordinary file and the link is a folder above it, so checking
    // only the last component would let the read through.
    EXPECT_EQ(read_text_capped(root.path(), root / "linked" / "secret.txt", 100), "");
    EXPECT_EQ(read_text_capped(root.path(), root / "link.txt", 100), "");
    // No link is involved this time; the path is refused because it does not lie under the root.
    // All the refusals in this test give the same empty string as an empty file, so a caller
    // cannot tell them apart by the result.
    EXPECT_EQ(read_text_capped(root.path(), outside / "secret.txt", 100), "");
    EXPECT_EQ(read_text_capped(root.path(), root / "dir", 100), "");
    EXPECT_EQ(read_text_capped(root.path(), root / "missing.md", 100), "");
}

TEST(ReadTextCapped, DocumentLimitKeepsTheFirst80000Characters) {
    const kestrune::testing::TempFolder root("scanfiles");
    std::string long_text;
    // Each letter is one byte, so 80000 characters are the first 80000 bytes. The repeating
    // alphabet also makes a shifted read show up as a difference.
    for (int i = 0; i < 200000; ++i) long_text += static_cast<char>('a' + i % 26);
    write_text(root / "long.md", long_text);
    EXPECT_EQ(read_text_capped(root.path(), root / "long.md", kDocumentPreviewChars), long_text.substr(0, 80000));

    // The byte C3 opens a two-byte character but is followed by 'a', which cannot continue it. It
    // stands at index 79999, the last place inside the limit, so the text is refused; one place
    // later it would be past the limit.
    std::string early_invalid = long_text.substr(0, 79999) + "\xC3" + long_text.substr(0, 1000);
    write_text(root / "early.md", early_invalid);
    EXPECT_EQ(read_text_capped(root.path(), root / "early.md", kDocumentPreviewChars), "");
}

TEST(ReadTextCapped, ReadsTheNamedFileItselfBelowALinkedRoot) {
    const kestrune::testing::TempFolder holder("scanfiles");
    write_text(holder / "real/a\\b.md", "backslash name");  // one file, not b.md inside a folder a
    write_text(holder / "real/a/b.md", "other file");
    // The root may itself be a link; links are refused below it, not at it.
    fs::create_directory_symlink(holder / "real", holder / "alias");
    // A backslash is an ordinary character in a POSIX file name, so the name must reach the file
    // system unchanged. Turning it into a slash would read "other file" instead.
    EXPECT_EQ(read_text_capped(holder / "alias", holder / "alias" / "a\\b.md", 100), "backslash name");
    EXPECT_EQ(read_text_capped(holder / "alias", holder / "alias" / "a" / "b.md", 100), "other file");
    // This path leads to the same existing file as the line above, but a ".." component is refused
    // even when it stays under the root.
    EXPECT_EQ(read_text_capped(holder / "alias", holder / "alias" / "a" / ".." / "a" / "b.md", 100), "");
}

TEST(ListDirEntries, LeavesLinksAndNonUtf8NamesOut) {
    const kestrune::testing::TempFolder root("scanfiles");
    write_text(root / "a.md", "a");
    fs::create_directory(root / "docs");
    fs::create_symlink(root / "a.md", root / "link.md");
    // FF cannot occur in UTF-8. The file system has to accept such a name, as the usual Linux ones
    // do.
    write_text(root.path() / std::string("bad\xFFname"), "x");
    std::vector<std::string> names;
    for (const auto& entry : list_dir_entries(root.path())) names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.md", "docs"}));
    // A folder that cannot be listed gives an empty list, the same as an empty folder.
    EXPECT_TRUE(list_dir_entries(root / "missing").empty());
}

TEST(ResolveRelativeCi, MatchesComponentsIgnoringAsciiCase) {
    const kestrune::testing::TempFolder root("scanfiles");
    fs::create_directories(root / ".GitHub" / "copilot");
    write_text(root / "Prisma" / "Schema.prisma", "model A {}");
    const std::vector<std::string> copilot{".github", "Copilot"};
    const std::vector<std::string> schema{"prisma", "schema.prisma"};
    // The result is a list because a case-sensitive file system can hold several spellings of one
    // name. The paths carry the spelling on disk, .GitHub, not the one asked for.
    EXPECT_EQ(resolve_relative_ci(root.path(), copilot, WantedKind::Folders),
              (std::vector<fs::path>{root / ".GitHub" / "copilot"}));
    // The wanted kind is tested on the end of the path: copilot exists, but as a folder, so asking
    // for files finds nothing.
    EXPECT_TRUE(resolve_relative_ci(root.path(), copilot, WantedKind::Files).empty());
    EXPECT_EQ(resolve_relative_ci(root.path(), schema, WantedKind::Files),
              (std::vector<fs::path>{root / "Prisma" / "Schema.prisma"}));
    EXPECT_TRUE(resolve_relative_ci(root.path(), {}, WantedKind::Files).empty());
}

TEST(RelativeScanPath, WritesRootRelativeSlashPaths) {
    EXPECT_EQ(relative_scan_path("/p/root", "/p/root/docs/a.md"), "docs/a.md");
    EXPECT_EQ(relative_scan_path("/p/root/", "/p/root/docs/a.md"), "docs/a.md");
    // A path outside the root comes back whole instead of failing, so the result is not certain to
    // be relative.
    EXPECT_EQ(relative_scan_path("/p/root", "/elsewhere/a.md"), "/elsewhere/a.md");
    // Backslashes become slashes in the written path, so files named a\b.md and a/b.md would both
    // give "a/b.md". The result is therefore no substitute for the full path when reading.
    EXPECT_EQ(relative_scan_path("/p/root", "/p/root/a\\b.md"), "a/b.md");
}

TEST(ScanNames, LanguageMarkersExtensionsAndContent) {
    EXPECT_EQ(language_of_marker("cargo.TOML"), "Rust");
    EXPECT_EQ(language_of_marker("package.json"), std::nullopt);
    EXPECT_EQ(file_extension("README.MD"), "MD");
    // A leading dot belongs to the name, so .env has no extension, while the second dot in
    // .env.example does start one. The case is kept, as MD above shows.
    EXPECT_EQ(file_extension(".env"), std::nullopt);
    EXPECT_EQ(file_extension(".env.example"), "example");
    EXPECT_EQ(file_extension("Makefile"), std::nullopt);
    // The quotes and the line break are escaped, so the raw literal holds a backslash and an n,
    // not a real line break.
    EXPECT_EQ(single_member_content("preview", "a \"b\"\n"), R"({"preview":"a \"b\"\n"})");
}

}  // namespace
}  // namespace kestrune::services::scan::scan_files_test
