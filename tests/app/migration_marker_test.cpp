// The MCP migration marker: current only when it holds the running version, found under the
// profile folder, rewritten whole.
#include "startup/migration_marker.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/file_bytes.hpp"
#include "support/isolated_home.hpp"

namespace kestrune::startup {
namespace {

namespace fs = std::filesystem;
using kestrune::testing::IsolatedHome;
using kestrune::testing::TempFolder;

// Binary mode puts line ends and bytes that are not UTF-8 on disk as given. The parent folder has
// to exist already, since opening a stream creates none.
void write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

using kestrune::testing::read_bytes;

TEST(MigrationMarkerTest, StaleUnlessItHoldsTheRunningVersion) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: no file
        bool stale;
    };
    // The marker text is trimmed at both ends, then compared whole, so "1.0.8-beta" and "1.0. 8"
    // do not pass for "1.0.8". The Unicode literal is split in two because a hex escape takes in
    // the digits after it: unsplit, the "1" of the version would join \x83.
    const Case cases[] = {
        {"same version", "1.0.8", false},
        {"version and line end", "1.0.8\n", false},
        {"version and CRLF", "1.0.8\r\n", false},
        {"surrounded by Unicode white space", "\xE2\x80\x83" "1.0.8\xC2\xA0\n", false},
        {"older version", "1.0.7", true},
        {"version with a suffix", "1.0.8-beta", true},
        {"empty", "", true},
        {"white space inside", "1.0. 8", true},
        {"not UTF-8", "1.0.8\xff", true},
        {"missing", std::nullopt, true},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path marker = folder.path() / "migrated_mcp_http";
        // Clears the marker of the case before, without which the "missing" case would find a
        // file.
        fs::remove(marker);
        if (c.content) write_bytes(marker, *c.content);
        EXPECT_EQ(marker_is_stale(marker, "1.0.8"), c.stale);
    }
}

// The path exists here but cannot be read as text, which has to count as stale just as a missing
// file does.
TEST(MigrationMarkerTest, FolderInPlaceOfTheMarkerIsStale) {
    TempFolder folder;
    fs::create_directories(folder.path() / "migrated_mcp_http");
    EXPECT_TRUE(marker_is_stale(folder.path() / "migrated_mcp_http", "1.0.8"));
}

TEST(MigrationMarkerTest, PathIsUnderTheProfileFolder) {
    IsolatedHome home;
    EXPECT_EQ(migration_marker_path(), home.home() / ".kestrune" / "migrated_mcp_http");

    // Without HOME the passwd entry names the profile; the marker never lands in a relative place.
    home.env().set("HOME", std::nullopt);
    // Having no path at all is accepted. When there is one, going up two parents strips the file
    // name and .kestrune, which leaves the profile folder, and that must no longer be the isolated
    // home.
    if (auto path = migration_marker_path()) {
        EXPECT_TRUE(path->is_absolute());
        EXPECT_NE(path->parent_path().parent_path(), home.home());
        EXPECT_EQ(path->filename(), "migrated_mcp_http");
        EXPECT_EQ(path->parent_path().filename(), ".kestrune");
    }
}

// Neither "profile" nor ".kestrune" exists yet, so the first write has to create both levels. The
// last check ties writer to reader: what one writes, the other accepts as current.
TEST(MigrationMarkerTest, WriteCreatesTheFolderAndReplacesTheText) {
    TempFolder folder;
    const fs::path marker = folder.path() / "profile" / ".kestrune" / "migrated_mcp_http";
    ASSERT_TRUE(write_migration_marker(marker, "1.0.7"));
    EXPECT_EQ(read_bytes(marker), "1.0.7");
    ASSERT_TRUE(write_migration_marker(marker, "1.0.8"));
    EXPECT_EQ(read_bytes(marker), "1.0.8");
    EXPECT_FALSE(marker_is_stale(marker, "1.0.8"));
}

// The failure comes back as a false result, and the file in the way is neither removed nor
// overwritten.
TEST(MigrationMarkerTest, WriteFailsWhenAFileStandsWhereTheFolderGoes) {
    TempFolder folder;
    write_bytes(folder.path() / ".kestrune", "not a folder");
    EXPECT_FALSE(write_migration_marker(folder.path() / ".kestrune" / "migrated_mcp_http", "1.0.8"));
    EXPECT_EQ(read_bytes(folder.path() / ".kestrune"), "not a folder");
}

}  // namespace
}  // namespace kestrune::startup
