// The agents routes of the running program against temporary git repositories: connecting Claude
// Code writes the project's `.mcp.json` (private, ignored by git first, never into a tracked file),
// the list, the catalogue and the agent-map limit, and a restart that repairs a hand-edited port.
#include <gtest/gtest.h>

#include <chrono>

#include "db/connection.hpp"
#include "e2e/agents_fixture.hpp"
#include "integrations/recorder/recorder_command.hpp"
#include "integrations/recorder/hook_harness.hpp"
#include "support/query_rows.hpp"
#include "support/eventually.hpp"
#include "support/running_program.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;
using nlohmann::json;

TEST_F(AgentsE2eTest, ConnectingClaudeCodeWritesAPrivateIgnoredMcpJsonAndTheListShowsIt) {
    init_repository(repo(), {"README.md"});
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    seed_project();

    auto unknown = call(app, "POST", "/agents/claude/install", R"({"project_id":"P"})");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, R"({"error":{"code":"NOT_FOUND","message":"unknown agent: claude"}})");

    auto installed = call(app, "POST", "/agents/claude-code/install", R"({"project_id":"P"})");
    ASSERT_EQ(installed.status, 200) << installed.body;
    EXPECT_EQ(installed.body, json({{"agent_id", "claude-code"},
                                    {"files_written",
                                     {mcp_json().string(), (repo() / ".claude/settings.json").string(),
                                      (repo() / ".kestrune/hooks/claude-session-start.json").string(),
                                      (repo() / ".kestrune/hooks/claude-user-prompt-submit.json").string()}},
                                    {"gitignore_updated", true},
                                    {"warnings", json::array()}})
                                  .dump());
    EXPECT_EQ(file_mode(mcp_json()), 0600u);
    EXPECT_EQ(read_text(repo() / ".gitignore"),
              "# kestrune-managed\n.mcp.json\n# kestrune-managed\n.claude/settings.json\n# kestrune-managed\n"
              ".kestrune/hooks/\n");
    const json written = json::parse(read_text(mcp_json()));
    EXPECT_EQ(written["mcpServers"]["kestrune"]["url"], "http://127.0.0.1:" + std::to_string(saved_mcp_port()) + "/mcp");
    EXPECT_EQ(written["mcpServers"]["kestrune"]["headers"]["Authorization"], std::string("Bearer ") + kProjectToken);

    EXPECT_EQ(json::parse(call(app, "GET", "/project/P/adapter-config").body)["adapter_id"], "claude-code");
    EXPECT_EQ(json::parse(read_text(home_.manifest()))["projects"][0]["adapter_hint"], "claude-code");
    for (const auto& record : home_.log_records()) {
        EXPECT_EQ(record.dump().find(kProjectToken), std::string::npos) << "the token reached the log: " << record.dump();
    }

    EXPECT_EQ(call(app, "POST", "/active-project/P").status, 200);
    const json agents = json::parse(call(app, "GET", "/agents").body);
    ASSERT_EQ(agents.size(), 7u);
    std::vector<std::string> ids;
    for (const auto& entry : agents) ids.push_back(entry["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"claude-code", "codex", "cursor", "opencode", "copilot", "antigravity",
                                             "gemini"}));
    EXPECT_TRUE(agents[0]["installed"].get<bool>());
    EXPECT_TRUE(agents[0]["resync_issue"].is_null());
    EXPECT_FALSE(agents[4]["installed"].get<bool>());

    const json adapters = json::parse(call(app, "GET", "/adapters").body);
    ASSERT_EQ(adapters.size(), 10u);
    EXPECT_EQ(adapters.back()["id"], "generic-mcp");

    auto long_intent = call(app, "GET", "/project/P/agent-map?intent=" + std::string(4001, 'x'));
    EXPECT_EQ(long_intent.status, 400);
    EXPECT_EQ(long_intent.body, R"({"error":{"code":"VALIDATION_ERROR","message":"intent is over 4000 bytes"}})");

    auto removed = call(app, "POST", "/agents/claude-code/uninstall", R"({"project_id":"P"})");
    ASSERT_EQ(removed.status, 200) << removed.body;
    EXPECT_EQ(json::parse(removed.body)["gitignore_cleaned"], true);
    // The connect made every file and folder it wrote, so nothing of them is left.
    for (const char* made : {".mcp.json", ".gitignore", ".claude", ".kestrune"}) {
        EXPECT_FALSE(fs::exists(repo() / made)) << made;
    }
}

