/*
 * Checks that file work below an opened root stays below it, whatever links are planted on the
 * way, at the target or at a temporary name. Plain file calls prepare the folders and inspect the
 * result, while the calls under test go through a ConfinedDir, so the two views check each other.
 * The fixture's tests run under both path resolvers. Later tests cover which permission bits a
 * replaced file ends up with and how a conditional replace gives way to another writer.
 */
#include "platform/confined_fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"

namespace kestrune::platform {
namespace {

namespace fs = std::filesystem;

// Reads by path and follows links. A missing file also gives "", so a test that must tell missing
// from empty checks for existence itself.
std::string content_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Makes the parent folders as needed and overwrites in place, which keeps the mode of a file that
// is already there.
void put(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Every test runs once with openat2 and once with the per-component walk kernels without it use,
// so both roads are held to the same refusals.
class ConfinedFs : public ::testing::TestWithParam<ResolveMode> {
protected:
    // The mode is set by a free function and not on a ConfinedDir, so it would carry over into
    // later tests if TearDown did not put it back.
    void SetUp() override { set_resolve_mode(GetParam()); }
    void TearDown() override { set_resolve_mode(ResolveMode::Openat2); }

    // Must stay ahead of root and outside, which are built from it: members are initialised in the
    // order they are declared.
    testing::TempFolder temp{"confined"};
    fs::path root = temp / "project";
    fs::path outside = temp / "elsewhere";
    // Creates both folders first, since opening a missing root is an error and the links in the
    // tests need a real target outside.
    ConfinedDir open_root() {
        fs::create_directories(root);
        fs::create_directories(outside);
        return ConfinedDir::open_root(root).value();
    }
};

TEST_P(ConfinedFs, LinkOnTheWayIsNamedAndNotFollowed) {
    ConfinedDir dir = open_root();
    put(outside / "inner/file", "theirs");
    fs::create_directories(root / "a");
    fs::create_directory_symlink(outside, root / "a/link");

    auto reached = dir.open_dir("a/link/inner");
    ASSERT_FALSE(reached);
    EXPECT_EQ(reached.error().kind, ConfinedError::Kind::Link);
    // The error names the link itself, not the path asked for, so the user can be told which
    // component to look at.
    EXPECT_EQ(reached.error().path, root / "a/link");

    auto created = dir.open_dir("a/link/new", ConfinedDir::Missing::Create);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().kind, ConfinedError::Kind::Link);
    // A refusal alone is not enough: creating the missing folder must not have happened through
    // the link first.
    EXPECT_FALSE(fs::exists(outside / "new"));

    // Resolved plainly this would be the folder above the root. The dots are turned down as
    // invalid input, even though creating was allowed.
    auto dotdot = dir.open_dir("a/../..", ConfinedDir::Missing::Create);
    ASSERT_FALSE(dotdot);
    EXPECT_EQ(dotdot.error().error, EINVAL);
}

TEST_P(ConfinedFs, FolderSwappedForALinkAfterOpeningCannotRedirectTheWrite) {
    ConfinedDir dir = open_root();
    auto folder = dir.open_dir("cfg", ConfinedDir::Missing::Create);
    ASSERT_TRUE(folder);
    // The folder is moved away and a link to the outside put in its place; the write still lands in
    // the folder the descriptor holds, never outside.
    fs::rename(root / "cfg", root / "moved");
    // From here the name cfg leads outside, while the descriptor opened before still refers to the
    // folder now called moved.
    fs::create_directory_symlink(outside, root / "cfg");
    ASSERT_TRUE(folder->replace_file("settings.json", "{}", std::nullopt));
    EXPECT_EQ(content_of(root / "moved/settings.json"), "{}");
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_P(ConfinedFs, LinkPlantedAtATemporaryNameIsPassedOver) {
    ConfinedDir dir = open_root();
    put(outside / "victim", "untouched");
    fs::create_symlink(outside / "victim", root / ".tmpPLANT");
    std::vector<std::string> names = {".tmpPLANT", ".tmpFRESH"};
    std::size_t next = 0;
    // The name source is passed in so that the collision is certain. The first name is taken by
    // the link and the second is free, so next ends at 2.
    auto written = dir.replace_file("target.json", "new", std::nullopt, [&] { return names[next++]; });
    ASSERT_TRUE(written);
    EXPECT_EQ(next, 2u);
    EXPECT_EQ(content_of(outside / "victim"), "untouched");
    EXPECT_TRUE(fs::is_symlink(root / ".tmpPLANT"));
    EXPECT_EQ(content_of(root / "target.json"), "new");
    // The temporary file was renamed onto the target, so its own name is gone.
    EXPECT_FALSE(fs::exists(root / ".tmpFRESH"));
}

TEST_P(ConfinedFs, LinkAtTheTargetIsRefusedAndLeftAsItIs) {
    ConfinedDir dir = open_root();
    put(outside / "victim", "untouched");
    fs::create_symlink(outside / "victim", root / "target.json");

    auto written = dir.replace_file("target.json", "new", 0600);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, ConfinedError::Kind::Link);
    auto read = dir.read_file("target.json");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, ConfinedError::Kind::Link);
    EXPECT_EQ(content_of(outside / "victim"), "untouched");
    EXPECT_TRUE(fs::is_symlink(root / "target.json"));
    // The listing shows that the refused write left no temporary file behind.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(root)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"target.json"});
}

TEST_P(ConfinedFs, ReplaceKeepsTheModeUnlessOneIsGiven) {
    ConfinedDir dir = open_root();
    put(root / "kept", "old");
    fs::permissions(root / "kept", fs::perms(0640));
    ASSERT_TRUE(dir.replace_file("kept", "new", std::nullopt));
    EXPECT_EQ(testing::file_mode(root / "kept"), 0640u);

    // With the umask at 0 nothing is masked off, so the 0600 below must come from the requested
    // mode and not from a strict umask that happened to hide the other bits.
    testing::ScopedUmask umask(0);
    ASSERT_TRUE(dir.replace_file("secret", "token", 0600));
    EXPECT_EQ(testing::file_mode(root / "secret"), 0600u);
    // An explicit mode wins over the one the file has: kept goes from 0640 to 0600.
    ASSERT_TRUE(dir.replace_file("kept", "newer", 0600));
    EXPECT_EQ(testing::file_mode(root / "kept"), 0600u);
    EXPECT_EQ(content_of(root / "kept"), "newer");
}

TEST_P(ConfinedFs, CreateFileIsExclusiveAndRemovalsReportWhatHappened) {
    ConfinedDir dir = open_root();
    ASSERT_TRUE(dir.create_file("backup", "data", 0600));
    // The second create must fail without touching the first content, so it cannot be used to
    // overwrite a backup.
    auto again = dir.create_file("backup", "other", 0600);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().error, EEXIST);
    EXPECT_EQ(content_of(root / "backup"), "data");

