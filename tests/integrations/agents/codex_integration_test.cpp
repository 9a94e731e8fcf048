// Codex's `.codex/config.toml` block and `.codex/hooks.json`: the TOML string escaping, the managed
// block splice that keeps the developer's text, the switch turned on in the developer's own
// `features`, the refusal of a file that cannot be edited, and a disconnect that leaves the
// developer's text byte-exact.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "integrations/agents/codex_integration.hpp"
#include "integrations/agents/codex_toml.hpp"
#include "integrations/agents/codex_user_hooks.hpp"
#include "integrations/text_lines.hpp"
#include "support/agent_writes_meanwhile.hpp"
#include "support/isolated_home.hpp"
#include "../project_files.hpp"

namespace kestrune::integrations::agents {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::content_of;
using test::put;

TEST(CodexToml, BasicStringEscapes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"a\"b\\c\td", "a\\\"b\\\\c\\td"},
        {"line\nfeed\r", "line\\nfeed\\r"},
        {std::string("\b\f\x01\x7f", 4), "\\u0008\\u000C\\u0001\\u007F"},
        {"caf\xC3\xA9 \xE2\x80\x94", "caf\xC3\xA9 \xE2\x80\x94"},
    };
    for (const auto& [text, escaped] : cases) {
        EXPECT_EQ(escape_toml_basic(text), escaped) << text;
        EXPECT_FALSE(toml_parse_error("k = " + toml_basic_string(text))) << text;
    }
}

// The block goes after one line ending of the file's own kind and comes out with it, so the text
// around it comes back byte for byte, final line ending or not.
TEST(CodexToml, TheManagedBlockComesOutWithTheLineEndingItWasPutInWith) {
    const std::string block = "# kestrune-managed-start v=1 project=P\nx = 2\n# kestrune-managed-end\n";
    for (const std::string mine : {"", "a = 1", "a = 1\n", "a = 1\n\n\n", "a = 1\r\n# last", "a = 1\r\n", "\n"}) {
        const std::string with = with_managed_block(mine, block);
        EXPECT_EQ(without_managed_block(with), mine) << with;
        EXPECT_EQ(without_managed_block(with_managed_block(without_managed_block(with), block)), mine);
    }
    EXPECT_EQ(with_managed_block("a = 1\r\n", block),
              "a = 1\r\n\r\n# kestrune-managed-start v=1 project=P\r\nx = 2\r\n# kestrune-managed-end\r\n");
    const std::vector<std::pair<std::string, std::string>> cases = {
        // Text the developer put after the block stays where it is, and the blank line the block
        // was put after goes with the block.
        {"a = 1\n\n# kestrune-managed-start v=1 project=P\nx = 2\n# kestrune-managed-end\nb = 2\n", "a = 1\nb = 2\n"},
        {"a = 1\r\n\r\n# kestrune-managed-start v=1 project=P\r\n# kestrune-managed-end\r\nb = 2\r\n", "a = 1\r\nb = 2\r\n"},
        {"a = 1\n  # kestrune-managed-start\n[x]\n  # kestrune-managed-end\n", "a = 1"},
        {"a = 1\n# kestrune-managed-start\nb = 2\n", "a = 1\n# kestrune-managed-start\nb = 2\n"},
        {"a = 1\n# kestrune-managed-start\n# kestrune-managed-end \n", "a = 1\n# kestrune-managed-start\n# kestrune-managed-end \n"},
        {"a = 1\n\n\n\nb = 2\n", "a = 1\n\n\n\nb = 2\n"},
    };
    for (const auto& [text, stripped] : cases) EXPECT_EQ(without_managed_block(text), stripped) << text;
}

