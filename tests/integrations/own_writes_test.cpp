// The program's own writes inside a project: a file counts as the program's only while it is as
// the program's last write of it left it.
#include "integrations/own_writes.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "integrations/agent_file_writer.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::integrations {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes; }

TEST(OwnWritesTest, AFileIsTheProgramsWhileItHoldsWhatTheProgramLeft) {
    testing::TempFolder temp("own-writes");
    const fs::path root = temp.path();
    struct Case {
        const char* name;
        std::optional<std::string> program;    // what the program writes; none: it deletes the file
        std::optional<std::string> afterwards;  // what someone else leaves there then; none: nothing
        bool deleted_afterwards = false;
        bool programs;
    };
    const Case cases[] = {
        {"a write left as it is", "a\n", std::nullopt, false, true},
        {"a write the developer then edits", "a\n", "a\nmine\n", false, false},
        {"a write the developer then deletes", "a\n", std::nullopt, true, false},
        {"a deletion left as it is", std::nullopt, std::nullopt, false, true},
        {"a deletion the developer then undoes", std::nullopt, "back\n", false, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "file" + std::to_string(n++) + ".txt";
        put(root / name, "before\n");
        if (c.program) {
            ASSERT_TRUE(write_file_atomic(root, name, *c.program)) << c.name;
        } else {
            ASSERT_TRUE(remove_file_inside_root(root, name)) << c.name;
        }
        if (c.afterwards) put(root / name, *c.afterwards);
        if (c.deleted_afterwards) fs::remove(root / name);
        EXPECT_EQ(is_as_own_write_left_it(root / name), c.programs) << c.name;
    }
    // A file the program never wrote is never its, and another spelling of the path is the same file.
    put(root / "theirs.txt", "x\n");
    EXPECT_FALSE(is_as_own_write_left_it(root / "theirs.txt"));
    EXPECT_TRUE(is_as_own_write_left_it(root / "." / "file0.txt"));
}

// The names of the files made in `folder` meanwhile, read from the kernel's own record of them.
class CreatedNames {
public:
    explicit CreatedNames(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE);
    }
    ~CreatedNames() { ::close(fd_); }
    std::vector<std::string> taken() const {
        std::vector<std::string> names;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0) names.emplace_back(event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return names;
    }

private:
    int fd_;
};

// A write goes through a temporary file renamed into place; a watcher's batch may end while it is
// synced, so the temporary is reported as made, or made and gone: either way it is the program's.
TEST(OwnWritesTest, TheTemporaryFileAWriteGoesThroughIsTheProgramsWhateverItHolds) {
    testing::TempFolder temp("own-writes-temporary");
    const fs::path root = temp.path();
    put(root / "config.json", "{}\n");
    const CreatedNames created(root);
    ASSERT_TRUE(write_file_atomic(root, "config.json", "{\"a\": 1}\n"));
    const auto names = created.taken();
    ASSERT_EQ(names.size(), 1u);
    const fs::path temporary = root / names.front();
    ASSERT_FALSE(fs::exists(temporary));
    EXPECT_TRUE(is_as_own_write_left_it(temporary)) << "renamed into place";
    put(temporary, "{\"a\"");
    EXPECT_TRUE(is_as_own_write_left_it(temporary)) << "seen half written";
    EXPECT_TRUE(is_as_own_write_left_it(root / "config.json"));
}

// The notes are bounded: past `kOwnWritesKept` the note written longest ago goes first, and a file
// written again counts from its latest write, not its first.
TEST(OwnWritesTest, AFullSetOfNotesLetsTheLongestUnwrittenGoFirst) {
    testing::TempFolder temp("own-writes-full");
    const fs::path root = temp.path();
    const auto note = [&](const std::string& name) {
        put(root / name, name);
        note_own_write(root / name, std::string_view(name));
    };
    note("first");
    note("second");
    for (std::size_t i = 0; i + 2 < kOwnWritesKept; ++i) note("filler" + std::to_string(i));
    note("first");
    note("one-more");
    EXPECT_TRUE(is_as_own_write_left_it(root / "first")) << "written again, so now among the newest";
    EXPECT_FALSE(is_as_own_write_left_it(root / "second")) << "the longest unwritten, so the one that went";
    EXPECT_TRUE(is_as_own_write_left_it(root / "filler0"));
    EXPECT_TRUE(is_as_own_write_left_it(root / "one-more"));
    note("two-more");
    EXPECT_FALSE(is_as_own_write_left_it(root / "filler0")) << "next in age";
    EXPECT_TRUE(is_as_own_write_left_it(root / "first"));
    take_unkept_own_writes();
}

}  // namespace
}  // namespace kestrune::integrations
