// Collisions with the developer's own hook entries, and Kestrune's entries whose program is gone.
#include "hook_install/conflicts.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"

namespace kestrune::hook_install {
namespace {

namespace fs = std::filesystem;

// A command matches when its normalised form equals one from the list, and a group tagged
// _kestrune true is skipped, so the second PreToolUse "b" is not reported. Events are read both
// under "hooks" and at the root, where entries hold the command directly.
TEST(HookCollisions, NormalisedCommandsOfUntaggedEntriesCollide) {
    const std::string settings = R"({"hooks":{
        "PreToolUse":[{"hooks":[{"command":"\"C:\\tools\\lint.exe\" --fix"},{"command":"b"}]},
                      {"_kestrune":true,"hooks":[{"command":"b"}]}],
        "Stop":[{"hooks":[{"command":"a"},{"command":"b"}]}]},
        "beforeShellExecution":[{"command":"  b"},{"command":"  \"b\""},{"type":"command","command":"c"}]})";
    // Each report keeps the command as the developer wrote it, quotes and spaces included. Listing
    // "b" twice doesn't double the reports, and "  b" is absent because leading spaces go only
    // when a quote follows them.
    EXPECT_EQ(find_user_hook_collisions(settings, {"C:\\tools\\lint.exe --fix", "b", "b"}),
              (std::vector<std::string>{"PreToolUse: \"C:\\tools\\lint.exe\" --fix", "PreToolUse: b", "Stop: b",
                                        "beforeShellExecution:   \"b\""}));
    // Text that doesn't parse, or whose root is not an object, gives no collisions instead of an
    // error.
    EXPECT_TRUE(find_user_hook_collisions("{\"hooks\":", {"b"}).empty());
    EXPECT_TRUE(find_user_hook_collisions("[]", {"b"}).empty());
}

// Only a command that opens with a closed pair of quotes changes: leading spaces and that pair go,
// the rest is kept, so "a b"c becomes a bc. Without such a pair the text comes back whole, spaces
// included.
TEST(HookCollisions, NormalisingDropsOnlyLeadingSpaceAndTheLeadingQuotes) {
    EXPECT_EQ(normalize_hook_command("\"C:\\Program Files\\nodejs\\node.exe\" -e x"), "C:\\Program Files\\nodejs\\node.exe -e x");
    EXPECT_EQ(normalize_hook_command("  \"a b\"c"), "a bc");
    EXPECT_EQ(normalize_hook_command("  plain \"x\""), "  plain \"x\"");
    EXPECT_EQ(normalize_hook_command("\"unclosed"), "\"unclosed");
}

TEST(StaleHookCommands, OnlyTaggedEntriesNamingAMissingAbsoluteProgramAreReported) {
    kestrune::testing::TempFolder folder{"stale"};
    const fs::path root = folder.path();
    fs::create_directories(root / ".claude");
    fs::create_directories(root / ".cursor");
    // Expected to be reported: the missing-tool path and the quoted path, which is read up to its
    // closing quote despite the space. Passed over are the bare name node, the existing /bin/sh,
    // the URL, the // share path and the untagged group.
    const std::string commands =
        R"([{"_kestrune":true,"hooks":[{"command":"/usr/bin/missing-tool --x"},{"command":"node -e 1"},
                                        {"command":"/bin/sh -c true"},{"command":"https://x.example/a"},
                                        {"command":"//server/share/tool.exe"},{"command":"\"/no such/prog\" a"}]},
            {"hooks":[{"command":"/usr/bin/also-missing"}]}])";
    std::ofstream(root / ".claude/settings.json") << R"({"hooks":{"Stop":)" << commands << "}}";
    std::ofstream(root / ".cursor/hooks.json") << R"({"stop":[{"_kestrune":true,"command":"/gone/tool"}]})";
    // A plain file where a folder is expected must not stop the scan or add a result.
    std::ofstream(root / ".gemini") << "not a folder";

    const auto found = find_stale_hook_commands(root);
    const std::string claude = (root / ".claude/settings.json").string();
    EXPECT_EQ(found, (std::vector<HookConflict>{{"claude-code", claude, "/usr/bin/missing-tool --x"},
                                                 {"claude-code", claude, "\"/no such/prog\" a"},
                                                 {"cursor", (root / ".cursor/hooks.json").string(), "/gone/tool"}}));

    kestrune::testing::TempFolder empty{"stale-empty"};
    EXPECT_TRUE(find_stale_hook_commands(empty.path()).empty());
}

}  // namespace
}  // namespace kestrune::hook_install
