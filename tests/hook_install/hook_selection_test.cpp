// The definitions each agent gets and the commands the developer is asked to approve.
#include "hook_install/hook_selection.hpp"

#include <gtest/gtest.h>

namespace kestrune::hook_install {
namespace {

using db::queries::Hook;

Hook targeted_hook(std::string trigger, std::string action, std::vector<std::string> targets, bool system = false,
          bool active = true) {
    Hook h;
    // The id is copied from the action here, before the action is moved from below; the other way
    // round it would be left with a moved-from string.
    h.id = action;
    h.project_id = "P";
    h.trigger_event = std::move(trigger);
    h.action = std::move(action);
    h.install_targets = std::move(targets);
    h.system_origin = system;
    h.active = active;
    return h;
}

TEST(HookSelection, ActiveTargetedDefinitionsAndKestrunesReadersForEveryAgent) {
    // Only "a" is both active and aimed at Cursor: "b" names another agent, "c" is inactive, and
    // the system row is left out in favour of the reader built during the call.
    const std::vector<Hook> rows = {targeted_hook("stop", "a", {"cursor"}), targeted_hook("stop", "b", {"claude-code"}),
                                    targeted_hook("stop", "c", {"cursor"}, false, false),
                                    targeted_hook("session_start", "replaced", {}, true)};
    const auto cursor = hooks_for_target(rows, InstallTarget::Cursor, "/p");
    ASSERT_EQ(cursor.size(), 2u);
    EXPECT_EQ(cursor[0].action, "a");
    EXPECT_NE(cursor[1].action, "replaced");
    EXPECT_NE(cursor[1].action.find("node -e"), std::string::npos);
    // A second call must build the same reader text, so that commands can be compared by their
    // text.
    EXPECT_EQ(hooks_for_target(rows, InstallTarget::Cursor, "/p")[1].action, cursor[1].action);
}

TEST(NewHookCommands, OnlyDistinctCommandsTheFileDoesNotHoldAnywhere) {
    const std::vector<Hook> hooks = {targeted_hook("stop", "x", {}), targeted_hook("stop", "nested", {}), targeted_hook("stop", "x", {}),
                                     targeted_hook("stop", "y", {}), targeted_hook("session_start", "z", {}, true)};
    // "nested" counts as held although it sits under unrelated keys, while "y2" must not count as
    // "y". The expected list also drops the second "x" and the system row's "z".
    const std::string existing = R"({"deep":{"other":[{"command":"nested"}]},"command":{"command":"y2"}})";
    EXPECT_EQ(new_hook_commands(FileFormat::Json, existing, hooks), (std::vector<std::string>{"x", "y"}));
    // Text that does not parse counts as holding nothing, so each distinct command is listed as
    // new.
    EXPECT_EQ(new_hook_commands(FileFormat::Json, "not json", hooks), (std::vector<std::string>{"x", "nested", "y"}));
    EXPECT_EQ(new_hook_commands(FileFormat::Toml, "[[hooks]]\ncommand = \"y\"\n", hooks),
              (std::vector<std::string>{"x", "nested"}));
    EXPECT_EQ(new_hook_commands(FileFormat::Toml, "= broken", hooks), (std::vector<std::string>{"x", "nested", "y"}));
    // Markdown lists no commands, even with hooks given.
    EXPECT_TRUE(new_hook_commands(FileFormat::Markdown, "", hooks).empty());
}

}  // namespace
}  // namespace kestrune::hook_install