    EXPECT_EQ(dir.remove_file("backup"), true);
    // An absent file is a plain false and not an error, so removing twice is fine.
    EXPECT_EQ(dir.remove_file("backup"), false);

    fs::create_directories(root / "full");
    put(root / "full/user-file", "x");
    fs::create_directories(root / "empty");
    // False covers a folder with something in it as well as one that is already gone, as the
    // second removal of "empty" shows.
    EXPECT_EQ(dir.remove_dir_if_empty("full"), false);
    EXPECT_EQ(dir.remove_dir_if_empty("empty"), true);
    EXPECT_EQ(dir.remove_dir_if_empty("empty"), false);
    EXPECT_TRUE(fs::exists(root / "full/user-file"));
}

TEST_P(ConfinedFs, ReadRefusesWhatIsNotARegularFile) {
    ConfinedDir dir = open_root();
    fs::create_directories(root / "folder");
    // Opening a fifo for reading normally blocks until a writer comes, and there is none here, so
    // a read that did not guard against it would hang the test.
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(dir.read_file("folder").error().error, EISDIR);
    EXPECT_EQ(dir.read_file("fifo").error().error, EINVAL);
    // Absence is a successful read that holds no content, which keeps it apart from an empty file.
    EXPECT_EQ(dir.read_file("absent").value(), std::nullopt);
}

TEST_P(ConfinedFs, APrefixReadReportsTheFileItOpened) {
    ConfinedDir dir = open_root();
    put(root / "sub/file", "abc");
    struct stat opened {};
    EXPECT_EQ(dir.read_file_prefix("sub/file", 2, &opened).value(), "ab");
    struct stat on_disk {};
    ASSERT_EQ(::stat((root / "sub/file").c_str(), &on_disk), 0);
    // Inode and device together identify the file, so the reported data belongs to the one opened
    // and not to some other at the same name.
    EXPECT_EQ(opened.st_ino, on_disk.st_ino);
    EXPECT_EQ(opened.st_dev, on_disk.st_dev);
}