// The switch goes into the developer's `features` in the form they wrote it, marked, and comes out
// byte for byte; a `features` that cannot take it is refused with the reason.
TEST(CodexToml, TheDevelopersFeaturesTakeTheSwitchInTheirOwnForm) {
    struct Case {
        std::string mine;
        std::string switched;  // empty: the block brings its own `[features]`
    };
    const std::vector<Case> cases = {
        {"[features]\n", "[features]\ncodex_hooks = true  # added by Kestrune\n"},
        {"[features]", "[features]\ncodex_hooks = true  # added by Kestrune"},
        {"  [ features ] # mine\r\n  web_search = true\r\n",
         "  [ features ] # mine\r\n  codex_hooks = true  # added by Kestrune\r\n  web_search = true\r\n"},
        {"[features]\ncodex_hooks = false # not yet\n",
         "[features]\ncodex_hooks = true # not yet  # set by Kestrune, was: codex_hooks = false # not yet\n"},
        {"model = \"o3\"\nfeatures.web_search = true\n[x]\n",
         "model = \"o3\"\nfeatures.codex_hooks = true  # added by Kestrune\nfeatures.web_search = true\n[x]\n"},
        {"features.codex_hooks = false", "features.codex_hooks = true  # set by Kestrune, was: features.codex_hooks = false"},
        {"features = { web_search = true }  # team\n",
         "features = { web_search = true, codex_hooks = true }  # team  # set by Kestrune, was: features = { "
         "web_search = true }  # team\n"},
        {"features = {}\n", "features = { codex_hooks = true }  # set by Kestrune, was: features = {}\n"},
        {"features = { \"\xC3\xA9t\xC3\xA9\" = 1, codex_hooks = false }\n",
         "features = { \"\xC3\xA9t\xC3\xA9\" = 1, codex_hooks = true }  # set by Kestrune, was: features = { "
         "\"\xC3\xA9t\xC3\xA9\" = 1, codex_hooks = false }\n"},
        // An inline table may span lines inside a multi-line string: the brace's line is the one changed.
        {"features = { a = \"\"\"x\ny\"\"\" }\n",
         "features = { a = \"\"\"x\ny\"\"\", codex_hooks = true }  # set by Kestrune, was: y\"\"\" }\n"},
        {"[features]\ncodex_hooks = true\n", "[features]\ncodex_hooks = true\n"},
        {"model = \"o3\"\n", ""},
        {"[features.extra]\nx = 1\n", ""},
        {"s = \"\"\"\n[features]\ncodex_hooks = false\n\"\"\"\n", ""},
    };
    for (const auto& [mine, expected] : cases) {
        SCOPED_TRACE(mine);
        auto switched = with_developer_switch_on(mine);
        ASSERT_TRUE(switched.has_value()) << switched.error();
        EXPECT_EQ(switched->needs_table, expected.empty());
        EXPECT_EQ(switched->text, expected.empty() ? mine : expected);
        EXPECT_EQ(without_switch_edits(switched->text), mine);
        if (!expected.empty()) {
            EXPECT_TRUE(codex_hooks_enabled(switched->text));
        }
    }
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"features = 1\n", "its `features` is not a table"},
        {"[[features]]\n", "its `features` is not a table"},
        {"[features]\ncodex_hooks = \"yes\"\n", "its `features.codex_hooks` is not true or false"},
        {"features = { codex_hooks = false, a = \"\"\"x\ny\"\"\" }\n", "Kestrune cannot turn on `codex_hooks` in its `features` without changing anything else"},
    };
    for (const auto& [mine, reason] : refused) {
        auto switched = with_developer_switch_on(mine);
        ASSERT_FALSE(switched.has_value()) << mine << switched->text;
        EXPECT_EQ(switched.error(), reason) << mine;
    }
}

TEST(CodexToml, FeatureSwitch) {
    EXPECT_TRUE(codex_hooks_enabled("[features]\ncodex_hooks = true\n"));
    EXPECT_FALSE(codex_hooks_enabled("[features]\ncodex_hooks = false\n"));
    EXPECT_FALSE(codex_hooks_enabled("[features]\ncodex_hooks = \"true\"\n"));
    EXPECT_FALSE(codex_hooks_enabled("features = 1\n"));
    EXPECT_FALSE(codex_hooks_enabled("[features\n"));
}

class CodexIntegrationTest : public ::testing::Test {
protected:
    testing::IsolatedHome home_;
    test::Project project_;
    const fs::path& root() const { return project_.root; }
    fs::path config() const { return root() / ".codex/config.toml"; }
    fs::path hooks() const { return root() / ".codex/hooks.json"; }
    ConnectContext context() const { return ConnectContext{"P1", root(), "tok\"en", 4123, default_recorder_events()}; }
    CodexIntegration codex_;
};