TEST_F(AgentsE2eTest, ClaudeCodesHookCommandsCarryNoTokenAndNeverFailTheAgent) {
    init_repository(repo(), {"README.md"});
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    seed_project();
    ASSERT_EQ(call(app, "POST", "/agents/claude-code/install", R"({"project_id":"P"})").status, 200);

    const json settings = json::parse(read_text(repo() / ".claude/settings.json"));
    const std::string command = settings["hooks"]["PreToolUse"][0]["hooks"][0]["command"];
    EXPECT_EQ(command.find(kProjectToken), std::string::npos);
    EXPECT_TRUE(command.starts_with("node -e \"/*kestrune-hook*/"));
    // Claude Code's own input (older versions send no permission mode), and the same call as GitHub
    // Copilot sends it (a timestamp and no transcript), which makes the gate ask the program whose
    // session it is.
    const json claude{{"session_id", "s1"},
                      {"tool_name", "Bash"},
                      {"tool_input", {{"command", "git push --force origin main"}}},
                      {"permission_mode", "default"},
                      {"cwd", repo().string()},
                      {"transcript_path", (repo() / "t.jsonl").string()}};
    json copilot = claude;
    copilot.erase("transcript_path");
    copilot["timestamp"] = "2026-01-01T00:00:00Z";
    json unmoded = claude;
    unmoded.erase("permission_mode");
    for (const json& input : {claude, unmoded, copilot}) {
        const ShellRun run = run_shell(command, input.dump(), home_.home());
        ASSERT_EQ(run.exit_code, 0) << run.err;
        json decision = json::parse(run.out.empty() ? "{}" : run.out, nullptr, false);
        EXPECT_EQ(decision["hookSpecificOutput"]["permissionDecision"], "ask")
            << input.dump() << " printed: " << run.out << run.err;
        EXPECT_EQ(decision["hookSpecificOutput"]["permissionDecisionReason"],
                  "Kestrune: production-class command (git force push); confirm before running");
    }

    // A git alias is asked about as the command git runs for it (the repository's, the user's
    // `!` alias as its shell line, one set on the line with -c or from the line's variable with
    // --config-env), and the program's own scan of the call reads it alike.
    ASSERT_EQ(run_shell("git -C '" + repo().string() + "' config alias.pushf 'push --force'", "", home_.home()).exit_code, 0);
    std::ofstream(home_.home() / ".gitconfig", std::ios::app) << "[alias]\n\tship = !git fetch -q && git push -f origin main\n";
    const std::string post_tool_use = settings["hooks"]["PostToolUse"][0]["hooks"][0]["command"];
    for (const char* typed : {"git pushf origin main", "git ship", "git -c alias.pf='push --force' pf origin main",
                              "PF='push --force' git --config-env=alias.pf=PF pf origin main"}) {
        json input = claude;
        input["tool_input"]["command"] = typed;
        const ShellRun gate = run_shell(command, input.dump(), home_.home());
        json decision = json::parse(gate.out.empty() ? "{}" : gate.out, nullptr, false);
        EXPECT_EQ(decision["hookSpecificOutput"]["permissionDecision"], "ask") << typed << " printed: " << gate.out << gate.err;
        input["hook_event_name"] = "PostToolUse";
        input["tool_response"] = {{"stdout", ""}, {"stderr", ""}, {"interrupted", false}, {"isImage", false}};
        ASSERT_EQ(run_shell(post_tool_use, input.dump(), home_.home()).exit_code, 0);
    }
    auto conn = db::Connection::open(main_db());
    ASSERT_TRUE(conn.has_value());
    std::vector<std::string> risks;
    testing::eventually([&] {
        risks = query_rows(*conn, "SELECT span FROM session_utterance WHERE class = 'risk_action' ORDER BY rowid");
        return risks.size() >= 4;
    });
    ASSERT_EQ(risks.size(), 4u) << ::testing::PrintToString(risks);
    EXPECT_NE(risks[0].find("git push --force origin main"), std::string::npos) << risks[0];
    EXPECT_NE(risks[1].find("git push -f origin main"), std::string::npos) << risks[1];
    EXPECT_NE(risks[2].find("push --force origin main"), std::string::npos) << risks[2];
    EXPECT_NE(risks[3].find("push --force origin main"), std::string::npos) << risks[3];

    // Every recorder command exits 0 whatever it is given.
    for (const char* event : {"PostToolUse", "Stop"}) {
        const std::string recorder = settings["hooks"][event][0]["hooks"][0]["command"];
        EXPECT_EQ(run_shell(recorder, "not json", home_.home()).exit_code, 0) << event;
    }
}

