// The project's `.mcp.json` shared by Claude Code and GitHub Copilot, through their integrations'
// connect and disconnect: the file's exact form, the marker that tells who relies on the entry, and
// the refusals that keep a token out of git. Only that file is looked at here; the agents' other
// files have their own tests.
#include "integrations/project_mcp_json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "integrations/agents/claude_integration.hpp"
#include "integrations/agents/copilot_integration.hpp"
#include "integrations/project_files.hpp"
#include "support/isolated_home.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::integrations {
namespace {

using namespace test;
using nlohmann::json;

// The tests share these two const objects. What a connect or disconnect did is read from its
// result and from the project folder.
const agents::ClaudeIntegration kClaude;
const agents::CopilotIntegration kCopilot;

ConnectContext context_for(const Project& p, std::uint16_t port = 4000, std::string token = "tok") {
    return ConnectContext{"P", p.root, std::move(token), port, default_recorder_events()};
}

// The file with its time stamp blanked, so that whole texts can be compared.
std::string without_stamp(std::string text) {
    // The key includes the opening quote of the value, so the stamp starts right after it and runs
    // to the next quote.
    const std::string key = "\"installed_at\": \"";
    const auto at = text.find(key);
    if (at == std::string::npos) return text;
    const auto start = at + key.size();
    const auto end = text.find('"', start);
    const std::string stamp = text.substr(start, end - start);
    // Only the form of the stamp is checked, 20 characters ending in Z, because its time differs
    // from run to run.
    EXPECT_EQ(stamp.size(), std::string_view("2024-01-01T00:00:00Z").size()) << stamp;
    EXPECT_TRUE(stamp.ends_with("Z")) << stamp;
    return text.replace(start, end - start, "T");
}

// Reads the file anew at each call, so a value taken before a connect or disconnect does not show
// what that call changed. Text that is not JSON makes the parse throw and fails the test.
json file_value(const Project& p) { return json::parse(content_of(p.root / ".mcp.json")); }

// Paths are compared as written, so the integration must report the file as the project root
// joined with .mcp.json.
bool names(const std::vector<std::filesystem::path>& files, const Project& p) {
    return std::find(files.begin(), files.end(), p.root / ".mcp.json") != files.end();
}

bool ignores_mcp_json(const Project& p) {
    return content_of(p.root / ".gitignore").find("# kestrune-managed\n.mcp.json\n") != std::string::npos;
}

// The agents' other files read the profile: it is a temporary one for every test here.
class ProjectMcpJson : public ::testing::Test {
    // GoogleTest builds a new fixture object for every test, so nothing written to the profile by
    // one test is there for the next.
    testing::IsolatedHome home_;
};

TEST_F(ProjectMcpJson, ClaudeAloneGetsTheEntryAMarkerWithoutAListAndAnIgnoredPrivateFile) {
    Project p;
    // With no mode bits masked, the 0600 checked below must come from the way the file is written
    // and not from the umask of whoever runs the test.
    testing::ScopedUmask umask(0);
    auto connected = kClaude.connect(context_for(p));
    ASSERT_TRUE(connected) << connected.error().display();
    ASSERT_FALSE(connected->files_written.empty());
    EXPECT_EQ(connected->files_written.front(), p.root / ".mcp.json");
    EXPECT_TRUE(connected->gitignore_updated);
    EXPECT_TRUE(connected->warnings.empty());
    // Comparing the whole text fixes the indent, the key order and the lack of a final newline.
    // The marker has no "agents" list while Claude is the only agent.
    EXPECT_EQ(without_stamp(content_of(p.root / ".mcp.json")),
              "{\n"
              "  \"_kestrune_managed\": {\n"
              "    \"installed_at\": \"T\",\n"
              "    \"project_id\": \"P\",\n"
              "    \"version\": 1\n"
              "  },\n"
              "  \"mcpServers\": {\n"
              "    \"kestrune\": {\n"
              "      \"headers\": {\n"
              "        \"Authorization\": \"Bearer tok\"\n"
              "      },\n"
              "      \"type\": \"http\",\n"
              "      \"url\": \"http://127.0.0.1:4000/mcp\"\n"
              "    }\n"
              "  }\n"
              "}");
    EXPECT_EQ(testing::file_mode(p.root / ".mcp.json"), 0600u);
    EXPECT_TRUE(ignores_mcp_json(p));
    // A marker without a list stands for Claude alone, so Copilot is not installed although the
    // server entry is there.
    EXPECT_TRUE(kClaude.installed(p.root));
    EXPECT_FALSE(kCopilot.installed(p.root));
}

TEST_F(ProjectMcpJson, TheUsersServersAndKeysStayAndTheOlderShapeGoes) {
    Project p;
    // The older shape has its marker inside mcpServers and a "tools" member in the kestrune entry.
    // The new entry replaces that one instead of being merged into it, or "tools" would remain.
    put(p.root / ".mcp.json", R"({"mcpServers":{"mine":{"command":"x"},"kestrune":{"tools":["*"],"url":"old"},
        "_kestrune_managed":{}},"z":1,"a":[2]})");
    ASSERT_TRUE(kClaude.connect(context_for(p)));
    const json value = file_value(p);
    EXPECT_EQ(value["mcpServers"]["mine"], json({{"command", "x"}}));
    EXPECT_FALSE(value["mcpServers"].contains("_kestrune_managed")) << "the older marker place is emptied";
    EXPECT_FALSE(value["mcpServers"]["kestrune"].contains("tools"));
    EXPECT_EQ(value["z"], 1);
    EXPECT_EQ(value["a"], json::array({2}));
}

