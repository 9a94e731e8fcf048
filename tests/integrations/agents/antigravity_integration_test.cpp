// Antigravity's files in a temporary repository: the MCP entry beside the developer's servers, the
// named hook beside the developer's hooks, the rules file round trip, the refusals that keep a
// file byte for byte, and the session reader run as Antigravity runs it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "integrations/agents/antigravity_hooks.hpp"
#include "integrations/agents/antigravity_integration.hpp"
#include "integrations/agents/antigravity_mcp_config.hpp"
#include "integrations/agents/antigravity_rules.hpp"
#include "integrations/agents/session_readers.hpp"
#include "integrations/project_files.hpp"
#include "integrations/recorder/hook_harness.hpp"
#include "integrations/recorder/node_command.hpp"
#include "integrations/strict_json.hpp"
#include "support/agent_writes_meanwhile.hpp"

namespace kestrune::integrations::agents {
namespace {

using namespace integrations::test;
using nlohmann::json;

class AntigravityTest : public ::testing::Test {
protected:
    void SetUp() override { init_repository(root(), {}); }
    fs::path root() const { return project.root; }
    ConnectContext context(std::vector<std::string> events = default_recorder_events()) const {
        return {"proj-1", root(), "tok", 4711, std::move(events)};
    }
    std::vector<std::string> relative(const std::vector<fs::path>& paths) const {
        std::vector<std::string> out;
        for (const auto& path : paths) out.push_back(fs::relative(path, root()).string());
        return out;
    }
    fs::path config() const { return antigravity_mcp_config_path(root()); }
    fs::path hooks() const { return antigravity_hooks_path(root()); }

