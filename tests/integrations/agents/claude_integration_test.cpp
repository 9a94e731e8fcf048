// Claude Code's hooks object and its integration: which groups go under which event, that the
// developer's groups keep their places and values, what connect writes and in which order, and that
// disconnect takes out exactly Kestrune's content or refuses before changing anything.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "integrations/agents/claude_hook_entries.hpp"
#include "integrations/agents/claude_integration.hpp"
#include "integrations/recorder/agent_steps.hpp"
#include "integrations/recorder_detection.hpp"
#include "platform/confined_fs.hpp"
#include "support/agent_writes_meanwhile.hpp"
#include "support/isolated_home.hpp"
#include "../project_files.hpp"

namespace kestrune::integrations::agents {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::content_of;
using test::put;

ConnectContext claude_context(const fs::path& root, std::string project_id = "P1") {
    return ConnectContext{std::move(project_id), root, "tok-secret", 4123, default_recorder_events()};
}

// Claude Code granting `permission` in a running session in the last moment before the program's
// first write of the settings puts its file in place; `puts` counts those moments.
platform::BeforePutInPlace granted_before_the_first_put(const fs::path& settings, std::string permission, int& puts) {
    return kestrune::testing::agent_writes_before_puts(settings, kestrune::testing::granting(std::move(permission)), 1, puts);
}

json user_group(std::string command) {
    return json{{"matcher", "Edit"}, {"hooks", json::array({{{"type", "command"}, {"command", std::move(command)}}})}};
}

TEST(ClaudeHookEntries, EachAgentGetsItsEventsGroupsAndTimeouts) {
    const fs::path root = "/work/p";
    // PreToolUse: Claude Code's confirmation gate and the call-start recorder; Codex's recorder alone.
    struct Case {
        std::string agent;
        std::size_t pre_tool_use_entries;
    };
    for (const Case& c : {Case{"claude", 2}, Case{"codex", 1}}) {
        SCOPED_TRACE(c.agent);
        json hooks = json::object();
        ASSERT_TRUE(install_recorder_hooks(claude_context(root), c.agent, hooks).has_value());
        ASSERT_EQ(hooks["PreToolUse"].size(), 1u);
        EXPECT_EQ(hooks["PreToolUse"][0]["matcher"], "Bash");
        ASSERT_EQ(hooks["PreToolUse"][0]["hooks"].size(), c.pre_tool_use_entries);
        EXPECT_NE(hooks["PreToolUse"][0]["hooks"].back()["command"].get<std::string>().find("tool-start"), std::string::npos);
        for (const char* event : {"SessionStart", "UserPromptSubmit", "PostToolUse", "Stop"}) {
            ASSERT_EQ(hooks[event].size(), 1u) << event;
            EXPECT_TRUE(is_recorder_group(hooks[event][0])) << event;
        }
        EXPECT_EQ(hooks["SessionStart"][0]["matcher"], "");
        EXPECT_EQ(hooks["UserPromptSubmit"][0]["hooks"].size(), 2u);
        EXPECT_EQ(hooks["UserPromptSubmit"][0]["hooks"][1]["timeout"], 5);
        EXPECT_EQ(hooks["PostToolUse"][0]["matcher"], kEditToolMatcher);
        EXPECT_FALSE(hooks["Stop"][0].contains("matcher"));
        EXPECT_FALSE(hooks["SessionStart"][0]["hooks"][0].contains("timeout"));
    }
}

TEST(ClaudeHookEntries, ReinstallKeepsTheDevelopersGroupsBeforeKestrunesOwn) {
    json hooks = json::object();
    ASSERT_TRUE(install_recorder_hooks(claude_context("/p"), "claude", hooks).has_value());
    const json ours = hooks["PostToolUse"][0];
    // A developer group on each side of Kestrune's, and one of theirs holding a stale recorder entry.
    const json mixed{{"hooks", json::array({{{"command", "echo mine"}}, {{"command", "kestrune-hook x"}}})}};
    hooks["PostToolUse"] = json::array({user_group("echo a"), ours, user_group("echo b"), mixed});
    // The developer's own command added inside Kestrune's Stop group stays there, beside the recorder.
    json shared = hooks["Stop"][0];
    shared["hooks"].push_back({{"type", "command"}, {"command", "./my-stop.sh"}});
    hooks["Stop"] = json::array({shared});
    const json once = [&] {
        json copy = hooks;
        EXPECT_TRUE(install_recorder_hooks(claude_context("/p"), "claude", copy).has_value());
        return copy;
    }();
    const json theirs{{"hooks", json::array({{{"command", "echo mine"}}})}};
    EXPECT_EQ(once["PostToolUse"], json::array({user_group("echo a"), user_group("echo b"), theirs, ours}));
    EXPECT_EQ(once["Stop"], json::array({shared}));
    json twice = once;
    ASSERT_TRUE(install_recorder_hooks(claude_context("/p"), "claude", twice).has_value());
    EXPECT_EQ(twice, once);
}

// `hooks` as an older install wrote it: its shell-call recorders without the steps that carry the
// call's start from the PreToolUse recorder to the PostToolUse one.
void age_recorders(json& hooks, std::string_view agent) {
    for (const auto& [native, event] : {std::pair{"PreToolUse", "pre_tool_use"}, std::pair{"PostToolUse", "post_tool_use"}}) {
        const std::string_view step = recorder::call_start_slot(agent, event);
        ASSERT_FALSE(step.empty()) << native;
        bool aged = false;
        for (json& group : hooks[native]) {
            for (json& entry : group["hooks"]) {
                std::string command = entry.value("command", "");
                const auto at = command.find(step);
                if (at == std::string::npos) continue;
                command.erase(at, step.size());
                entry["command"] = command;
                aged = true;
            }
        }
        ASSERT_TRUE(aged) << native;
    }
}

// An older install's recorders are the program's own: a reinstall leaves the hooks as it leaves
// today's, the developer's groups where they were.
TEST(ClaudeHookEntries, AnOlderInstallsRecordersAreReplacedAsTodaysAre) {
    for (std::string_view agent : {"claude", "codex"}) {
        SCOPED_TRACE(agent);
        json today = json::object();
        ASSERT_TRUE(install_recorder_hooks(claude_context("/p"), agent, today).has_value());
        today["PostToolUse"].insert(today["PostToolUse"].begin(), user_group("echo a"));
        today["PreToolUse"].push_back(user_group("echo b"));
        json older = today;
        ASSERT_NO_FATAL_FAILURE(age_recorders(older, agent));
        ASSERT_NE(older, today);
        for (json* hooks : {&today, &older}) {
            ASSERT_TRUE(install_recorder_hooks(claude_context("/p"), agent, *hooks).has_value());
        }
        EXPECT_EQ(older, today);
    }
}

TEST(ClaudeHookEntries, AnEventThatIsNotAnArrayAndAnUnsafeProjectId) {
    json hooks{{"PostToolUse", json::object()}};
    auto refused = install_recorder_hooks(claude_context("/p"), "claude", hooks);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), "hooks.PostToolUse must be an array");

    json unsafe = json::object();
    ASSERT_TRUE(install_recorder_hooks(claude_context("/p", "has space"), "claude", unsafe).has_value());
    EXPECT_FALSE(unsafe.contains("Stop"));
    EXPECT_FALSE(unsafe.contains("PostToolUse"));
    EXPECT_EQ(unsafe["UserPromptSubmit"][0]["hooks"].size(), 1u);
}