TEST_F(AgentsE2eTest, ClaudeCodesRecordersRecordAnEditAndStayQuietWithTheProgramDown) {
    init_repository(repo(), {"README.md"});
    std::ofstream(repo() / "a.txt") << "edited by the agent\n";
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    seed_project();
    ASSERT_EQ(call(app, "POST", "/agents/claude-code/install", R"({"project_id":"P"})").status, 200);
    const json settings = json::parse(read_text(repo() / ".claude/settings.json"));

    const json edit{{"session_id", "s1"},
                    {"tool_name", "Edit"},
                    {"tool_input", {{"file_path", "a.txt"}}},
                    {"cwd", repo().string()}};
    const std::string post_tool_use = settings["hooks"]["PostToolUse"][0]["hooks"][0]["command"];
    const ShellRun recorded = run_shell(post_tool_use, edit.dump(), home_.home());
    ASSERT_EQ(recorded.exit_code, 0) << recorded.err;
    const ShellRun hashed = run_shell("git -C '" + repo().string() + "' hash-object a.txt", "", home_.home());
    const std::string blob = hashed.out.substr(0, hashed.out.find('\n'));
    ASSERT_EQ(blob.size(), 40u) << hashed.err;
    auto conn = db::Connection::open(main_db());
    ASSERT_TRUE(conn.has_value());
    std::vector<std::string> ledger;
    testing::eventually([&] {
        ledger = query_rows(*conn, "SELECT session_id, path, blob_oid FROM write_ledger");
        return !ledger.empty();
    });
    EXPECT_EQ(ledger, std::vector<std::string>{"s1|a.txt|" + blob});

    // The list tells the page which files the agent has and when it last reported.
    EXPECT_EQ(call(app, "POST", "/active-project/P").status, 200);
    const json listed = json::parse(call(app, "GET", "/agents").body);
    EXPECT_EQ(listed[0]["files"], json({mcp_json().string(), (repo() / ".claude/settings.json").string()}));
    const auto seen = query_rows(*conn, "SELECT last_seen FROM agent_session WHERE id = 's1'");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(listed[0]["last_hook_at"], seen[0]);
    EXPECT_TRUE(listed[1]["last_hook_at"].is_null());
    EXPECT_EQ(listed[1]["files"], json::array());

    ASSERT_EQ(app.stop(), 0) << app.stderr_text();
    const auto deadline = std::chrono::milliseconds(integrations::recorder::recorder_deadlines("claude").deadline_ms);
    int checked = 0;
    for (const auto& [event, groups] : settings["hooks"].items()) {
        for (const auto& group : groups) {
            for (const auto& hook : group["hooks"]) {
                const std::string command = hook["command"];
                bool recorder = false;
                for (const char* canonical : {"post_tool_use", "stop", "user_prompt_submit"}) {
                    recorder = recorder || integrations::recorder::is_known_recorder_command("P", canonical, command);
                }
                if (!recorder) continue;
                ++checked;
                const ShellRun run = run_shell(command, edit.dump(), home_.home());
                EXPECT_EQ(run.exit_code, 0) << event << run.err;
                EXPECT_EQ(run.out, "") << event;
                EXPECT_LT(run.elapsed, deadline) << event;
            }
        }
    }
    EXPECT_GE(checked, 3) << "PostToolUse, Stop and UserPromptSubmit each carry a recorder";
}

