// The agents routes of the running program against temporary git repositories: connecting Claude
// Code writes the project's `.mcp.json` (private, ignored by git first, never into a tracked file),
// the list, the catalogue and the agent-map limit, and a restart that repairs a hand-edited port.
#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "integrations/recorder/hook_harness.hpp"
#include "support/running_program.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;
using nlohmann::json;

constexpr const char* kProjectToken = "mcp-token-of-P";

// A git repository at `folder` whose index holds `tracked` (created with "{}" when missing), made by
// git itself as a developer would.
void init_repository(const fs::path& folder, const std::vector<std::string>& tracked) {
    fs::create_directories(folder);
    ASSERT_EQ(std::system(("git init -q '" + folder.string() + "'").c_str()), 0);
    for (const auto& file : tracked) {
        if (!fs::exists(folder / file)) std::ofstream(folder / file) << "{}\n";
        ASSERT_EQ(std::system(("git -C '" + folder.string() + "' add '" + file + "'").c_str()), 0);
    }
}

class AgentsE2eTest : public ::testing::Test {
protected:
    fs::path repo() const { return home_.root() / "repo"; }
    fs::path mcp_json() const { return repo() / ".mcp.json"; }
    fs::path main_db() const { return home_.home() / ".local" / "share" / "dev.kestrune.desktop" / ".kestrune" / "kestrune.db"; }

    // Project P, linked to the repository, in the database of a program that has booted once.
    void seed_project() {
        auto conn = db::Connection::open(main_db());
        ASSERT_TRUE(conn.has_value()) << conn.error().to_string();
        ASSERT_TRUE(conn->execute_batch(std::string("INSERT INTO project (id, name, goal_statement, mcp_token) VALUES "
                                                    "('P', 'Project', 'g', '") +
                                        kProjectToken + "'); INSERT INTO repo_connection (project_id, path) VALUES "
                                                        "('P', '" + repo().string() + "');")
                        .has_value());
    }

    std::map<std::string, std::string> headers(const RunningProgram& app) {
        if (ui_capability_.empty()) {
            auto answer = app.ipc("get_ui_capability");
            if (answer && answer->status == 200) ui_capability_ = json::parse(answer->body).get<std::string>();
        }
        return {{"X-Kestrune-Local-Token", app.api_token()},
                {"X-Kestrune-UI-Capability", ui_capability_},
                {"Content-Type", "application/json"}};
    }
    ClientResponse call(const RunningProgram& app, const std::string& method, const std::string& path,
                        const std::string& body = "") {
        auto answer = app.request(method, "/api/v1/internal" + path, headers(app), body);
        EXPECT_TRUE(answer.has_value()) << path;
        return answer.value_or(ClientResponse{});
    }
    std::uint16_t saved_mcp_port() const { return static_cast<std::uint16_t>(std::stoi(read_text(home_.user_dir() / "mcp-http-port"))); }

    ProgramHome home_;
    std::string ui_capability_;
};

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
    EXPECT_FALSE(json::parse(read_text(mcp_json()))["mcpServers"].contains("kestrune"));
    EXPECT_EQ(read_text(repo() / ".gitignore"), "");
    EXPECT_EQ(json::parse(read_text(repo() / ".claude/settings.json"))["hooks"]["PreToolUse"], json::array());
    EXPECT_FALSE(fs::exists(repo() / ".kestrune/hooks"));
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
    const json input{{"session_id", "s1"},
                     {"tool_name", "Bash"},
                     {"tool_input", {{"command", "git push --force origin main"}}},
                     {"cwd", repo().string()},
                     {"transcript_path", (repo() / "t.jsonl").string()}};
    const ShellRun run = run_shell(command, input.dump(), home_.home());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(command.starts_with("node -e \"/*kestrune-hook*/"));

    // Every recorder command exits 0 whatever it is given.
    for (const char* event : {"PostToolUse", "Stop"}) {
        const std::string recorder = settings["hooks"][event][0]["hooks"][0]["command"];
        EXPECT_EQ(run_shell(recorder, "not json", home_.home()).exit_code, 0) << event;
    }
}

TEST_F(AgentsE2eTest, CodexGetsItsBlockAndADevelopersFeaturesTableIsRefused) {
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

    const std::string mine = "model = \"o3\"\n[features]\nweb_search = true\n";
    std::ofstream(config, std::ios::trunc) << mine;
    auto refused = call(app, "POST", "/agents/codex/install", R"({"project_id":"P"})");
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_NE(refused.body.find("Codex TOML"), std::string::npos) << refused.body;
    EXPECT_EQ(read_text(config), mine);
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
    if (boots[1]["fields"]["port_changed"].get<bool>()) {
        GTEST_SKIP() << "the saved MCP port was taken by another program, so this start chose a new one";
    }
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