    Project project;
    AntigravityIntegration antigravity;
};

TEST_F(AntigravityTest, ConnectIntoAnEmptyProjectWritesTheThreeFilesAndTheirIgnoreLines) {
    auto connected = antigravity.connect(context());
    ASSERT_TRUE(connected) << connected.error().display();
    EXPECT_EQ(relative(connected->files_written),
              (std::vector<std::string>{".agents/mcp_config.json", ".agents/hooks.json",
                                        ".kestrune/hooks/antigravity-session-start.json", ".agents/rules/kestrune.md"}));
    EXPECT_TRUE(connected->gitignore_updated);
    EXPECT_TRUE(connected->warnings.empty());
    const std::string gitignore = content_of(root() / ".gitignore");
    for (const char* entry : {".agents/mcp_config.json", ".kestrune/hooks/"}) {
        EXPECT_NE(gitignore.find(entry), std::string::npos) << entry;
    }
    EXPECT_EQ(fs::status(config()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(content_of(config()), R"({
  "mcpServers": {
    "kestrune": {
      "serverUrl": "http://127.0.0.1:4711/mcp",
      "headers": {
        "Authorization": "Bearer tok",
        "X-Kestrune-Managed": "1"
      }
    }
  }
})");

    const json hook = json::parse(content_of(hooks()))["kestrune"];
    const std::string text = content_of(hooks());
    EXPECT_LT(text.find("SessionStart"), text.find("PreInvocation"));
    EXPECT_LT(text.find("PreInvocation"), text.find("PostToolUse"));
    EXPECT_LT(text.find("PostToolUse"), text.find("\"Stop\""));
    ASSERT_EQ(hook["SessionStart"].size(), 2u);
    EXPECT_EQ(hook["SessionStart"][0]["command"], antigravity_session_reader_command());
    EXPECT_EQ(hook["PostToolUse"][0]["matcher"], "*");
    for (const json& handler : {hook["SessionStart"][1], hook["PreInvocation"][0], hook["PostToolUse"][0]["hooks"][0],
                                hook["Stop"][0]}) {
        EXPECT_EQ(handler["type"], "command");
        EXPECT_EQ(handler["timeout"], 2);
        EXPECT_TRUE(handler["command"].get<std::string>().starts_with("node -e \"/*kestrune-hook*/"));
    }
    EXPECT_TRUE(antigravity.installed(root()));

    auto again = antigravity.connect(context());
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->files_written.empty());
    EXPECT_FALSE(again->gitignore_updated);
}

TEST_F(AntigravityTest, DisconnectGivesTheDevelopersFilesBackByteForByte) {
    const std::string their_config = "{\n    \"mcpServers\": {\n        \"other\": {\"serverUrl\": \"http://x\"}\n    }\n}\n";
    const std::string their_hooks = "{\"mine\": {\"Stop\": [{\"type\": \"command\", \"command\": \"echo hi\"}]}}\n";
    const std::string their_rules = "Keep answers short.\r\n";
    const std::string their_gitignore = "build/\n";
    put(config(), their_config);
    put(hooks(), their_hooks);
    put(rules_file_path(root()), their_rules);
    put(root() / ".gitignore", their_gitignore);

    auto connected = antigravity.connect(context());
    ASSERT_TRUE(connected) << connected.error().display();
    const json servers = json::parse(content_of(config()))["mcpServers"];
    EXPECT_TRUE(servers.contains("other"));
    EXPECT_TRUE(servers.contains("kestrune"));
    EXPECT_TRUE(json::parse(content_of(hooks())).contains("mine"));
    const std::string rules = content_of(rules_file_path(root()));
    EXPECT_TRUE(rules.starts_with("---\r\ntrigger: always_on\r\n"));
    EXPECT_TRUE(rules.ends_with("<!-- kestrune:end -->\r\n" + their_rules));

    auto removed = antigravity.disconnect(context());
    ASSERT_TRUE(removed) << removed.error().display();
    EXPECT_EQ(relative(removed->files_modified),
              (std::vector<std::string>{".agents/hooks.json", ".agents/mcp_config.json",
                                        ".kestrune/hooks/antigravity-session-start.json", ".agents/rules/kestrune.md"}));
    EXPECT_EQ(content_of(config()), their_config);
    EXPECT_EQ(content_of(hooks()), their_hooks);
    EXPECT_EQ(content_of(rules_file_path(root())), their_rules);
    EXPECT_EQ(content_of(root() / ".gitignore"), their_gitignore);
    EXPECT_FALSE(fs::exists(root() / ".kestrune" / "hooks"));
    EXPECT_FALSE(antigravity.installed(root()));
}

// Antigravity writes its MCP configuration as it runs (a server the developer adds in it): one added
// in the last moment before the disconnect's write keeps its place, Kestrune's server taken out
// again on it.
TEST_F(AntigravityTest, AServerAntigravityAddsJustBeforeTheDisconnectsWriteIsKept) {
    put(config(), R"({"mcpServers":{"other":{"serverUrl":"http://x"}}})");
    ASSERT_TRUE(antigravity.connect(context()));
    int puts = 0;
    const auto agent = kestrune::testing::agent_writes_before_puts(
        config(), [](json& value) { value["mcpServers"]["docs"] = json{{"serverUrl", "http://docs"}}; }, 1, puts);
    auto removed = antigravity.disconnect(context());
    ASSERT_TRUE(removed) << removed.error().display();
    EXPECT_EQ(puts, 2);
    EXPECT_EQ(json::parse(content_of(config())),
              json::parse(R"({"mcpServers":{"docs":{"serverUrl":"http://docs"},"other":{"serverUrl":"http://x"}}})"));
}

TEST_F(AntigravityTest, AFileKestruneDidNotWriteStopsTheConnectAndKeepsItsBytes) {
    struct Case {
        const char* name;
        std::string text;
        std::string message_part;
    };
    const std::vector<Case> cases = {
        {"comments", "{\n  // mine\n  \"mcpServers\": {}\n}\n", "comments"},
        {"array root", "[]", ".agents/mcp_config.json root must be an object"},
        {"servers twice", R"({"mcpServers": {}, "mcpServers": {}})", "more than one `mcpServers` key"},
        {"servers null", R"({"mcpServers": null})", "`mcpServers` must be an object"},
        {"foreign server", R"({"mcpServers": {"kestrune": {"serverUrl": "http://mine"}}})", "Kestrune did not write"},
        {"marker as number",
         R"({"mcpServers": {"kestrune": {"serverUrl": "u", "headers": {"X-Kestrune-Managed": 1}}}})",
         "Kestrune did not write"},
    };
    for (const Case& c : cases) {
        put(config(), c.text);
        auto result = antigravity.connect(context());
        ASSERT_FALSE(result) << c.name;
        EXPECT_NE(result.error().display().find(c.message_part), std::string::npos)
            << c.name << ": " << result.error().display();
        EXPECT_EQ(content_of(config()), c.text) << c.name;
        EXPECT_FALSE(fs::exists(hooks())) << c.name;
        EXPECT_FALSE(fs::exists(root() / ".gitignore")) << c.name;
    }
}

TEST_F(AntigravityTest, ARefreshKeepsTheDevelopersMembersAndDropsEveryOtherTransport) {
    put(config(), R"({"mcpServers": {"kestrune": {"url": "old", "timeout": 30, "headers": {"authorization": "Bearer old", "X-Custom": "c", "x-kestrune-managed": "1", "X-Kestrune-Managed": "1"}}}})");
    ASSERT_TRUE(antigravity.connect(context()));
    const auto strict = strict_json_check(content_of(config()));
    ASSERT_TRUE(strict);
    EXPECT_EQ(to_compact_json(strict->value()),
              R"({"mcpServers":{"kestrune":{"timeout":30,"headers":{"Authorization":"Bearer tok","X-Custom":"c","X-Kestrune-Managed":"1"},"serverUrl":"http://127.0.0.1:4711/mcp"}}})");

    struct Field {
        const char* name;
        bool kept;
    };
    for (const Field& f : std::vector<Field>{{"serverUrl", true}, {"headers", true}, {"", true}, {"timeout", true},
                                             {"disabled", true}, {"url", false}, {"URL", false}, {"httpUrl", false},
                                             {"http_url", false}, {"server_url", false}, {"ServerUrl", false},
                                             {"Headers", false}, {"type", false}, {"command", false}, {"args", false},
                                             {"env", false}}) {
        EXPECT_EQ(is_kept_mcp_config_field(f.name), f.kept) << f.name;
    }
}

TEST_F(AntigravityTest, TheHookNamedKestruneIsOnlyEverKestrunesOwn) {
    // A developer's hook of that name: a warning, and the file is not touched.
    const std::string foreign = R"({"kestrune": {"Stop": [{"type": "command", "command": "echo mine"}]}})";
    put(hooks(), foreign);
    auto connected = antigravity.connect(context());
    ASSERT_TRUE(connected) << connected.error().display();
    ASSERT_EQ(connected->warnings.size(), 1u);
    EXPECT_NE(connected->warnings[0].find("already has a hook named `kestrune`"), std::string::npos);
    EXPECT_EQ(content_of(hooks()), foreign);
    ASSERT_TRUE(antigravity.disconnect(context()));
    EXPECT_EQ(content_of(hooks()), foreign);

    // Kestrune's hook switched off by the developer stays off, in its place.
    fs::remove(hooks());
    ASSERT_TRUE(antigravity.connect(context()));
    json file = json::parse(content_of(hooks()));
    std::string text = content_of(hooks());
    text.replace(text.find("\"kestrune\": {") + 13, 0, "\n    \"enabled\": false,");
    put(hooks(), text);
    auto reconnected = antigravity.connect(context({"post_tool_use", "stop"}));
    ASSERT_TRUE(reconnected) << reconnected.error().display();
    const std::string after = content_of(hooks());
    EXPECT_LT(after.find("\"enabled\": false"), after.find("SessionStart"));

    // A developer's handler slipped into Kestrune's hook: connect and disconnect both refuse.
    const std::string mixed = R"({"kestrune": {"Stop": [{"type": "command", "command": "echo mine"}, )" +
                              json::parse(after)["kestrune"]["Stop"][0].dump() + "]}}";
    put(hooks(), mixed);
    auto refused = antigravity.connect(context());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().get<IntegrationError::LeftUntouched>());
    const std::string config_before = content_of(config());
    auto kept = antigravity.disconnect(context());
    ASSERT_FALSE(kept);
    EXPECT_TRUE(kept.error().get<IntegrationError::NotDisconnected>());
    EXPECT_EQ(content_of(hooks()), mixed);
    EXPECT_EQ(content_of(config()), config_before);
}

TEST_F(AntigravityTest, EventsDecideWhatIsWritten) {
    ASSERT_TRUE(antigravity.connect(context()));
    // Without tool use and stop no hook is kept; without prompts the reminder goes.
    auto narrowed = antigravity.connect(context({"session_start", "user_prompt_submit"}));
    ASSERT_TRUE(narrowed) << narrowed.error().display();
    EXPECT_FALSE(fs::exists(hooks()));
    EXPECT_FALSE(fs::exists(root() / ".kestrune" / "hooks" / "antigravity-session-start.json"));
    EXPECT_TRUE(fs::exists(rules_file_path(root())));
    ASSERT_TRUE(antigravity.connect(context({"post_tool_use"})));
    const json hook = json::parse(content_of(hooks()))["kestrune"];
    EXPECT_EQ(hook["SessionStart"].size(), 1u);
    EXPECT_FALSE(hook.contains("Stop"));
    EXPECT_FALSE(fs::exists(rules_file_path(root())));
    EXPECT_FALSE(fs::exists(root() / ".agents" / "rules"));

    ConnectContext unsafe = context();
    unsafe.project_id = "has space";
    fs::remove(hooks());
    auto warned = antigravity.connect(unsafe);
    ASSERT_TRUE(warned);
    EXPECT_FALSE(fs::exists(hooks()));
    EXPECT_EQ(warned->warnings.front(),
              "The Antigravity recorders were not installed because the project id is not safe to embed in a hook "
              "command; .agents/hooks.json was left untouched.");
}

TEST(AntigravityRulesTest, TheRulesFileTakesKestrunesFrontMatterAndOneBlock) {
    const std::string ours = rules_front_matter("\n");
    struct Case {
        const char* name;
        std::string before;
        std::string kept;  // the developer's text after the block
    };
    const std::vector<Case> cases = {
        {"no file", "", ""},
        {"plain text", "Be brief.\n", "Be brief.\n"},
        {"foreign front matter", "---\ntrigger: manual\n---\nBe brief.\n", "Be brief.\n"},
        {"dashes that are no front matter", "---\nnot a key line\n", "---\nnot a key line\n"},
        {"a key with a no-break space", "---\nno\xC2\xA0key: v\n---\n", "---\nno\xC2\xA0key: v\n---\n"},
        {"two blocks", "A\n<!-- kestrune:start -->\nold\n<!-- kestrune:end -->\nB\n<!-- kestrune:start -->\nx\n<!-- kestrune:end -->\n", "B\n"},
    };
    for (const Case& c : cases) {
        const std::string text = rules_file_text(c.before.empty() ? std::nullopt : std::optional<std::string_view>(c.before));
        EXPECT_TRUE(text.starts_with(ours)) << c.name;
        EXPECT_TRUE(text.ends_with("<!-- kestrune:end -->\n" + c.kept)) << c.name;
        EXPECT_EQ(rules_file_text(text), text) << c.name;
    }
    const std::string marked = "\xEF\xBB\xBFnote\r\n";
    const std::string written = rules_file_text(marked);
    EXPECT_TRUE(written.starts_with("\xEF\xBB\xBF---\r\ntrigger: always_on\r\n"));

    Project project;
    put(rules_file_path(project.root), marked);
    ASSERT_TRUE(write_rules_file(project.root));
    EXPECT_EQ(content_of(rules_file_path(project.root)), written);
    const auto removed = remove_rules_file_block(project.root);
    ASSERT_TRUE(removed && *removed);
    EXPECT_EQ(content_of(rules_file_path(project.root)), marked);
    put(rules_file_path(project.root), "---\ntrigger: manual\n---\nBe brief.\n");
    const auto untouched = remove_rules_file_block(project.root);
    ASSERT_TRUE(untouched);
    EXPECT_FALSE(*untouched);
}

class AntigravityReaderTest : public ::testing::Test {
protected:
    testing::ShellRun read(const std::string& input) {
        return testing::run_shell(antigravity_session_reader_command(), input, home.path());
    }
    testing::TempFolder home{"antigravity-home"};
    Project project;
};

TEST_F(AntigravityReaderTest, TheReaderInjectsTheDigestOrAnswersEmpty) {
    put(project.root / ".kestrune" / "hooks" / "antigravity-session-start.json",
        R"({"injectSteps":[{"systemMessage":{"systemMessage":"DIGEST"}}]})");
    const std::string sentence =
        "\n\nYour Kestrune agent session id is c-1. Pass it as agent_session_hint to kestrune_declare_intent, "
        "kestrune_set_active_ticket and kestrune_update_task_status so your work is attributed to the ticket.";
    const auto answer = [](const std::string& text) {
        return json({{"injectSteps", json::array({{{"systemMessage", {{"systemMessage", text}}}}})}}).dump();
    };
    const std::string root = project.root.string();
    struct Case {
        std::string input;
        std::string out;
    };
    const std::vector<Case> cases = {
        {json({{"conversationId", "c-1"}, {"cwd", root}}).dump(), answer("DIGEST" + sentence)},
        {json({{"conversationId", std::string(257, 'c')}, {"workspacePaths", {root}}}).dump(), answer("DIGEST")},
        {"{\"conversationId\": \"c-1\", \"cwd\": \"" + root + "\", broken", answer("DIGEST" + sentence)},
        {json({{"cwd", "relative"}}).dump(), "{}"},
        {json({{"cwd", home.path().string()}}).dump(), "{}"},
    };
    for (const Case& c : cases) {
        const auto run = read(c.input);
        EXPECT_EQ(run.exit_code, 0) << c.input;
        EXPECT_EQ(run.out, c.out) << c.input;
    }
}

}  // namespace
}  // namespace kestrune::integrations::agents