// The program reads a repository's files to learn what they hold; a read that stamped each file's
// access time rewrote every inode of a large repository on its first pass (a file whose access
// time lies before its change is stamped at its next read, also under relatime).
TEST_P(ConfinedFs, AReadLeavesTheFilesAccessTimeAsItWas) {
    ConfinedDir dir = open_root();
    put(root / "sub/file", "abc");
    struct stat written {};
    ASSERT_EQ(::stat((root / "sub/file").c_str(), &written), 0);
    // Puts the access time two days (2 * 86400 s) before the last write and leaves the
    // modification time alone. Under relatime an access time older than the change is updated by
    // the next read, so an ordinary read would show up here.
    const struct timespec times[2] = {{written.st_mtim.tv_sec - 2 * 86400, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root / "sub/file").c_str(), times, 0), 0);
    EXPECT_EQ(dir.read_file_prefix("sub/file", 2).value(), "ab");
    struct stat after {};
    ASSERT_EQ(::stat((root / "sub/file").c_str(), &after), 0);
    EXPECT_EQ(after.st_atim.tv_sec, times[0].tv_sec);
}

TEST_P(ConfinedFs, ARootWithALinkOnItsWayIsRefusedAndNamed) {
    // Called for the folders it makes; the handle is not needed.
    open_root();
    fs::create_directory_symlink(outside, temp / "swapped");
    // This link leads back to the temporary folder, so up/project is the real root by a detour. It
    // is refused all the same: the link on the way counts, not where it ends.
    fs::create_directory_symlink(temp.path(), temp / "up");

    auto swapped = ConfinedDir::open_root(temp / "swapped");
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error().kind, ConfinedError::Kind::Link);
    EXPECT_EQ(swapped.error().path, temp / "swapped");
    auto higher = ConfinedDir::open_root(temp / "up" / "project");
    ASSERT_FALSE(higher);
    EXPECT_EQ(higher.error().kind, ConfinedError::Kind::Link);
    EXPECT_EQ(higher.error().path, temp / "up");

    // The same folder by its own path, however it is spelled, opens.
    EXPECT_TRUE(ConfinedDir::open_root(root / "." / ""));
    auto missing = ConfinedDir::open_root(temp / "absent");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().error, ENOENT);
}

TEST_P(ConfinedFs, EntryNamesListTheFolder) {
    ConfinedDir dir = open_root();
    put(root / "a", "");
    fs::create_directories(root / "b");
    auto names = dir.entry_names();
    ASSERT_TRUE(names);
    // Directory entries come in no fixed order, so they are sorted before the comparison.
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"a", "b"}));
    // The folder's own descriptor stays usable after a listing.
    EXPECT_EQ(dir.read_file("a").value(), "");
}

TEST_P(ConfinedFs, ASecretFileGetsItsOwnBitsBackOnceTheSecretLeaves) {
    ConfinedDir dir = open_root();
    // With this umask a new file made with 0666 ends up as 0644, which is what the plain file is
    // expected to have below.
    testing::ScopedUmask umask(022);
    put(root / "settings.json", "{}");
    fs::permissions(root / "settings.json", fs::perms(0640));

    ASSERT_TRUE(dir.replace_file("settings.json", "secret", ReplaceMode::secret()));
    EXPECT_EQ(testing::file_mode(root / "settings.json"), 0600u);
    // The second secret write finds the file at 0600. Those bits must not replace the remembered
    // 0640, or the restore further down would give 0600.
    ASSERT_TRUE(dir.replace_file("settings.json", "secret again", ReplaceMode::secret()));
    EXPECT_EQ(testing::file_mode(root / "settings.json"), 0600u);
    // A file that never held a secret through this road keeps whatever it has.
    ASSERT_TRUE(dir.replace_file("plain", "x", ReplaceMode::unsecret()));
    EXPECT_EQ(testing::file_mode(root / "plain"), 0644u);

    // Probes whether the file system takes a user attribute. The restore checks after this point
    // depend on that, while the checks above hold without it.
    if (::setxattr((root / "plain").c_str(), "user.kestrune.probe", "1", 1, 0) != 0) {
        GTEST_SKIP() << "this file system keeps no extended attributes";
    }
    ASSERT_TRUE(dir.replace_file("settings.json", "{}", ReplaceMode::unsecret()));
    EXPECT_EQ(testing::file_mode(root / "settings.json"), 0640u);
    EXPECT_EQ(content_of(root / "settings.json"), "{}");
    // Remembered once: a later write keeps the bits it now has.
    fs::permissions(root / "settings.json", fs::perms(0600));
    ASSERT_TRUE(dir.replace_file("settings.json", "{}", ReplaceMode::unsecret()));
    EXPECT_EQ(testing::file_mode(root / "settings.json"), 0600u);

    // Bits someone set while the secret was in (a chmod, then the secret written again) are the
    // ones it gets back, not those from before the first secret.
    fs::permissions(root / "settings.json", fs::perms(0644));
    // The first secret write finds 0644, then the owner sets 0640, and the second write finds
    // that. The file goes to 0600 while the secret is in and comes back as 0640, not 0644.
    ASSERT_TRUE(dir.replace_file("settings.json", "secret", ReplaceMode::secret()));
    fs::permissions(root / "settings.json", fs::perms(0640));
    ASSERT_TRUE(dir.replace_file("settings.json", "secret", ReplaceMode::secret()));
    EXPECT_EQ(testing::file_mode(root / "settings.json"), 0600u);
    ASSERT_TRUE(dir.replace_file("settings.json", "{}", ReplaceMode::unsecret()));
    EXPECT_EQ(testing::file_mode(root / "settings.json"), 0640u);
}

