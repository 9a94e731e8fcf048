// Seeding a project's hook definitions from the developer's Claude Code settings.
#include "hook_install/hook_seeder.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "db/queries/hooks.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::hook_install {
namespace {

namespace fs = std::filesystem;

// The input lists Stop before PreToolUse, and the result has them the other way round. A name is
// the base plus a count: "a" takes "pre_tool_use:Bash" and "b" takes "#2", since the number 7 and
// the empty command between them are passed over without using up a count. An empty matcher is
// kept as "" but adds nothing to the name, while a missing one is nullopt. The Notification
// command yields no definition.
TEST(HooksInSettings, EventsInByteOrderNamesCountedPerBaseAndKestrunesOwnLeftOut) {
    const std::string settings = R"({"hooks":{
        "Stop":[{"hooks":[{"command":"s"}]}],
        "Notification":[{"hooks":[{"command":"n"}]}],
        "PreToolUse":[{"matcher":"Bash","hooks":[{"command":"a"},{"command":7},{"command":""},{"command":"b"}]},
                      {"matcher":"","hooks":[{"command":"c"}]},
                      {"hooks":[{"command":"node -e \"/*kestrune-hook*/x\""},{"command":"sh .kestrune\\hooks\\r"}]},
                      "not a group"]}})";
    EXPECT_EQ(hooks_in_settings(settings),
              (std::vector<SeedHook>{{"pre_tool_use:Bash", "pre_tool_use", "a", "Bash"},
                                     {"pre_tool_use:Bash#2", "pre_tool_use", "b", "Bash"},
                                     {"pre_tool_use", "pre_tool_use", "c", ""},
                                     {"stop", "stop", "s", std::nullopt}}));
    // Settings of the wrong shape, or that do not parse, give the same empty list as settings
    // without hooks.
    for (const auto* shape : {"[]", "{}", R"({"hooks":[]})", "{oops"}) EXPECT_TRUE(hooks_in_settings(shape).empty());
}

TEST(SeedHooksFromSettings, TheLocalFileWinsAndASecondRunAddsNothing) {
    kestrune::testing::TempFolder folder{"seed"};
    const fs::path root = folder.path();
    auto db = kestrune::testing::migrated_main_db(folder / "main.db");
    ASSERT_TRUE(db.execute_batch("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'p', 'g');").has_value());
    fs::create_directories(root / ".claude");

    // A folder in place of the local file counts as missing.
    fs::create_directories(root / ".claude/settings.local.json");
    // The same command twice in one group makes two rows, told apart only by the counted name.
    std::ofstream(root / ".claude/settings.json") << R"({"hooks":{"Stop":[{"hooks":[{"command":"s"},{"command":"s"}]}]}})";
    auto first = seed_hooks_from_settings(db, "P", root);
    ASSERT_TRUE(first.has_value()) << first.error().to_string();
    EXPECT_EQ(*first, 2u);
    // The 99 takes the place of a failed call, so an error cannot pass for the expected 0.
    EXPECT_EQ(seed_hooks_from_settings(db, "P", root).value_or(99), 0u);
    const auto rows = db::queries::list_project_hooks(db, "P").value();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "stop");
    EXPECT_EQ(rows[1].name, "stop#2");
    EXPECT_EQ(rows[0].drift_threshold, "medium");
    EXPECT_EQ(rows[0].tool_filter, std::nullopt);

    fs::remove(root / ".claude/settings.local.json");
    std::ofstream(root / ".claude/settings.local.json") << R"({"permissions":{}})";
    EXPECT_EQ(seed_hooks_from_settings(db, "P", folder.path() / "nowhere").value_or(99), 0u);
    // The local file now exists but names no hooks, and nothing is added although settings.json
    // beside it still holds two commands.
    EXPECT_EQ(seed_hooks_from_settings(db, "P", root).value_or(99), 0u);
}

}  // namespace
}  // namespace kestrune::hook_install