TEST_F(ProjectMcpJson, AConnectThatWouldChangeNothingLeavesTheFileAlone) {
    Project p;
    ASSERT_TRUE(kClaude.connect(context_for(p)));
    put(p.root / ".mcp.json", content_of(p.root / ".mcp.json"));  // same bytes, a stamp from the past kept
    const std::string before = content_of(p.root / ".mcp.json");
    auto again = kClaude.connect(context_for(p));
    ASSERT_TRUE(again);
    EXPECT_FALSE(names(again->files_written, p));
    // The bytes include installed_at, so a connect with nothing to change must not renew the stamp
    // either.
    EXPECT_EQ(content_of(p.root / ".mcp.json"), before);

    // A new port changes the url, which makes the stored entry out of date and the write
    // necessary.
    auto new_port = kClaude.connect(context_for(p, 4001));
    ASSERT_TRUE(new_port);
    EXPECT_TRUE(names(new_port->files_written, p));
    EXPECT_EQ(file_value(p)["mcpServers"]["kestrune"]["url"], "http://127.0.0.1:4001/mcp");
}

TEST_F(ProjectMcpJson, TwoAgentsShareTheEntryUntilTheLastOneLeaves) {
    Project p;
    ASSERT_TRUE(kClaude.connect(context_for(p)));
    ASSERT_TRUE(kCopilot.connect(context_for(p)));
    // The second agent turns the marker without a list into one that names both, so Claude's claim
    // is not lost when Copilot joins.
    EXPECT_EQ(file_value(p)["_kestrune_managed"]["agents"], json::array({"claude-code", "copilot"}));
    EXPECT_TRUE(kClaude.installed(p.root));
    EXPECT_TRUE(kCopilot.installed(p.root));

    // Disconnect gets port 0 where connect used 4000, so the entry has to be found without
    // comparing its url.
    auto claude_gone = kClaude.disconnect(context_for(p, 0));
    ASSERT_TRUE(claude_gone) << claude_gone.error().display();
    EXPECT_TRUE(names(claude_gone->files_modified, p));
    EXPECT_TRUE(ignores_mcp_json(p)) << "Copilot still relies on the token's ignore line";
    // The list stays even with one name left. Without it the marker would stand for Claude and not
    // for Copilot.
    EXPECT_EQ(file_value(p)["_kestrune_managed"]["agents"], json::array({"copilot"}));
    EXPECT_TRUE(file_value(p)["mcpServers"].contains("kestrune"));

    auto copilot_gone = kCopilot.disconnect(context_for(p, 0));
    ASSERT_TRUE(copilot_gone) << copilot_gone.error().display();
    // The last agent to leave takes the entry, the marker and the ignore line. The file stays,
    // with an empty mcpServers object.
    EXPECT_EQ(file_value(p), json({{"mcpServers", json::object()}}));
    EXPECT_FALSE(ignores_mcp_json(p));
    EXPECT_FALSE(kCopilot.installed(p.root));
}