class ClaudeIntegrationTest : public ::testing::Test {
protected:
    testing::IsolatedHome home_;
    test::Project project_;
    const fs::path& root() const { return project_.root; }
    fs::path settings() const { return root() / ".claude/settings.json"; }
    ClaudeIntegration claude_;
};

TEST_F(ClaudeIntegrationTest, ConnectWritesTheFilesInOrderAndTwiceGivesTheSameSettings) {
    put(settings(), R"({"model":"opus","hooks":{"Stop":[{"hooks":[{"type":"command","command":"echo bye"}]}]}})");
    auto connected = claude_.connect(claude_context(root()));
    ASSERT_TRUE(connected.has_value()) << connected.error().display();
    EXPECT_EQ(connected->files_written,
              (std::vector<fs::path>{root() / ".mcp.json", settings(), root() / ".kestrune/hooks/claude-session-start.json",
                                     root() / ".kestrune/hooks/claude-user-prompt-submit.json"}));
    EXPECT_TRUE(connected->gitignore_updated);
    const std::string gitignore = content_of(root() / ".gitignore");
    for (const char* line : {".mcp.json\n", ".claude/settings.json\n", ".kestrune/hooks/\n"}) {
        EXPECT_NE(gitignore.find(std::string("# kestrune-managed\n") + line), std::string::npos) << line;
    }
    const json written = json::parse(content_of(settings()));
    EXPECT_EQ(written["model"], "opus");
    EXPECT_EQ(written["hooks"]["Stop"][0]["hooks"][0]["command"], "echo bye");
    EXPECT_EQ(written["hooks"]["Stop"].size(), 2u);
    EXPECT_EQ(written["hooks"]["PreToolUse"][0]["matcher"], "Bash");
    EXPECT_NE(content_of(settings()).back(), '\n');

    const std::string first = content_of(settings());
    auto again = claude_.connect(claude_context(root()));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(content_of(settings()), first);
    EXPECT_EQ(again->files_written.front(), settings()) << ".mcp.json was current and is not rewritten";
}