TEST_F(AgentsE2eTest, CodexGetsItsBlockAndAConfigItCannotEditIsLeftUntouchedWithTheReason) {
    init_repository(repo(), {"README.md"});
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    seed_project();
    const fs::path config = repo() / ".codex/config.toml";
    fs::create_directories(config.parent_path());
    std::ofstream(config) << "model = \"o3\"\n";

    auto installed = call(app, "POST", "/agents/codex/install", R"({"project_id":"P"})");
    ASSERT_EQ(installed.status, 200) << installed.body;
    const std::string text = read_text(config);
    EXPECT_TRUE(text.starts_with("model = \"o3\"\n\n# kestrune-managed-start v=1 project=P\n")) << text;
    EXPECT_TRUE(text.ends_with("url = \"http://127.0.0.1:" + std::to_string(saved_mcp_port()) +
                               "/mcp\"\nhttp_headers = { Authorization = \"Bearer " + kProjectToken +
                               "\" }\n# kestrune-managed-end\n"))
        << text;
    EXPECT_EQ(file_mode(config), 0600u);
    EXPECT_TRUE(json::parse(read_text(repo() / ".codex/hooks.json")).contains("_kestrune_managed"));

    ASSERT_EQ(call(app, "POST", "/agents/codex/uninstall", R"({"project_id":"P"})").status, 200);
    EXPECT_EQ(read_text(config), "model = \"o3\"\n");

    // A `features` that cannot take the switch: the developer must change it, and nothing is written.
    const std::string mine = "model = \"o3\"\nfeatures = \"all\"\n";
    std::ofstream(config, std::ios::trunc) << mine;
    auto refused = call(app, "POST", "/agents/codex/install", R"({"project_id":"P"})");
    EXPECT_EQ(refused.status, 409) << refused.body;
    EXPECT_EQ(json::parse(refused.body)["error"]["message"],
              ".codex/config.toml was left untouched: its `features` is not a table. Fix it and connect Codex again; "
              "until then Codex's recorders are not installed.")
        << refused.body;
    EXPECT_EQ(read_text(config), mine);

    // A developer's table that already switches the hooks on is theirs; the block does without one.
    const std::string switched = "model = \"o3\"\n[features]\ncodex_hooks = true\n";
    std::ofstream(config, std::ios::trunc) << switched;
    ASSERT_EQ(call(app, "POST", "/agents/codex/install", R"({"project_id":"P"})").status, 200);
    EXPECT_TRUE(read_text(config).starts_with(switched + "\n# kestrune-managed-start v=1 project=P\n[mcp_servers.kestrune]\n"))
        << read_text(config);
    ASSERT_EQ(call(app, "POST", "/agents/codex/uninstall", R"({"project_id":"P"})").status, 200);
    EXPECT_EQ(read_text(config), switched);
}

TEST_F(AgentsE2eTest, AntigravityGetsItsThreeFilesAndUninstallGivesTheDevelopersFilesBack) {
    init_repository(repo(), {"README.md"});
    const std::string their_hooks = "{\n  \"lint\": {\"Stop\": [{\"type\": \"command\", \"command\": \"make lint\"}]}\n}\n";
    const std::string their_gitignore = "node_modules/\n";
    fs::create_directories(repo() / ".agents");
    std::ofstream(repo() / ".agents/hooks.json") << their_hooks;
    std::ofstream(repo() / ".gitignore") << their_gitignore;
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    seed_project();

    auto installed = call(app, "POST", "/agents/antigravity/install", R"({"project_id":"P"})");
    ASSERT_EQ(installed.status, 200) << installed.body;
    EXPECT_EQ(json::parse(installed.body)["files_written"],
              json({(repo() / ".agents/mcp_config.json").string(), (repo() / ".agents/hooks.json").string(),
                    (repo() / ".kestrune/hooks/antigravity-session-start.json").string(),
                    (repo() / ".agents/rules/kestrune.md").string()}));
    const json config = json::parse(read_text(repo() / ".agents/mcp_config.json"));
    EXPECT_EQ(config["mcpServers"]["kestrune"]["serverUrl"],
              "http://127.0.0.1:" + std::to_string(saved_mcp_port()) + "/mcp");
    EXPECT_EQ(file_mode(repo() / ".agents/mcp_config.json"), 0600u);
    const json hooks = json::parse(read_text(repo() / ".agents/hooks.json"));
    EXPECT_TRUE(hooks.contains("lint"));
    const std::string recorder = hooks["kestrune"]["PostToolUse"][0]["hooks"][0]["command"];
    EXPECT_EQ(recorder.find(kProjectToken), std::string::npos);
    EXPECT_TRUE(read_text(repo() / ".agents/rules/kestrune.md").starts_with("---\ntrigger: always_on\n"));
    EXPECT_NE(read_text(repo() / ".gitignore").find(".agents/mcp_config.json"), std::string::npos);

    EXPECT_EQ(call(app, "POST", "/active-project/P").status, 200);
    const json agents = json::parse(call(app, "GET", "/agents").body);
    EXPECT_EQ(agents[5]["id"], "antigravity");
    EXPECT_TRUE(agents[5]["installed"].get<bool>());

    auto removed = call(app, "POST", "/agents/antigravity/uninstall", R"({"project_id":"P"})");
    ASSERT_EQ(removed.status, 200) << removed.body;
    EXPECT_EQ(read_text(repo() / ".agents/hooks.json"), their_hooks);
    EXPECT_EQ(read_text(repo() / ".gitignore"), their_gitignore);
    EXPECT_FALSE(fs::exists(repo() / ".agents/mcp_config.json"));
    EXPECT_FALSE(fs::exists(repo() / ".agents/rules"));
    EXPECT_FALSE(fs::exists(repo() / ".kestrune/hooks"));
}