TEST_F(ProjectMcpJson, AgentsTheMarkerListsAndWhetherTheEntryIsUnclaimed) {
    struct Case {
        const char* text;
        std::vector<std::string> agents;
        bool unclaimed;
    };
    // A marker with no list, or with one that is not an array, means claude-code. A real list is
    // sorted and loses repeats and values that are not strings, so
    // ["copilot",1,"copilot","claude-code"] gives two names. An entry is unclaimed when a marker
    // exists but its list names neither claude-code nor copilot, as with ["cursor"] or []. With no
    // marker at all the entry is not Kestrune's, so it is not unclaimed either.
    const Case cases[] = {
        {R"({"_kestrune_managed":{},"mcpServers":{"kestrune":{}}})", {"claude-code"}, false},
        {R"({"_kestrune_managed":{"agents":"x"},"mcpServers":{"kestrune":{}}})", {"claude-code"}, false},
        {R"({"_kestrune_managed":{"agents":["copilot",1,"copilot","claude-code"]}})", {"claude-code", "copilot"}, false},
        {R"({"_kestrune_managed":{"agents":["cursor"]},"mcpServers":{"kestrune":{}}})", {"cursor"}, true},
        {R"({"_kestrune_managed":{"agents":[]},"mcpServers":{"kestrune":{}}})", {}, true},
        {R"({"_kestrune_managed":{"agents":[]},"mcpServers":{}})", {}, false},
        {R"({"mcpServers":{"_kestrune_managed":{},"kestrune":{}}})", {"claude-code"}, false},
        {R"({"mcpServers":{"kestrune":{}}})", {}, false},
        {R"([1])", {}, false},
    };
    for (const auto& c : cases) {
        const json value = json::parse(c.text);
        EXPECT_EQ(managed_agents_of(value), c.agents) << c.text;
        EXPECT_EQ(has_unclaimed_server_entry(value), c.unclaimed) << c.text;
    }

    // Releasing any agent from an unclaimed entry takes the entry and both markers away.
    json unclaimed = json::parse(R"({"_kestrune_managed":{"agents":["cursor"]},"mcpServers":{"kestrune":{},"x":{}}})");
    // Copilot is not in the list, yet the release reports a change, because an unclaimed entry
    // does not wait for the agent it names. The user's server "x" stays.
    EXPECT_TRUE(release_managed_agent(unclaimed, "copilot"));
    EXPECT_EQ(unclaimed, json::parse(R"({"mcpServers":{"x":{}}})"));
}

TEST_F(ProjectMcpJson, AMalformedFileIsMovedAsideForClaudeAndRefusedForCopilot) {
    // The comma after the second brace is the 17th character, which is the column named in the
    // message below.
    const std::string broken = "{\"mcpServers\": {,}";
    {
        Project p;
        put(p.root / ".mcp.json", broken);
        auto refused = kCopilot.connect(context_for(p));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().display(),
                  ".mcp.json is not valid JSON (key must be a string at line 1 column 17), so it was "
                  "left untouched. Fix it and connect GitHub Copilot again.");
        EXPECT_EQ(content_of(p.root / ".mcp.json"), broken);
        // The refusal leaves no backup and no .gitignore behind, only the file that was there.
        EXPECT_EQ(tree_of(p.root), std::vector<std::string>{".mcp.json"});
    }
    Project p;
    put(p.root / ".mcp.json", broken);
    auto connected = kClaude.connect(context_for(p));
    ASSERT_TRUE(connected) << connected.error().display();
    ASSERT_EQ(connected->warnings.size(), 1u);
    EXPECT_NE(connected->warnings[0].find("was malformed; backed up to"), std::string::npos);
    EXPECT_TRUE(kClaude.installed(p.root));
    // From here on this local list hides the helper function of the same name.
    const auto names = tree_of(p.root);
    // The end of the backup's name is not fixed, so it is found by its prefix. The check that one
    // was found has to come before the iterator is used.
    const auto backup = std::find_if(names.begin(), names.end(),
                                     [](const std::string& name) { return name.starts_with(".mcp.json.kestrune-backup-"); });
    ASSERT_NE(backup, names.end());
    EXPECT_EQ(content_of(p.root / *backup), broken);
}

