// Whether Kestrune's integration reads as present, for each agent, from the marker in its file.
#include "integrations/integration_presence.hpp"

#include <gtest/gtest.h>

#include "integrations/project_files.hpp"

namespace kestrune::integrations {
namespace {

using namespace test;

TEST(IntegrationPresence, EachAgentIsJudgedByItsOwnMarker) {
    struct Case {
        // Label printed when a check fails, to tell which row it was.
        const char* what;
        AgentKind agent;
        const char* file;
        const char* text;
        bool installed;
    };
    // Each agent has its own proof. Claude Code and Copilot share .mcp.json, where the marker's
    // agents list tells them apart; a marker without a list counts for Claude Code and not for
    // Copilot. Codex needs the marker to be an object at the root, so true or an array around it
    // fails. Cursor needs it inside mcpServers. The others need the header to be exactly the
    // string "1", so "11" and the number 1 fail, and so does a file with a comment.
    const Case cases[] = {
        {"claude listed", AgentKind::ClaudeCode, ".mcp.json", R"({"_kestrune_managed":{"agents":["claude-code"]}})", true},
        {"marker without a list", AgentKind::ClaudeCode, ".mcp.json", R"({"_kestrune_managed":{}})", true},
        {"older marker place", AgentKind::ClaudeCode, ".mcp.json", R"({"mcpServers":{"_kestrune_managed":{}}})", true},
        {"only copilot listed", AgentKind::ClaudeCode, ".mcp.json", R"({"_kestrune_managed":{"agents":["copilot"]}})", false},
        {"copilot listed", AgentKind::Copilot, ".mcp.json", R"({"_kestrune_managed":{"agents":["copilot"]}})", true},
        {"copilot not in a bare marker", AgentKind::Copilot, ".mcp.json", R"({"_kestrune_managed":{}})", false},
        {"not json", AgentKind::ClaudeCode, ".mcp.json", "{", false},
        {"codex marker object", AgentKind::Codex, ".codex/hooks.json", R"({"_kestrune_managed":{}})", true},
        {"codex marker true", AgentKind::Codex, ".codex/hooks.json", R"({"_kestrune_managed":true})", false},
        {"codex array root", AgentKind::Codex, ".codex/hooks.json", R"([{"_kestrune_managed":{}}])", false},
        {"cursor marker in servers", AgentKind::Cursor, ".cursor/mcp.json", R"({"mcpServers":{"_kestrune_managed":{}}})",
         true},
        {"cursor marker at the root", AgentKind::Cursor, ".cursor/mcp.json", R"({"_kestrune_managed":{}})", false},
        {"opencode header", AgentKind::OpenCode, ".opencode/opencode.json",
         R"({"mcp":{"servers":{"kestrune":{"headers":{"X-Kestrune-Managed":"1"}}}}})", true},
        {"opencode header 11", AgentKind::OpenCode, ".opencode/opencode.json",
         R"({"mcp":{"servers":{"kestrune":{"headers":{"X-Kestrune-Managed":"11"}}}}})", false},
        {"antigravity header", AgentKind::Antigravity, ".agents/mcp_config.json",
         R"({"mcpServers":{"kestrune":{"headers":{"X-Kestrune-Managed":"1"}}}})", true},
        {"antigravity last server decides", AgentKind::Antigravity, ".agents/mcp_config.json",
         R"({"mcpServers":{"kestrune":{"headers":{"X-Kestrune-Managed":"1"}},"kestrune":{}}})", false},
        {"antigravity header as a number", AgentKind::Antigravity, ".agents/mcp_config.json",
         R"({"mcpServers":{"kestrune":{"headers":{"X-Kestrune-Managed":1}}}})", false},
        {"gemini header", AgentKind::Gemini, ".gemini/settings.json",
         R"({"mcpServers":{"kestrune":{"headers":{"X-Kestrune-Managed":"1"}}}})", true},
        {"gemini with a comment", AgentKind::Gemini, ".gemini/settings.json",
         "{// x\n\"mcpServers\":{\"kestrune\":{\"headers\":{\"X-Kestrune-Managed\":\"1\"}}}}", false},
    };
    for (const auto& c : cases) {
        // A new project for each row, so a file left by an earlier row cannot make this one pass.
        Project p;
        EXPECT_FALSE(integration_installed(c.agent, p.root)) << c.what << ": without the file";
        put(p.root / c.file, c.text);
        EXPECT_EQ(integration_installed(c.agent, p.root), c.installed) << c.what;
    }
}

// A merge or a paste repeats a key: the agent reads the last copy, which is not the program's, while
// the text still holds the program's server and the token. Such a file is held by every road out.
TEST(IntegrationPresence, ARepeatedKeyHidingTheProgramsEntryStillHoldsTheConnection) {
    struct Case {
        const char* what;
        AgentKind agent;
        const char* file;
        const char* text;
        // The expected answer of integration_held alone; integration_installed is expected to be
        // false in every row.
        bool held;
    };
    // A bare member without outer braces, so it can be set into a table next to other members,
    // including a second "kestrune".
    constexpr const char* kOurs = R"("kestrune":{"headers":{"X-Kestrune-Managed":"1","Authorization":"Bearer t"}})";
    // A reader that keeps the last copy sees {"mcpServers":{"github":{}}}, without the program's
    // server, though its header and token are still in the text.
    const std::string table_twice = std::string(R"({"mcpServers":{)") + kOurs + R"(},"mcpServers":{"github":{}}})";
    // Here the table stands once and the server twice, so the last copy is the developer's
    // {"command":"mine"}.
    const std::string server_twice = std::string(R"({"mcpServers":{)") + kOurs + R"(,"kestrune":{"command":"mine"}}})";
    // Cursor is known by the marker member in the table and not by a header, so it needs a text of
    // its own.
    const std::string cursor_twice = R"({"mcpServers":{"_kestrune_managed":{},"kestrune":{}},"mcpServers":{}})";
    // The rows hold pointers into the three strings above, which must therefore outlive them. A
    // repeated key is not enough to be held: {"a":1,"a":2} contains nothing of ours, and a marker
    // repeated with only Copilot listed says nothing for Claude Code.
    const Case cases[] = {
        {"gemini: the table twice, ours first", AgentKind::Gemini, ".gemini/settings.json", table_twice.c_str(), true},
        {"gemini: our server twice, the developer's last", AgentKind::Gemini, ".gemini/settings.json",
         server_twice.c_str(), true},
        {"antigravity: the table twice, ours first", AgentKind::Antigravity, ".agents/mcp_config.json",
         table_twice.c_str(), true},
        {"antigravity: our server twice, the developer's last", AgentKind::Antigravity, ".agents/mcp_config.json",
         server_twice.c_str(), true},
        {"cursor: the table twice, ours first", AgentKind::Cursor, ".cursor/mcp.json", cursor_twice.c_str(), true},
        {"claude: the marker twice, Copilot's only", AgentKind::ClaudeCode, ".mcp.json",
         R"({"_kestrune_managed":{"agents":["copilot"]},"_kestrune_managed":{"agents":["copilot"]}})", false},
        {"gemini: the developer's server alone", AgentKind::Gemini, ".gemini/settings.json",
         R"({"mcpServers":{"kestrune":{"command":"mine"}}})", false},
        {"gemini: every key once, nothing of ours", AgentKind::Gemini, ".gemini/settings.json", R"({"a":1,"a":2})",
         false},
    };
    for (const auto& c : cases) {
        Project p;
        put(p.root / c.file, c.text);
        // Checked beside the held answer to show that the two differ: a file can fail as installed
        // and still hold the connection.
        EXPECT_FALSE(integration_installed(c.agent, p.root)) << c.what;
        EXPECT_EQ(integration_held(c.agent, p.root), c.held) << c.what;
    }
}

TEST(IntegrationPresence, AFileReachedThroughALinkIsNotRead) {
    Project p;
    // This text would count as installed for Gemini and for Antigravity, so a false answer below
    // can come only from the links.
    put(p.outside / "settings.json", R"({"mcpServers":{"kestrune":{"headers":{"X-Kestrune-Managed":"1"}}}})");
    // Here the folder is the link and the file inside it is an ordinary one, so checking just the
    // last part of the path would miss it.
    std::filesystem::create_symlink(p.outside, p.root / ".gemini");
    EXPECT_FALSE(integration_installed(AgentKind::Gemini, p.root));
    std::filesystem::create_directories(p.root / ".agents");
    // The reverse case: the folder is real and the file itself is the link.
    std::filesystem::create_symlink(p.outside / "settings.json", p.root / ".agents" / "mcp_config.json");
    EXPECT_FALSE(integration_installed(AgentKind::Antigravity, p.root));
}

}  // namespace
}  // namespace kestrune::integrations