TEST_F(AgentsE2eTest, AMcpJsonTrackedByGitIsRefusedAndLeftAsItWas) {
    init_repository(repo(), {".mcp.json"});
    const std::string tracked = read_text(mcp_json());
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    seed_project();

    auto refused = call(app, "POST", "/agents/claude-code/install", R"({"project_id":"P"})");
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body,
              R"({"error":{"code":"CONFLICT","message":".mcp.json is tracked by git, so Kestrune will not write an )"
              R"(access token into it. Untrack it (git rm --cached .mcp.json) and connect Claude Code again."}})");
    EXPECT_EQ(read_text(mcp_json()), tracked);
    EXPECT_FALSE(fs::exists(repo() / ".gitignore"));
    EXPECT_EQ(json::parse(call(app, "GET", "/project/P/adapter-config").body)["adapter_id"], "generic-mcp");

    EXPECT_EQ(call(app, "POST", "/active-project/P").status, 200);
    const json agents = json::parse(call(app, "GET", "/agents").body);
    EXPECT_EQ(agents[0]["resync_issue"], json({{"agent_id", "claude-code"}, {"kind", "tracked_by_git"}, {"file", ".mcp.json"}}));
}

TEST_F(AgentsE2eTest, ARestartOnTheSamePortRepairsAHandEditedPortAndSaysSo) {
    init_repository(repo(), {"README.md"});
    std::uint16_t port = 0;
    {
        RunningProgram app(home_);
        ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
        seed_project();
        ASSERT_EQ(call(app, "POST", "/agents/claude-code/install", R"({"project_id":"P"})").status, 200);
        ASSERT_EQ(app.stop(), 0) << app.stderr_text();
        port = saved_mcp_port();
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
    std::string edited = read_text(mcp_json());
    edited.replace(edited.find(url), url.size(), "http://127.0.0.1:1/mcp");
    std::ofstream(mcp_json(), std::ios::binary | std::ios::trunc) << edited;

    RunningProgram again(home_);
    ASSERT_TRUE(again.wait_booted()) << again.stderr_text();
    const auto boots = home_.log_records_with_message("re-synced agent configs at boot (port change and/or stdio→http migration)");
    ASSERT_EQ(boots.size(), 2u);
    EXPECT_FALSE(boots[1]["fields"]["port_changed"].get<bool>()) << "the held MCP port was given up";
    EXPECT_FALSE(boots[1]["fields"]["migration"].get<bool>());
    EXPECT_EQ(boots[1]["fields"]["drift_repaired"], 1);
    EXPECT_EQ(boots[0]["fields"]["drift_repaired"], 0) << "the first boot had nothing installed";

    const auto drift = home_.log_records_with_message("installed agent config had drifted from the resolved port/token and was repaired");
    ASSERT_EQ(drift.size(), 1u);
    EXPECT_EQ(drift[0]["level"], "WARN");
    EXPECT_EQ(drift[0]["fields"]["event"], "mcp.config.drift_repaired");
    EXPECT_EQ(drift[0]["fields"]["agent"], "ClaudeCode");
    EXPECT_EQ(drift[0]["fields"]["project"], "P");
    EXPECT_EQ(json::parse(read_text(mcp_json()))["mcpServers"]["kestrune"]["url"], url);
    EXPECT_EQ(file_mode(mcp_json()), 0600u);
}

}  // namespace
}  // namespace kestrune::e2e