// Another writer (an agent granting a permission: write a file beside, rename it over) whose write
// lands in the last moment before a conditional replace puts its file in place: the replace gives
// way and their write stands, whichever way they wrote; with nobody else writing it goes through.
// Either way nothing but the target is left in the folder.
TEST_P(ConfinedFs, AnotherWritersWriteJustBeforeAConditionalReplaceStands) {
    ConfinedDir dir = open_root();
    const fs::path target = root / "settings.json";
    // The text is copied into the returned function because the parameter is gone by the time it
    // runs. The target is held by reference and outlives the cases.
    const auto replace_over = [&](std::string text) {
        return [&target, text](const fs::path&) {
            put(target.parent_path() / "settings.json.agent-tmp", text);
            fs::rename(target.parent_path() / "settings.json.agent-tmp", target);
        };
    };
    struct Case {
        const char* what;
        std::optional<std::string> read;  // none: the file was missing
        std::function<void(const fs::path&)> other_writer;
        bool placed;
        std::optional<std::string> left;  // none: no file
    };
    // The cases cover a new file renamed over the target, the same file rewritten, a file
    // appearing, a file vanishing, and the two quiet runs in which our text must land.
    const std::vector<Case> cases = {
        {"their replace", "as read", replace_over("theirs"), false, "theirs"},
        {"their write in place", "as read", [&](const fs::path&) { std::ofstream(target, std::ios::trunc) << "in place"; },
         false, "in place"},
        {"their file made where none was", std::nullopt, replace_over("made"), false, "made"},
        {"their removal", "as read", [&](const fs::path&) { fs::remove(target); }, false, std::nullopt},
        {"nobody else", "as read", [](const fs::path&) {}, true, "ours"},
        {"nobody else, no file before", std::nullopt, [](const fs::path&) {}, true, "ours"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one target, so what the previous one left is removed before this one's
        // starting state is written.
        fs::remove(target);
        if (c.read) put(target, *c.read);
        std::vector<fs::path> held_at;
        // While this object lives, its function is called with the target path just before the new
        // file is put in place, which lets the other writer strike at that moment without a second
        // thread.
        const BeforePutInPlace hold([&](const fs::path& at) {
            held_at.push_back(at);
            c.other_writer(at);
        });
        // The second argument is what the caller last read, and an empty optional means that no
        // file was there. Losing to another writer is a successful result holding false, not an
        // error.
        auto placed = dir.replace_file_if_unchanged("settings.json", c.read, "ours", std::nullopt);
        ASSERT_TRUE(placed) << placed.error().error;
        EXPECT_EQ(*placed, c.placed);
        // The hook must have run once and for this target, otherwise the case would pass without
        // the other writer having had its turn.
        EXPECT_EQ(held_at, std::vector<fs::path>{target});
        if (c.left) {
            EXPECT_EQ(content_of(target), *c.left);
        } else {
            EXPECT_FALSE(fs::exists(target));
        }
        std::vector<std::string> entries;
        for (const auto& entry : fs::directory_iterator(root)) entries.push_back(entry.path().filename().string());
        EXPECT_EQ(entries, c.left ? std::vector<std::string>{"settings.json"} : std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(BothResolvers, ConfinedFs, ::testing::Values(ResolveMode::Openat2, ResolveMode::ComponentWalk),
                         [](const ::testing::TestParamInfo<ResolveMode>& info) {
                             // The names become part of the test names, so a failure shows which
                             // resolver it belongs to.
                             return info.param == ResolveMode::Openat2 ? "Openat2" : "ComponentWalk";
                         });

TEST(RandomTempName, IsHiddenAndUnpredictable) {
    const std::string a = random_temp_name();
    const std::string b = random_temp_name();
    EXPECT_TRUE(a.starts_with(".tmp"));
    // Four characters are the ".tmp" prefix, which leaves six that can vary.
    EXPECT_EQ(a.size(), 10u);
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace kestrune::platform
