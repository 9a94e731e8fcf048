// Staging the MCP server executable into binaries/, and where it is looked for.
#include "sidecar/staging.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>
#include <utime.h>

#include "support/temp_folder.hpp"

namespace kestrune::sidecar {
namespace {

namespace fs = std::filesystem;

// Checks when the executable beside the program is copied into binaries/, when staging refuses it,
// and in which order the places for it are searched. The staging tests write tiny files with fixed
// modes and set their times by hand, so each decision rests on known sizes and dates and not on
// the clock. A file's time has to be set after its content, because writing renews it. The
// locating test creates candidates from the back of the list to the front, so that each new one
// must win over those already there.
void write_exe(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(path.c_str(), 0755);
}

// Sets access and modification time alike, in whole seconds.
void set_mtime(const fs::path& path, std::time_t seconds) {
    utimbuf times{seconds, seconds};
    ::utime(path.c_str(), &times);
}

// Whether staging copied; a failure fails the test.
bool staged_copy(const fs::path& program) {
    auto staged = stage_sidecar_binary_in(program);
    EXPECT_TRUE(staged) << staged.error();
    // The outer test is for an error, the inner value tells whether a copy was made. An error also
    // returns false, but the expectation above has failed the test by then.
    return staged && *staged;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The empty braces build the end iterator. A file that cannot be opened reads as an empty
    // string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SidecarStaging, CopiesWhenMissingChangedOrNewerAndOnlyThen) {
    testing::TempFolder program("stage");
    const fs::path source = program.path() / "kestrune-mcp-server";
    const fs::path staged = program.path() / "binaries" / "kestrune-mcp-server";

    // Nothing beside the program: nothing to do, and no folder made.
    EXPECT_FALSE(staged_copy(program.path()));
    EXPECT_FALSE(fs::exists(program.path() / "binaries"));

    write_exe(source, "v1");
    set_mtime(source, 1'000'000);
    EXPECT_TRUE(staged_copy(program.path()));
    EXPECT_EQ(read_all(staged), "v1");
    struct stat info {};
    ASSERT_EQ(::stat(staged.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0755u) << "the copy keeps the executable's mode";
    // With equal size and equal time the copy counts as current.
    set_mtime(staged, 1'000'000);
    EXPECT_FALSE(staged_copy(program.path())) << "a current copy was copied again";

    struct Case {
        const char* what;
        std::string bytes;
        std::time_t source_mtime;
        bool copies;
    };
    // Each case builds on the staged file the one before it left, so their order matters. The
    // staged time is set to 1'000'050 each round: 1'000'100 is later and copies; 900'000 with two
    // bytes again does not, although the content differs; nine bytes against two copies despite
    // the older time.
    const Case cases[] = {
        {"same size, written later", "v2", 1'000'100, true},
        {"same size, older", "v3", 900'000, false},
        {"another size, older", "v4-longer", 900'000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Read before staging runs, as the expected content for the case that must not copy.
        const std::string before = read_all(staged);
        write_exe(source, c.bytes);
        set_mtime(source, c.source_mtime);
        set_mtime(staged, 1'000'050);
        EXPECT_EQ(staged_copy(program.path()), c.copies);
        EXPECT_EQ(read_all(staged), c.copies ? c.bytes : before);
    }
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(program.path() / "binaries"), fs::directory_iterator()), 1);
}

TEST(SidecarStaging, AFolderThatCannotBeMadeIsAnError) {
    testing::TempFolder program("stage-fail");
    write_exe(program.path() / "kestrune-mcp-server", "v1");
    // A plain file takes the folder's name, so making the folder fails for root too, which a
    // permission-based obstacle would not ensure.
    std::ofstream(program.path() / "binaries") << "a file where the folder belongs";
    auto staged = stage_sidecar_binary_in(program.path());
    EXPECT_FALSE(staged);
}

// The launch runs no file its group or others may write; staging applies the same rule, so such a
// file beside the program never replaces the good staged copy.
TEST(SidecarStaging, AnExecutableTheLaunchWouldRefuseIsNotStaged) {
    testing::TempFolder program("stage-loose");
    const fs::path source = program.path() / "kestrune-mcp-server";
    const fs::path staged = program.path() / "binaries" / "kestrune-mcp-server";
    write_exe(source, "good");
    set_mtime(source, 1'000'000);
    ASSERT_TRUE(staged_copy(program.path()));
    // 0775 lets the group write and 0757 lets others write; either alone is enough for a refusal.
    for (const mode_t loose : {mode_t{0775}, mode_t{0757}}) {
        // The ten bytes differ in size from the staged four, so a copy would be due and the mode
        // is what prevents it. write_exe sets 0755 again, hence the chmod after it.
        write_exe(source, "loose copy");
        ::chmod(source.c_str(), loose);
        set_mtime(source, 2'000'000);
        auto refused = stage_sidecar_binary_in(program.path());
        ASSERT_FALSE(refused) << std::oct << loose;
        EXPECT_NE(refused.error().to_string().find("writable by other users"), std::string::npos) << refused.error();
        EXPECT_EQ(read_all(staged), "good") << std::oct << loose;
    }
}

TEST(SidecarLocating, CandidatesInOrderAndTheFirstThatExists) {
    testing::TempFolder dir("locate");
    const fs::path e = dir.path() / "program";
    const fs::path r = dir.path() / "resources";
    // The plain name comes first, beside the program and in its binaries, then in the same two
    // places under resources. The names with a platform suffix come last, under the program's
    // binaries.
    const std::vector<fs::path> all = {
        e / "kestrune-mcp-server",
        e / "binaries" / "kestrune-mcp-server",
        r / "kestrune-mcp-server",
        r / "binaries" / "kestrune-mcp-server",
        e / "binaries" / "kestrune-mcp-server-x86_64-pc-windows-msvc.exe",
        e / "binaries" / "kestrune-mcp-server-x86_64-unknown-linux-gnu",
        e / "binaries" / "kestrune-mcp-server-aarch64-unknown-linux-gnu",
        e / "binaries" / "kestrune-mcp-server-x86_64-apple-darwin",
        e / "binaries" / "kestrune-mcp-server-aarch64-apple-darwin",
    };
    EXPECT_EQ(sidecar_candidates({e, r}), all);
    // Without a resource folder, entries 2 and 3 drop out and the rest keep their order.
    EXPECT_EQ(sidecar_candidates({e, std::nullopt}),
              (std::vector<fs::path>{all[0], all[1], all[4], all[5], all[6], all[7], all[8]}));
    // Resources alone give two paths, as the suffixed names are not looked for there.
    EXPECT_EQ(sidecar_candidates({std::nullopt, r}), (std::vector<fs::path>{all[2], all[3]}));
    EXPECT_TRUE(sidecar_candidates({}).empty());

    // None exists: every path tried comes back.
    auto none = locate_sidecar_binary({e, r});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), all);

    fs::create_directories(e / "binaries");
    // Entry 5 is the only file so far, so the search has to pass over five missing paths to reach
    // it.
    write_exe(all[5], "triple");
    EXPECT_EQ(locate_sidecar_binary({e, r}), all[5]);
    // A folder of the name counts too, and an earlier candidate wins.
    fs::create_directories(all[3]);
    EXPECT_EQ(locate_sidecar_binary({e, r}), all[3]);
    write_exe(all[1], "staged");
    // Entries 3 and 5 still exist, so it is the order that decides here.
    EXPECT_EQ(locate_sidecar_binary({e, r}), all[1]);
}

}  // namespace
}  // namespace kestrune::sidecar