TEST_F(CodexIntegrationTest, ConnectAppendsTheBlockAfterTheDevelopersTextAndDisconnectGivesItBack) {
    const std::string mine = "model = \"o3\"  # my model\r\n\r\n[profiles.fast]\r\nmodel = \"mini\"\r\n";
    put(config(), mine);
    auto connected = codex_.connect(context());
    ASSERT_TRUE(connected.has_value()) << connected.error().display();
    EXPECT_EQ(connected->files_written,
              (std::vector<fs::path>{config(), hooks(), root() / ".kestrune/hooks/codex-session-start.json",
                                     root() / ".kestrune/hooks/codex-user-prompt-submit.json"}));
    const std::string block =
        "# kestrune-managed-start v=1 project=P1\n[features]\ncodex_hooks = true\n\n[mcp_servers.kestrune]\n"
        "url = \"http://127.0.0.1:4123/mcp\"\nhttp_headers = { Authorization = \"Bearer tok\\\"en\" }\n"
        "# kestrune-managed-end\n";
    EXPECT_EQ(content_of(config()), mine + "\r\n" + with_line_ending(block, "\r\n")) << "a CRLF file stays CRLF";
    EXPECT_EQ(testing::file_mode(config()) & 0777, 0600u);

    const json written = json::parse(content_of(hooks()));
    EXPECT_EQ(written["_kestrune_managed"]["project_id"], "P1");
    // Codex asks for no confirmation; its PreToolUse group only reports that a shell call begins.
    ASSERT_EQ(written["hooks"]["PreToolUse"].size(), 1u);
    EXPECT_EQ(written["hooks"]["PreToolUse"][0]["matcher"], "Bash");
    ASSERT_EQ(written["hooks"]["PreToolUse"][0]["hooks"].size(), 1u);
    EXPECT_NE(written["hooks"]["PreToolUse"][0]["hooks"][0]["command"].get<std::string>().find("tool-start"),
              std::string::npos);
    EXPECT_EQ(written["hooks"]["UserPromptSubmit"][0]["hooks"][1]["timeout"], 5);

    // A new port replaces the block rather than adding a second one.
    ConnectContext moved = context();
    moved.port = 5000;
    ASSERT_TRUE(codex_.connect(moved).has_value());
    const std::string again = content_of(config());
    EXPECT_EQ(again.find("kestrune-managed-start"), again.rfind("kestrune-managed-start"));
    EXPECT_NE(again.find("127.0.0.1:5000"), std::string::npos);

    auto removed = codex_.disconnect(context());
    ASSERT_TRUE(removed.has_value()) << removed.error().display();
    EXPECT_EQ(content_of(config()), mine);
    // The containers the connect added go with its entries.
    EXPECT_EQ(json::parse(content_of(hooks())), json::object());
    EXPECT_FALSE(fs::exists(root() / ".kestrune/hooks"));
    EXPECT_EQ(content_of(root() / ".gitignore"), "");
}

TEST_F(CodexIntegrationTest, ADevelopersFeaturesAreSwitchedOnWhileConnectedAndAFileThatCannotBeIsLeftUntouched) {
    for (const std::string mine : {"[features]\nweb_search = true\n", "features = { codex_hooks = false }",
                                   "features.web_search = true\r\n"}) {
        SCOPED_TRACE(mine);
        put(config(), mine);
        auto connected = codex_.connect(context());
        ASSERT_TRUE(connected.has_value()) << connected.error().display();
        const std::string text = content_of(config());
        EXPECT_TRUE(codex_hooks_enabled(text)) << text;
        EXPECT_EQ(text.find("[features]"), text.rfind("[features]")) << text;
        ASSERT_TRUE(codex_.connect(context()).has_value());
        EXPECT_EQ(content_of(config()), text) << "a second connect changes nothing";
        ASSERT_TRUE(codex_.disconnect(context()).has_value());
        EXPECT_EQ(content_of(config()), mine);
        fs::remove(hooks());
    }
    for (const std::string mine : {"features = \"on\"\n", "[mcp_servers.kestrune]\nurl = \"x\"\n"}) {
        SCOPED_TRACE(mine);
        put(config(), mine);
        auto refused = codex_.connect(context());
        ASSERT_FALSE(refused.has_value());
        ASSERT_NE(refused.error().get<IntegrationError::LeftUntouched>(), nullptr) << refused.error().display();
        EXPECT_TRUE(refused.error().display().starts_with(".codex/config.toml was left untouched: ")) << refused.error().display();
        EXPECT_EQ(content_of(config()), mine);
        EXPECT_FALSE(fs::exists(hooks()));
    }
}