TEST_F(ProjectMcpJson, ARootOrServersOfAnotherShapeAreRefusedWithNothingWritten) {
    // Both texts are valid JSON of the wrong shape. Unlike a malformed file, which Claude backs up
    // and replaces, these are refused even for Claude.
    for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>>{
             {R"({"mcpServers":"mine"})", "mcpServers must be an object"},
             {R"([])", ".mcp.json root must be an object"}}) {
        Project p;
        put(p.root / ".mcp.json", text);
        auto refused = kClaude.connect(context_for(p));
        ASSERT_FALSE(refused) << text;
        EXPECT_EQ(refused.error().display(), message);
        EXPECT_EQ(content_of(p.root / ".mcp.json"), text);
        // The shape must be checked before the ignore line is added, or a refused connect would
        // leave a .gitignore behind.
        EXPECT_FALSE(std::filesystem::exists(p.root / ".gitignore"));
    }
}

TEST_F(ProjectMcpJson, ATrackedFileIsRefusedUnlessItAlreadyHoldsTheCurrentEntry) {
    {
        Project p;
        put(p.root / ".mcp.json", R"({"mcpServers":{}})");
        // The file exists already, so the helper tracks it with its present content and does not
        // write its own.
        init_repository(p.root, {".mcp.json"});
        auto refused = kClaude.connect(context_for(p));
        ASSERT_FALSE(refused);
        // This file holds no token yet, and the refusal keeps it so. The last case below, where a
        // token is already in the tracked file, gets a message that tells the user how to untrack
        // it.
        EXPECT_TRUE(refused.error().get<IntegrationError::TokenFileTracked>());
        EXPECT_EQ(content_of(p.root / ".mcp.json"), R"({"mcpServers":{}})");
        EXPECT_FALSE(std::filesystem::exists(p.root / ".gitignore"));
    }
    // The order matters: the first connect runs while there is no repository, and only then is the
    // file tracked, now with a current entry in it.
    Project p;
    ASSERT_TRUE(kClaude.connect(context_for(p)));
    init_repository(p.root, {".mcp.json"});
    const std::string tracked = content_of(p.root / ".mcp.json");

    auto current = kClaude.connect(context_for(p));
    ASSERT_TRUE(current) << "a current entry needs no write";
    EXPECT_FALSE(names(current->files_written, p));

    // Only the token differs, but that makes a write necessary, and a write to a tracked file is
    // refused.
    auto rotated = kClaude.connect(context_for(p, 4000, "newer"));
    ASSERT_FALSE(rotated);
    EXPECT_EQ(rotated.error().display(),
              ".mcp.json already contains a Kestrune access token and is tracked by git. Untrack it (git rm --cached "
              ".mcp.json), then disconnect and reconnect Claude Code.");
    EXPECT_EQ(content_of(p.root / ".mcp.json"), tracked) << "the new token never reaches a tracked file";
}

TEST_F(ProjectMcpJson, DisconnectLeavesAFileItCannotReadWithAWarning) {
    Project p;
    put(p.root / ".mcp.json", "not json");
    // Disconnect still succeeds on a file it cannot parse. The problem is reported as a warning,
    // so it does not keep the agent from being disconnected.
    auto released = kClaude.disconnect(context_for(p, 0));
    ASSERT_TRUE(released);
    EXPECT_TRUE(released->files_modified.empty());
    ASSERT_EQ(released->warnings.size(), 1u);
    EXPECT_EQ(released->warnings[0], (p.root / ".mcp.json").string() + " unparseable; left untouched");
    EXPECT_EQ(content_of(p.root / ".mcp.json"), "not json");

    // Here .mcp.json is a link to a file outside the project that carries a marker. If the link
    // were followed, disconnect would find the marker and change a file outside the root.
    Project linked;
    put(linked.outside / "mcp.json", R"({"_kestrune_managed":{}})");
    std::filesystem::create_symlink(linked.outside / "mcp.json", linked.root / ".mcp.json");
    auto through_link = kClaude.disconnect(context_for(linked, 0));
    ASSERT_TRUE(through_link);
    ASSERT_EQ(through_link->warnings.size(), 1u);
    EXPECT_TRUE(through_link->warnings[0].starts_with("could not read ")) << through_link->warnings[0];
    // The marker in the outside file must still be there, which shows that nothing was written
    // through the link.
    EXPECT_EQ(content_of(linked.outside / "mcp.json"), R"({"_kestrune_managed":{}})");
}

}  // namespace
}  // namespace kestrune::integrations
