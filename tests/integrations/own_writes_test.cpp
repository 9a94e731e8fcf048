// The program's own writes inside a project: a file counts as the program's only while it is as
// the program's last write of it left it.
#include "integrations/own_writes.hpp"

#include <fstream>
#include <optional>
#include <string>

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

}  // namespace
}  // namespace kestrune::integrations