// Codex writes its hooks file as it runs (a hook the developer adds through it): one that lands
// while the connect writes the config (git is asked first) or just before the hooks' write keeps
// its place, and the recorders go in again on it.
TEST_F(CodexIntegrationTest, AHooksGroupCodexWritesJustBeforeTheConnectsWriteIsKept) {
    put(hooks(), R"({"hooks":{}})");
    int puts = 0;
    const json theirs = json::parse(R"({"matcher":"Bash","hooks":[{"type":"command","command":"make lint"}]})");
    const auto agent = kestrune::testing::agent_writes_before_puts(
        hooks(), [&](json& value) { value["hooks"]["PostToolUse"].push_back(theirs); }, 1, puts);
    auto connected = codex_.connect(context());
    ASSERT_TRUE(connected.has_value()) << connected.error().display();
    EXPECT_EQ(puts, 2);
    const json left = json::parse(content_of(hooks()));
    ASSERT_TRUE(left["hooks"]["PostToolUse"].is_array()) << left.dump();
    EXPECT_EQ(left["hooks"]["PostToolUse"][0], theirs) << left.dump();
    EXPECT_TRUE(left.contains("_kestrune_managed")) << left.dump();
}

TEST_F(CodexIntegrationTest, AConfigThatIsNotTomlIsBackedUpWhole) {
    put(config(), "this is = = not toml\n");
    auto connected = codex_.connect(context());
    ASSERT_TRUE(connected.has_value()) << connected.error().display();
    ASSERT_EQ(connected->warnings.size(), 1u);
    EXPECT_NE(connected->warnings[0].find("config.toml.kestrune-backup-"), std::string::npos) << connected->warnings[0];
    EXPECT_TRUE(content_of(config()).starts_with("# kestrune-managed-start"));
    for (const auto& entry : fs::directory_iterator(root() / ".codex")) {
        if (entry.path().filename().string().starts_with("config.toml.kestrune-backup-")) {
            EXPECT_EQ(content_of(entry.path()), "this is = = not toml\n");
            EXPECT_EQ(testing::file_mode(entry.path()) & 0777, 0600u);
        }
    }
}

TEST_F(CodexIntegrationTest, DisconnectTakesTheRecordersOutOfAHooksFileWithACommentAndRefusesOneThatIsNotJson) {
    ASSERT_TRUE(codex_.connect(context()).has_value());
    const std::string commented = "// mine\n" + content_of(hooks());
    put(hooks(), commented);
    auto removed = codex_.disconnect(context());
    ASSERT_TRUE(removed.has_value()) << removed.error().display();
    EXPECT_TRUE(content_of(hooks()).starts_with("// mine\n")) << content_of(hooks());
    EXPECT_EQ(content_of(hooks()).find("kestrune"), std::string::npos) << content_of(hooks());

    ASSERT_TRUE(codex_.connect(context()).has_value());
    const std::string broken = "{ " + content_of(hooks());
    put(hooks(), broken);
    const std::string config_before = content_of(config());
    auto refused = codex_.disconnect(context());
    ASSERT_FALSE(refused.has_value());
    ASSERT_NE(refused.error().get<IntegrationError::NotDisconnected>(), nullptr) << refused.error().display();
    EXPECT_EQ(content_of(config()), config_before);
    EXPECT_EQ(content_of(hooks()), broken);
}

// The project's own hooks need `codex_hooks = true` too: whichever block is there carries the one
// switch, so the file never defines `features` twice and the hooks never lose it.
TEST_F(CodexIntegrationTest, TheHookSwitchHasOneOwnerBesideTheProjectsHookBlock) {
    const std::string hook_block =
        "# kestrune:start\n[features]\ncodex_hooks = true\n\n[[hooks.Stop]]\n[[hooks.Stop.hooks]]\n"
        "type = \"command\"\ncommand = \"echo done\"\n\n# kestrune:end\n";
    put(config(), "model = \"o3\"\n\n" + hook_block);
    ASSERT_TRUE(codex_.connect(context()).has_value());
    const std::string connected = content_of(config());
    EXPECT_EQ(connected.find("[features]"), connected.rfind("[features]")) << connected;
    EXPECT_GT(connected.find("[features]"), connected.find("# kestrune-managed-start")) << connected;
    EXPECT_TRUE(codex_hooks_enabled(connected));
    // Each rewrite keeps the other's block where it stands: a start that runs both changes nothing.
    auto emitted = emit_codex_hooks({{"stop", std::nullopt, "echo done", true}}, connected, root());
    ASSERT_TRUE(emitted.has_value()) << emitted.error();
    EXPECT_EQ(emitted->content, connected);
    ASSERT_TRUE(codex_.connect(context()).has_value());
    EXPECT_EQ(content_of(config()), connected);

    ASSERT_TRUE(codex_.disconnect(context()).has_value());
    EXPECT_EQ(content_of(config()), "model = \"o3\"\n\n" + hook_block);
}

}  // namespace
}  // namespace kestrune::integrations::agents
