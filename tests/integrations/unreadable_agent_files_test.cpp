// The token files a road out refuses because a copy of the token hides where the agent's reading
// of the file does not see it, and the files the start leaves as they stand.
#include "integrations/unreadable_agent_files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "integrations/linked_copies.hpp"
#include "integrations/project_files.hpp"

namespace kestrune::integrations {
namespace {

using namespace test;

constexpr const char* kHiddenCopyToken = "tok-0123456789abcdef";

TEST(UnreadableAgentFiles, ACopyOfTheTokenTheAgentDoesNotReadRefusesTheRoadOut) {
    struct Case {
        const char* what;
        const char* file;
        std::string text;
        bool refused;
    };
    const std::string server = std::string(R"("kestrune": {"headers": {"Authorization": "Bearer )") + kHiddenCopyToken + "\"}}";
    const std::string block = std::string("# kestrune-managed-start v=1 project=P\n[mcp_servers.kestrune]\n"
                                          "http_headers = { Authorization = \"Bearer ") +
                              kHiddenCopyToken + "\" }\n# kestrune-managed-end\n";
    const Case cases[] = {
        {"one server", ".cursor/mcp.json", "{\"mcpServers\": {" + server + "}}", false},
        {"the server table twice", ".cursor/mcp.json",
         "{\"mcpServers\": {" + server + "}, \"mcpServers\": {" + server + "}}", true},
        {"the server twice in one table", ".gemini/settings.json", "{\"mcpServers\": {" + server + ", " + server + "}}",
         true},
        {"a copy in a comment", ".cursor/mcp.json", "{\n  // " + server + "\n  \"mcpServers\": {" + server + "}\n}", true},
        {"a repeated key of the developer's", ".mcp.json",
         "{\"dev\": 1, \"dev\": 2, \"mcpServers\": {" + server + "}}", false},
        {"no token", ".cursor/mcp.json", R"({"mcpServers": {}, "mcpServers": {}})", false},
        {"the token only in the block", ".codex/config.toml", "model = \"o3\"\n\n" + block, false},
        {"the table copied below the block", ".codex/config.toml",
         "model = \"o3\"\n\n" + block + "[mcp_servers.kestrune]\nhttp_headers = { Authorization = \"Bearer " + kHiddenCopyToken +
             "\" }\n",
         true},
        {"not JSON: the broken-file refusal's", ".cursor/mcp.json", "{\"mcpServers\": {" + server + "}, " + server, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Project project;
        test::put(project.root / c.file, c.text);
        auto refused = hidden_token_copy_refusal(project.root, {project.root / c.file}, kHiddenCopyToken, AgentKind::Cursor);
        EXPECT_EQ(refused.has_value(), c.refused);
        if (refused) {
            EXPECT_NE(refused->display().find(c.file), std::string::npos) << refused->display();
            EXPECT_NE(refused->display().find("Take the repeated copy out by hand"), std::string::npos);
        }
        EXPECT_EQ(content_of(project.root / c.file), c.text);
    }
}

TEST(UnreadableAgentFiles, TheStartLeavesAFileItCannotReadAndNamesIt) {
    struct Case {
        const char* what;
        const char* file;
        std::optional<std::string> text;  // none: a fifo
        bool left;
    };
    const Case cases[] = {
        {"JSON with comments", ".cursor/hooks.json", "{\n  // mine\n  \"hooks\": {},\n}\n", false},
        {"JSON a brace short", ".claude/settings.json", "{\"hooks\": {\"Stop\": []}", true},
        {"an empty file", ".claude/settings.json", "  \n", false},
        {"TOML with a string left open", ".codex/config.toml", "model = \"o3\nnote = 1\n", true},
        {"TOML with a table twice", ".codex/config.toml", "[a]\nx = 1\n[a]\ny = 2\n", true},
        {"plain TOML", ".codex/config.toml", "model = \"o3\"\n", false},
        {"Markdown", ".cursor/rules/kestrune.md", "{ not json", false},
        {"a fifo", ".mcp.json", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Project project;
        const fs::path path = project.root / c.file;
        if (c.text) {
            test::put(path, *c.text);
        } else {
            fs::create_directories(path.parent_path());
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        }
        const fs::path missing = project.root / ".gemini/settings.json";
        auto left = unreadable_at_start(project.root, {missing, path}, kHiddenCopyToken, AgentKind::Codex);
        ASSERT_EQ(left.has_value(), c.left);
        if (!left) continue;
        EXPECT_EQ(left->file, c.file);
        EXPECT_EQ(left->agent, AgentKind::Codex);
        ASSERT_TRUE(left->message);
        EXPECT_EQ(left->message->find(c.file), 0u) << *left->message;
        EXPECT_NE(left->message->find("then connect Codex again"), std::string::npos) << *left->message;
    }
}

// A dotfile manager's hard link: a write renamed over the project's name would leave the other name
// holding the token, so the start leaves the file as it stands and every road out refuses it.
TEST(UnreadableAgentFiles, AFileWithANameOutsideTheProjectIsLeftAndRefused) {
    Project project;
    const fs::path file = project.root / ".cursor/mcp.json";
    test::put(file, std::string("{\"mcpServers\": {\"kestrune\": {\"url\": \"") + kHiddenCopyToken + "\"}}}\n");
    EXPECT_FALSE(unreadable_at_start(project.root, {file}, kHiddenCopyToken, AgentKind::Cursor));
    EXPECT_FALSE(hard_link_refusal(project.root, {file}, kHiddenCopyToken, AgentKind::Cursor));
    fs::create_hard_link(file, project.outside / "mcp.json");
    const auto left = unreadable_at_start(project.root, {file}, kHiddenCopyToken, AgentKind::Cursor);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->file, ".cursor/mcp.json");
    const auto refused = hard_link_refusal(project.root, {file}, kHiddenCopyToken, AgentKind::Cursor);
    ASSERT_TRUE(refused);
    const std::string said = refused->display();
    EXPECT_NE(said.find(".cursor/mcp.json has 1 other name (a hard link"), std::string::npos) << said;
    EXPECT_NE(said.find("find ~ -samefile " + file.string()), std::string::npos) << said;
    EXPECT_NE(said.find("the project's token too"), std::string::npos) << said;
    // A hooks file holds the program's recorders and no token: the refusal says what the other
    // names keep.
    const fs::path hooks = project.root / ".claude/settings.json";
    test::put(hooks, "{\"hooks\": {\"Stop\": [{\"hooks\": [{\"type\": \"command\", \"command\": "
                     "\"node -e \\\"/*kestrune-hook*/\\\"\"}]}]}}\n");
    fs::create_hard_link(hooks, project.outside / "settings.json");
    const auto recorders = hard_link_refusal(project.root, {hooks}, kHiddenCopyToken, AgentKind::ClaudeCode);
    ASSERT_TRUE(recorders);
    const std::string kept = recorders->display();
    EXPECT_NE(kept.find(".claude/settings.json has 1 other name (a hard link"), std::string::npos) << kept;
    EXPECT_EQ(kept.find("token"), std::string::npos) << kept;
    EXPECT_NE(kept.find("recorders"), std::string::npos) << kept;
    // A linked file holding nothing of the program's is the developer's alone.
    const fs::path theirs = project.root / ".cursor/theirs.json";
    test::put(theirs, "{}\n");
    fs::create_hard_link(theirs, project.outside / "theirs.json");
    EXPECT_FALSE(hard_link_refusal(project.root, {theirs}, kHiddenCopyToken, AgentKind::Cursor));
}

}  // namespace
}  // namespace kestrune::integrations
