// Cursor through its connect and disconnect: the MCP entry in `.cursor/mcp.json`, the rules block,
// and the recorders in `.cursor/hooks.json` beside the developer's own hooks.
#include "integrations/agents/cursor_integration.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "integrations/agents/cursor_hooks.hpp"
#include "integrations/project_files.hpp"
#include "integrations/recorder/recorder_command.hpp"
#include "support/agent_writes_meanwhile.hpp"

namespace kestrune::integrations::agents {
namespace {

using namespace test;
using nlohmann::json;

const CursorIntegration kCursor;

ConnectContext cursor_context(const Project& p, std::vector<std::string> events = default_recorder_events()) {
    return ConnectContext{"P", p.root, "tok", 4000, std::move(events)};
}

json hooks_value(const Project& p) { return json::parse(content_of(p.root / ".cursor" / "hooks.json")); }

TEST(CursorConnect, AFreshProjectGetsItsThreeFilesAndASecondConnectChangesOnlyWhatItMust) {
    Project p;
    auto first = kCursor.connect(cursor_context(p));
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(first->files_written, (std::vector<fs::path>{p.root / ".cursor/mcp.json", p.root / ".cursor/rules/kestrune.md",
                                                           p.root / ".cursor/hooks.json"}));
    EXPECT_TRUE(first->gitignore_updated);
    EXPECT_EQ(content_of(p.root / ".gitignore"), "# kestrune-managed\n.cursor/mcp.json\n");
    EXPECT_EQ(testing::file_mode(p.root / ".cursor" / "mcp.json"), 0600u);

    const json mcp = json::parse(content_of(p.root / ".cursor" / "mcp.json"));
    EXPECT_EQ(mcp["mcpServers"]["kestrune"],
              json({{"url", "http://127.0.0.1:4000/mcp"}, {"headers", {{"Authorization", "Bearer tok"}}}}));
    EXPECT_EQ(mcp["mcpServers"]["_kestrune_managed"]["project_id"], "P");

    const json hooks = hooks_value(p);
    EXPECT_EQ(hooks["version"], 1);
    const std::string edit = *recorder::recorder_command("P", "cursor", "post_tool_use");
    const std::string stop = *recorder::recorder_command("P", "cursor", "stop");
    EXPECT_EQ(hooks["hooks"], json({{"afterFileEdit", {{{"command", edit}, {"timeout", 5}}}},
                                    {"afterShellExecution", {{{"command", edit}, {"timeout", 5}}}},
                                    {"stop", {{{"command", stop}, {"timeout", 5}}}}}));
    EXPECT_FALSE(content_of(p.root / ".cursor" / "hooks.json").ends_with("\n"));

    auto second = kCursor.connect(cursor_context(p));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->files_written, (std::vector<fs::path>{p.root / ".cursor/rules/kestrune.md", p.root / ".cursor/hooks.json"}))
        << "an MCP file that would change only in its stamp is left alone";
    EXPECT_FALSE(second->gitignore_updated);
    EXPECT_EQ(hooks_value(p), hooks) << "a repeated connect never duplicates a recorder";
}

TEST(CursorConnect, TheRulesBlockGoesAfterTheDevelopersTextAndLeavesWithTheDisconnect) {
    Project p;
    put(p.root / ".cursor/rules/kestrune.md", "My own rule.\n\n\n");
    ASSERT_TRUE(kCursor.connect(cursor_context(p)));
    const std::string rules = content_of(p.root / ".cursor/rules/kestrune.md");
    const std::string block = cursor_rules_block("P", default_recorder_events());
    EXPECT_EQ(rules, "My own rule.\n\n" + block + "\n");
    EXPECT_TRUE(block.starts_with("<!-- kestrune-managed-start v=1 project=P -->\n# Kestrune integration rules\n\n"));
    EXPECT_NE(block.find("- **At the start of a new agent session** \u2014 call the `kestrune_get_project_context` MCP "
                         "tool (loads project context and the active ticket).\n- **Each time the user submits"),
              std::string::npos);
    EXPECT_NE(block.find("review.\n\nTreat these tools"), std::string::npos) << "four lines, then a blank line";
    EXPECT_TRUE(block.ends_with("with the IDE.\n<!-- kestrune-managed-end -->"));

    ASSERT_TRUE(kCursor.connect(cursor_context(p)));
    EXPECT_EQ(content_of(p.root / ".cursor/rules/kestrune.md"), rules) << "the block is replaced, not added twice";

    auto removed = kCursor.disconnect(cursor_context(p));
    ASSERT_TRUE(removed) << removed.error().display();
    EXPECT_EQ(content_of(p.root / ".cursor/rules/kestrune.md"), "My own rule.\n");
}

// Cursor writes its MCP file as it runs (a server the developer adds in its settings): one added in
// the last moment before the connect's or the disconnect's write keeps its place, the edit made
// again on it.
// A file that keeps changing is refused by name, Kestrune's server and the other files left as
// they were.
TEST(CursorConnect, AServerCursorAddsJustBeforeTheConnectsOrDisconnectsWriteIsKeptAndAFileThatKeepsChangingIsRefused) {
    Project p;
    const fs::path mcp = p.root / ".cursor" / "mcp.json";
    put(mcp, R"({"mcpServers":{}})");
    const auto adding = [](std::string name) {
        return [name = std::move(name)](json& value) { value["mcpServers"][name] = json{{"command", name}}; };
    };
    ASSERT_TRUE(kCursor.connect(cursor_context(p)));
    const std::string rules = content_of(p.root / kCursorRulesFile);
    int puts = 0;
    {
        const auto busy = kestrune::testing::agent_writes_before_puts(
            mcp, [&](json& value) { value["mcpServers"]["busy" + std::to_string(puts)] = json::object(); }, 1000, puts);
        auto refused = kCursor.disconnect(cursor_context(p));
        ASSERT_FALSE(refused);
        ASSERT_TRUE(refused.error().get<IntegrationError::NotDisconnected>()) << refused.error().display();
        EXPECT_NE(refused.error().display().find(".cursor/mcp.json kept changing"), std::string::npos)
            << refused.error().display();
    }
    EXPECT_TRUE(json::parse(content_of(mcp))["mcpServers"].contains("kestrune"));
    EXPECT_EQ(content_of(p.root / kCursorRulesFile), rules);

    // A server added just before the connect's write keeps its place too.
    put(mcp, R"({"mcpServers":{}})");
    puts = 0;
    {
        const auto agent = kestrune::testing::agent_writes_before_puts(mcp, adding("lint"), 1, puts);
        ASSERT_TRUE(kCursor.connect(cursor_context(p)));
    }
    EXPECT_EQ(puts, 2);
    EXPECT_TRUE(json::parse(content_of(mcp))["mcpServers"].contains("lint"));
    put(mcp, R"({"mcpServers":{}})");
    ASSERT_TRUE(kCursor.connect(cursor_context(p)));
    puts = 0;
    const auto agent = kestrune::testing::agent_writes_before_puts(mcp, adding("lint"), 1, puts);
    auto removed = kCursor.disconnect(cursor_context(p));
    ASSERT_TRUE(removed) << removed.error().display();
    EXPECT_EQ(puts, 2);
    EXPECT_EQ(json::parse(content_of(mcp)), json::parse(R"({"mcpServers":{"lint":{"command":"lint"}}})"));
}

// A hook Cursor writes into its hooks file just before the connect's write keeps its place, the
// recorders put in again on it.
TEST(CursorHooks, AHookCursorWritesJustBeforeTheConnectsWriteIsKept) {
    Project p;
    const fs::path hooks = p.root / ".cursor" / "hooks.json";
    put(hooks, R"({"version":1,"hooks":{}})");
    int puts = 0;
    const json theirs = json{{"command", "make lint"}};
    const auto agent = kestrune::testing::agent_writes_before_puts(
        hooks, [&](json& value) { value["hooks"]["afterFileEdit"].push_back(theirs); }, 1, puts);
    ASSERT_TRUE(kCursor.connect(cursor_context(p)));
    EXPECT_EQ(puts, 2);
    const json left = hooks_value(p);
    ASSERT_TRUE(left["hooks"]["afterFileEdit"].is_array()) << left.dump();
    EXPECT_EQ(left["hooks"]["afterFileEdit"][0], theirs) << left.dump();
    EXPECT_GE(left["hooks"]["afterFileEdit"].size(), 2u) << "the recorder beside it: " << left.dump();
}

TEST(CursorHooks, TheDevelopersEntriesStayAroundOursAndAloneAfterTheDisconnect) {
    Project p;
    put(p.root / ".cursor/hooks.json",
        R"({"version": 2, "hooks": {"afterFileEdit": [{"command": "./mine.sh"}], "beforeSubmitPrompt": []}, "x": 1})");
    ASSERT_TRUE(kCursor.connect(cursor_context(p)));
    json hooks = hooks_value(p);
    EXPECT_EQ(hooks["version"], 2) << "an existing version is kept";
    EXPECT_EQ(hooks["hooks"]["beforeSubmitPrompt"], json::array()) << "the developer's empty event array stays";
    ASSERT_EQ(hooks["hooks"]["afterFileEdit"].size(), 2u);
    EXPECT_EQ(hooks["hooks"]["afterFileEdit"][0], json({{"command", "./mine.sh"}}));

    auto removed = kCursor.disconnect(cursor_context(p));
    ASSERT_TRUE(removed) << removed.error().display();
    EXPECT_EQ(hooks_value(p), json({{"version", 2},
                                    {"hooks", {{"afterFileEdit", {{{"command", "./mine.sh"}}}}, {"beforeSubmitPrompt", json::array()}}},
                                    {"x", 1}}))
        << "only the event arrays the connect put in go";
    EXPECT_EQ(content_of(p.root / ".gitignore"), "");
    const json mcp = json::parse(content_of(p.root / ".cursor" / "mcp.json"));
    EXPECT_EQ(mcp, json({{"mcpServers", json::object()}}));
}

TEST(CursorHooks, AFileHoldingOnlyOurRecordersIsDeletedAndOnlyStopIsWrittenWithoutToolEvents) {
    Project p;
    auto connected = kCursor.connect(cursor_context(p, {"stop"}));
    ASSERT_TRUE(connected);
    EXPECT_EQ(hooks_value(p)["hooks"].size(), 1u);
    EXPECT_TRUE(hooks_value(p)["hooks"].contains("stop"));

    auto removed = kCursor.disconnect(cursor_context(p));
    ASSERT_TRUE(removed);
    EXPECT_FALSE(fs::exists(p.root / ".cursor/hooks.json"));
    EXPECT_EQ(removed->files_modified.back(), p.root / ".cursor/hooks.json");

    ASSERT_TRUE(kCursor.connect(cursor_context(p)));
    auto none = kCursor.connect(cursor_context(p, {"session_start"}));
    ASSERT_TRUE(none);
    EXPECT_FALSE(fs::exists(p.root / ".cursor/hooks.json")) << "no recorder wanted: the earlier ones go";
}

TEST(CursorHooks, ShapesItWillNotEditAndRecordersItCannotRemoveAreRefusedWithNothingChanged) {
    const std::string recorder = *recorder::recorder_command("P", "cursor", "stop");
    const json recorder_text = recorder;
    struct Case {
        const char* what;
        std::string file;
        bool on_connect;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"stop is an object", R"({"hooks": {"stop": {}}})", true, "hooks.stop must be an array"},
        {"hooks is a list", R"({"hooks": []})", true, ".cursor/hooks.json hooks must be an object"},
        {"not JSON even with comments, but ours", "{\"hooks\": {\"stop\": [{\"command\": " + recorder_text.dump() + "}", false,
         "holds Kestrune's recorders and is not valid JSON"},
        {"ours nested where we never write",
         "{\"hooks\": {\"stop\": [{\"inner\": [{\"command\": " + recorder_text.dump() + "}]}]}}", false,
         "holds Kestrune's recorders in a place Kestrune did not write them"},
    };
    for (const Case& c : cases) {
        Project p;
        put(p.root / ".cursor/hooks.json", c.file);
        if (!c.on_connect) put(p.root / ".cursor/mcp.json", R"({"mcpServers": {"kestrune": {"url": "u"}}})");
        std::optional<IntegrationError> error;
        if (c.on_connect) {
            auto connected = kCursor.connect(cursor_context(p));
            if (!connected) error = connected.error();
        } else {
            auto removed = kCursor.disconnect(cursor_context(p));
            if (!removed) error = removed.error();
        }
        ASSERT_TRUE(error) << c.what;
        EXPECT_NE(error->display().find(c.expected), std::string::npos) << c.what << ": " << error->display();
        EXPECT_EQ(content_of(p.root / ".cursor/hooks.json"), c.file) << c.what;
        if (!c.on_connect) {
            EXPECT_TRUE(error->template get<IntegrationError::NotDisconnected>()) << c.what;
            EXPECT_EQ(content_of(p.root / ".cursor/mcp.json"), R"({"mcpServers": {"kestrune": {"url": "u"}}})") << c.what;
        }
    }
}

TEST(CursorHooks, AFileThatIsNotJsonEvenWithCommentsIsMovedAsideAndComesBackWithTheDisconnect) {
    Project p;
    const std::string broken = "{ // mine\n  \"hooks\": {\"stop\": [{\"command\": \"./mine.sh\"}]\n";
    put(p.root / ".cursor/hooks.json", broken);
    auto connected = kCursor.connect(cursor_context(p));
    ASSERT_TRUE(connected) << connected.error().display();
    ASSERT_FALSE(connected->warnings.empty());
    EXPECT_NE(connected->warnings.back().find("was malformed; backed up to"), std::string::npos);
    EXPECT_EQ(hooks_value(p)["hooks"].size(), 3u);

    auto removed = kCursor.disconnect(cursor_context(p));
    ASSERT_TRUE(removed) << removed.error().display();
    EXPECT_EQ(content_of(p.root / ".cursor/hooks.json"), broken);
    EXPECT_EQ(tree_of(p.root / ".cursor"), (std::vector<std::string>{"hooks.json", "mcp.json", "rules", "rules/kestrune.md"}))
        << "no backup is left beside it";
}

}  // namespace
}  // namespace kestrune::integrations::agents