TEST_F(ClaudeIntegrationTest, SettingsShapesThatConnectRefusesOrBacksUp) {
    struct Case {
        std::string text;
        std::string error;  // empty: connects with a backup warning
    };
    const std::vector<Case> cases = {
        {"[1,2]", ".claude/settings.json root must be an object"},
        {R"({"hooks":[]})", "hooks must be an object"},
        {"{ \"model\": \"opus\" // not closed", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        put(settings(), c.text);
        auto connected = claude_.connect(claude_context(root()));
        if (!c.error.empty()) {
            ASSERT_FALSE(connected.has_value());
            EXPECT_EQ(connected.error().display(), c.error);
            EXPECT_EQ(content_of(settings()), c.text);
            continue;
        }
        ASSERT_TRUE(connected.has_value()) << connected.error().display();
        ASSERT_EQ(connected->warnings.size(), 1u);
        EXPECT_NE(connected->warnings[0].find("was malformed; backed up to"), std::string::npos);
        EXPECT_EQ(json::parse(content_of(settings())).size(), 1u);
    }
}

TEST_F(ClaudeIntegrationTest, SettingsWithCommentsKeepThemThroughConnectAndDisconnect) {
    const std::string mine = "{\n  // pinned for the team\n  \"model\": \"opus\",\n}\n";
    put(settings(), mine);
    auto connected = claude_.connect(claude_context(root()));
    ASSERT_TRUE(connected.has_value()) << connected.error().display();
    EXPECT_EQ(connected->warnings, std::vector<std::string>{});
    const std::string text = content_of(settings());
    EXPECT_TRUE(text.starts_with("{\n  // pinned for the team\n  \"model\": \"opus\",\n  \"hooks\": {\n")) << text;
    EXPECT_TRUE(text.ends_with("\n  },\n}\n")) << text;

    auto removed = claude_.disconnect(claude_context(root()));
    ASSERT_TRUE(removed.has_value()) << removed.error().display();
    const std::string left = content_of(settings());
    EXPECT_TRUE(left.starts_with("{\n  // pinned for the team\n  \"model\": \"opus\",\n")) << left;
    EXPECT_EQ(left.find("kestrune"), std::string::npos) << left;
}

TEST_F(ClaudeIntegrationTest, DisconnectRemovesExactlyWhatConnectAdded) {
    put(settings(), R"({"hooks":{"Stop":[{"hooks":[{"command":"echo bye","type":"command"}]}]},"model":"opus"})");
    ASSERT_TRUE(claude_.connect(claude_context(root())).has_value());
    auto removed = claude_.disconnect(claude_context(root()));
    ASSERT_TRUE(removed.has_value()) << removed.error().display();
    EXPECT_TRUE(removed->gitignore_cleaned);
    const json left = json::parse(content_of(settings()));
    EXPECT_EQ(left["hooks"]["Stop"], json::parse(R"([{"hooks":[{"command":"echo bye","type":"command"}]}])"));
    // The event arrays the connect added go with its entries.
    EXPECT_EQ(left["hooks"].size(), 1u) << left.dump();
    EXPECT_EQ(left["model"], "opus");
    EXPECT_FALSE(fs::exists(root() / ".kestrune/hooks"));
    EXPECT_FALSE(json::parse(content_of(root() / ".mcp.json"))["mcpServers"].contains("kestrune"));
    EXPECT_EQ(content_of(root() / ".gitignore"), "");
}

// Claude Code grants a permission by writing its settings file anew (read, add, write beside, rename
// over it). One that lands in the last moment before the disconnect puts its edit of that file in
// place is kept, and the disconnect's edit is made again on it.
TEST_F(ClaudeIntegrationTest, APermissionGrantedJustBeforeTheDisconnectsWriteIsKept) {
    put(settings(), R"({"model":"opus"})");
    ASSERT_TRUE(claude_.connect(claude_context(root())).has_value());
    int puts = 0;
    const auto agent = granted_before_the_first_put(settings(), "Bash(make:*)", puts);
    auto removed = claude_.disconnect(claude_context(root()));
    ASSERT_TRUE(removed.has_value()) << removed.error().display();
    EXPECT_EQ(puts, 2) << "the edit is made again on the agent's file";
    const std::string left = content_of(settings());
    EXPECT_EQ(json::parse(left), json::parse(R"j({"model":"opus","permissions":{"allow":["Bash(make:*)"]}})j")) << left;
}

// The developer's unreadable settings were moved aside at the connect, so the file holds only
// Kestrune's hooks and the disconnect puts their copy back: a permission granted just before that
// put-back keeps its place, and their copy stays beside it.
TEST_F(ClaudeIntegrationTest, APermissionGrantedJustBeforeTheDisconnectPutsTheMovedAsideCopyBackIsKept) {
    const std::string unreadable = "{ \"model\": \"opus\" // not closed";
    put(settings(), unreadable);
    ASSERT_TRUE(claude_.connect(claude_context(root())).has_value());
    int puts = 0;
    const auto agent = granted_before_the_first_put(settings(), "Bash(make:*)", puts);
    auto removed = claude_.disconnect(claude_context(root()));
    ASSERT_TRUE(removed.has_value()) << removed.error().display();
    const std::string left = content_of(settings());
    EXPECT_EQ(json::parse(left, nullptr, false), json::parse(R"j({"permissions":{"allow":["Bash(make:*)"]}})j")) << left;
    bool copy_beside = false;
    for (const auto& entry : fs::directory_iterator(settings().parent_path())) {
        copy_beside = copy_beside || content_of(entry.path()) == unreadable;
    }
    EXPECT_TRUE(copy_beside);
}

// The connect (a reconnect and the start's re-synchronisation go the same road) puts its hooks
// into the settings as Claude Code left them: a permission granted just before its write keeps its
// place, and the hooks go in again on it. A file that keeps changing past the retries is refused
// by name, holding the agent's last write and none of Kestrune's hooks.
TEST_F(ClaudeIntegrationTest, AConnectKeepsAPermissionGrantedJustBeforeItsWriteAndRefusesAFileThatKeepsChanging) {
    put(settings(), R"({"model":"opus"})");
    int puts = 0;
    {
        const auto agent = granted_before_the_first_put(settings(), "Bash(make:*)", puts);
        auto connected = claude_.connect(claude_context(root()));
        ASSERT_TRUE(connected.has_value()) << connected.error().display();
    }
    EXPECT_EQ(puts, 2) << "the hooks go in again on the agent's file";
    json left = json::parse(content_of(settings()));
    EXPECT_EQ(left["permissions"], json::parse(R"j({"allow":["Bash(make:*)"]})j")) << left.dump();
    EXPECT_EQ(left["model"], "opus");
    EXPECT_TRUE(left["hooks"].contains("PreToolUse")) << left.dump();

    put(settings(), R"({"model":"opus"})");
    puts = 0;
    const auto busy = kestrune::testing::agent_writes_before_puts(settings(), kestrune::testing::granting("Read"), 1000, puts);
    auto refused = claude_.connect(claude_context(root()));
    ASSERT_FALSE(refused.has_value());
    ASSERT_NE(refused.error().get<IntegrationError::LeftUntouched>(), nullptr) << refused.error().display();
    EXPECT_NE(refused.error().display().find(".claude/settings.json was left untouched: it kept changing"),
              std::string::npos)
        << refused.error().display();
    left = json::parse(content_of(settings()));
    EXPECT_FALSE(left.contains("hooks")) << left.dump();
    EXPECT_EQ(left["permissions"]["allow"].size(), static_cast<std::size_t>(puts));
}

// Claude Code adds a server to .mcp.json as it runs (`claude mcp add --scope project`): one added in
// the last moment before the connect's or the disconnect's write of the file keeps its place, and
// the program's edit is made again on it.
TEST_F(ClaudeIntegrationTest, AServerClaudeCodeAddsToMcpJsonJustBeforeTheConnectsOrTheDisconnectsWriteIsKept) {
    const fs::path mcp = root() / ".mcp.json";
    put(mcp, R"({"mcpServers":{}})");
    const auto adding = [](std::string name) {
        return [name = std::move(name)](json& value) { value["mcpServers"][name] = json{{"command", name}}; };
    };
    int puts = 0;
    {
        const auto agent = kestrune::testing::agent_writes_before_puts(mcp, adding("lint"), 1, puts);
        auto connected = claude_.connect(claude_context(root()));
        ASSERT_TRUE(connected.has_value()) << connected.error().display();
    }
    EXPECT_EQ(puts, 2);
    json left = json::parse(content_of(mcp));
    EXPECT_TRUE(left["mcpServers"].contains("lint")) << left.dump();
    EXPECT_TRUE(left["mcpServers"].contains("kestrune")) << left.dump();

    puts = 0;
    {
        const auto agent = kestrune::testing::agent_writes_before_puts(mcp, adding("docs"), 1, puts);
        auto removed = claude_.disconnect(claude_context(root()));
        ASSERT_TRUE(removed.has_value()) << removed.error().display();
    }
    EXPECT_EQ(puts, 2);
    left = json::parse(content_of(mcp));
    EXPECT_EQ(left, json::parse(R"({"mcpServers":{"docs":{"command":"docs"},"lint":{"command":"lint"}}})")) << left.dump();
}

TEST_F(ClaudeIntegrationTest, DisconnectOfAnOlderInstallGivesTheDevelopersSettingsBack) {
    const std::string developers = R"({"hooks":{"Stop":[{"hooks":[{"command":"echo bye","type":"command"}]}]},"model":"opus"})";
    put(settings(), developers);
    ASSERT_TRUE(claude_.connect(claude_context(root())).has_value());
    json installed = json::parse(content_of(settings()));
    ASSERT_NO_FATAL_FAILURE(age_recorders(installed["hooks"], "claude"));
    put(settings(), installed.dump(2));
    auto removed = claude_.disconnect(claude_context(root()));
    ASSERT_TRUE(removed.has_value()) << removed.error().display();
    EXPECT_EQ(json::parse(content_of(settings())), json::parse(developers));
}

TEST_F(ClaudeIntegrationTest, DisconnectRefusesRecordersItCannotReadAndTakesOutMisplacedOnes) {
    const std::string comment = "{ // mine\n \"hooks\": {\"Stop\": [{\"hooks\": [{\"command\": \"node kestrune-hook\"}]}]}";
    for (const auto& [text, problem] : {std::pair{comment, "holds Kestrune's recorders and is not valid JSON"}}) {
        SCOPED_TRACE(text);
        put(settings(), text);
        put(root() / ".mcp.json", "{}");
        auto refused = claude_.disconnect(claude_context(root()));
        ASSERT_FALSE(refused.has_value());
        const auto* issue = refused.error().get<IntegrationError::NotDisconnected>();
        ASSERT_NE(issue, nullptr) << refused.error().display();
        EXPECT_EQ(issue->problem, problem);
        EXPECT_EQ(content_of(settings()), text);
    }
    // A recorder entry the developer's group holds goes, and their command stays.
    put(settings(), R"({"hooks":{"Stop":[{"hooks":[{"command":"echo mine"},{"command":"node -e kestrune-hook"}]}]}})");
    ASSERT_TRUE(claude_.disconnect(claude_context(root())).has_value());
    EXPECT_EQ(json::parse(content_of(settings()))["hooks"]["Stop"], json::parse(R"([{"hooks":[{"command":"echo mine"}]}])"));
    put(settings(), "{ // no recorder here\n");
    auto left = claude_.disconnect(claude_context(root()));
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->warnings, std::vector<std::string>{settings().string() + " unparseable; left untouched"});
}

TEST_F(ClaudeIntegrationTest, DetectionLooksInTheProjectAndTheProfile) {
    EXPECT_FALSE(claude_.detect(root()).detected);
    fs::create_directories(home_.home() / ".claude");
    const AgentDetection found = claude_.detect(root());
    EXPECT_TRUE(found.detected);
    EXPECT_EQ(found.detected_paths, std::vector<fs::path>{home_.home() / ".claude"});
}

}  // namespace
}  // namespace kestrune::integrations::agents
