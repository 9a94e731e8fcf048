// What a disconnect gives back of the developer's own agent files, through the running program: a
// file the developer left alone since the connect comes back byte for byte with its bits, whatever
// the connect and a restart's re-synchronisation wrote in between (strict JSON rewritten in the
// agents' plain form, containers added, the token file made private); a file the developer edited
// while connected keeps the edit as written and loses only the program's entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <sys/stat.h>

#include "e2e/agents_fixture.hpp"
#include "integrations/agent_json_file.hpp"
#include "integrations/recorder/hook_harness.hpp"
#include "support/eventually.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::e2e {
namespace {

constexpr const char* kResyncedAtBoot = "re-synced agent configs at boot (port change and/or stdio→http migration)";
const std::vector<std::string> kEveryAgent = {"claude-code", "codex", "cursor", "opencode", "antigravity", "copilot", "gemini"};
const std::string kByteOrderMark = "\xEF\xBB\xBF";

// One of the developer's files as they wrote it.
struct DeveloperFile {
    std::string path;
    std::string bytes;
    mode_t bits = 0644;
    bool tracked = false;  // in the team's repository
};

// A project's worth of agent files: every agent finds something of the developer's.
struct Round {
    std::string name;
    std::vector<DeveloperFile> files;
};

const std::vector<Round>& rounds() {
    static const std::vector<Round> all = {
        {"strict JSON in odd order, without final newlines, numbers in exponent form",
         {
             {".claude/settings.json", "{\"model\":\"sonnet\"}\n", 0644, true},
             {".mcp.json", "{\"mcpServers\":{\"github\":{\"command\":\"gh-mcp\",\"args\":[\"--port\",\"8080\"]}},\"timeoutMs\":1e3}",
              0640},
             {".codex/hooks.json",
              "{\n    \"hooks\": {\n        \"Stop\": [{\"hooks\": [{\"type\": \"command\", \"command\": \"./notify.sh\", "
              "\"timeout\": 1.50}]}]\n    }\n}\n",
              0644, true},
             {".codex/config.toml", "model = \"o3\"\n\n[features]\nweb_search_request = true\n", 0600},
             {".cursor/mcp.json", "{\"zeta\": true, \"mcpServers\": {\"docs\": {\"url\": \"https://docs.example/mcp\"}}}"},
             {".cursor/hooks.json", "{\"version\":1,\"hooks\":{\"afterFileEdit\":[{\"command\":\"./format.sh\"}]}}\n", 0664,
              true},
             {".opencode/opencode.json",
              "{\n\t\"model\": \"anthropic/claude-sonnet\",\n\t\"$schema\": \"https://opencode.ai/config.json\",\n"
              "\t\"limits\": {\"context\": 2.0E5}\n}\n"},
             {".agents/mcp_config.json", "{\"mcpServers\":{\"fs\":{\"command\":\"mcp-fs\",\"env\":{\"DEPTH\":\"3\"}}},\"zeta\":2E-3}\n"},
             {".gemini/settings.json", "{\n  \"theme\": \"Dracula\",\n  \"general\": {\"vimMode\": true, \"ratio\": 0.50}\n}", 0600},
         }},
        {"JSON with comments, byte order marks, CRLF, trailing commas, tabs and the developer's own hooks",
         {
             {".claude/settings.json",
              kByteOrderMark + "{\r\n  // the team's settings\r\n  \"hooks\": {\r\n    \"PostToolUse\": [{\"matcher\": \"Edit\", \"hooks\": "
                     "[{\"type\": \"command\", \"command\": \"npm run lint\"}]}],\r\n  },\r\n  \"permissions\": {\"allow\": "
                     "[\"Bash(make:*)\"]},\r\n}\r\n",
              0644, true},
             {".mcp.json", "{\r\n  \"mcpServers\": {\r\n    \"github\": {\"command\": \"gh-mcp\"}\r\n  }\r\n}\r\n"},
             {".codex/hooks.json",
              "{\n\t// mine\n\t\"hooks\": {\"SessionStart\": [{\"hooks\": [{\"type\": \"command\", \"command\": "
              "\"./hello.sh\"}]},],},\n}"},
             {".codex/config.toml", "# my model\r\nmodel = \"o3\"\r\n"},
             {".cursor/mcp.json", "/* shared servers */\n{\n  \"mcpServers\": {\n    \"github\": {\"command\": \"gh-mcp\"},\n  },\n}\n"},
             {".cursor/hooks.json",
              kByteOrderMark + "{\r\n  // format on save\r\n  \"version\": 1,\r\n  \"hooks\": {\r\n    \"afterFileEdit\": "
                     "[{\"command\": \"./format.sh\"},],\r\n  },\r\n}\r\n",
              0644, true},
             {".opencode/opencode.json", "{\n\t// the model\n\t\"model\": \"anthropic/claude-sonnet\",\n\t\"mcp\": {},\n}\n"},
             {".agents/mcp_config.json", "{\r\n\t\"mcpServers\": {}\r\n}\r\n"},
             {".gemini/settings.json", "{\"mcpServers\": {}, \"hooks\": {}}"},
         }},
        {"empty objects, one-line files and the developer's own MCP servers beside where the program's go",
         {
             {".claude/settings.json", "{}", 0600, true},
             {".mcp.json", "{\"mcpServers\": {}}\n"},
             {".codex/hooks.json", "{}\n", 0644, true},
             {".codex/config.toml", "[mcp_servers.docs]\nurl = \"https://docs.example/mcp\"\n"},
             {".cursor/mcp.json", "{ }\n"},
             {".cursor/hooks.json", "{\"version\": 1}", 0644, true},
             {".opencode/opencode.json", "{\"mcp\": {\"docs\": {\"type\": \"remote\", \"url\": \"https://docs.example/mcp\"}}}\n"},
             {".agents/mcp_config.json", "{\"mcpServers\": {\"docs\": {\"serverUrl\": \"https://docs.example/mcp\"}}}"},
             {".gemini/settings.json", "{\n    \"mcpServers\": {\n        \"docs\": {\"httpUrl\": \"https://docs.example/mcp\"}\n    }\n}\n"},
             {".agents/hooks.json", "{}", 0644, true},
             {".github/copilot-instructions.md", kByteOrderMark + "Be brief.\n", 0644, true},
         }},
        {"the developer's own hooks and servers in every agent's file, CRLF, four-space indents and tabs",
         {
             {".claude/settings.json",
              "{\r\n    \"hooks\": {\r\n        \"Stop\": [\r\n            {\"hooks\": [{\"type\": \"command\", \"command\": \"say done\"}]}\r\n"
              "        ],\r\n        \"SessionStart\": [{\"matcher\": \"startup\", \"hooks\": [{\"type\": \"command\", \"command\": "
              "\"./warm.sh\"}]}]\r\n    },\r\n    \"enabledMcpjsonServers\": [\"github\"],\r\n    \"cleanupPeriodDays\": 3E1\r\n}\r\n",
              0644, true},
             {".mcp.json",
              "{\"mcpServers\":{\"kestrune-docs\":{\"url\":\"https://docs.example/mcp\"},\"github\":{\"command\":\"gh-mcp\","
              "\"env\":{\"GITHUB_TOKEN\":\"${GITHUB_TOKEN}\"}}}}\n",
              0600},
             {".codex/hooks.json",
              "{\n\t\"hooks\": {\n\t\t\"PreToolUse\": [{\"matcher\": \"shell\", \"hooks\": [{\"type\": \"command\", \"command\": "
              "\"./guard.sh\"}]}]\n\t}\n}",
              0644, true},
             {".codex/config.toml",
              "model = \"o3\"\nprofile = \"deep\"\n\n[mcp_servers.github]\ncommand = \"gh-mcp\"\n\n[profiles.deep]\n"
              "model_reasoning_effort = \"high\"\n"},
             {".cursor/mcp.json",
              "{\n  // two servers\n  \"mcpServers\": {\n    \"github\": {\"command\": \"gh-mcp\"},\n    /* docs */ \"docs\": "
              "{\"url\": \"https://docs.example/mcp\"}\n  }\n}\n"},
             {".cursor/hooks.json",
              "{\"hooks\":{\"beforeShellExecution\":[{\"command\":\"./audit.sh\"}],\"stop\":[{\"command\":\"./notify.sh\"}]},"
              "\"version\":1}",
              0644, true},
             {".opencode/opencode.json",
              "{\"$schema\":\"https://opencode.ai/config.json\",\"mcp\":{\"github\":{\"type\":\"local\",\"command\":[\"gh-mcp\"]}},"
              "\"plugin\":[\"opencode-notify\"]}\n"},
             {".agents/mcp_config.json", "{\n    \"mcpServers\": {\n        \"github\": {\"command\": \"gh-mcp\", \"args\": []}\n    }\n}"},
             {".agents/hooks.json", "{\n  \"lint\": {\"PostToolUse\": [{\"command\": \"./lint.sh\"}]}\n}\n", 0644, true},
             {".gemini/settings.json",
              "{\"hooks\": {\"AfterTool\": [{\"matcher\": \"write_file\", \"hooks\": [{\"type\": \"command\", \"command\": "
              "\"./fmt.sh\"}]}]}, \"mcpServers\": {\"github\": {\"command\": \"gh-mcp\"}}}\n"},
             {".github/copilot-instructions.md", "# Team conventions\r\n\r\nUse tabs.", 0644, true},
         }},
    };
    return all;
}

class AgentFilesGivenBackE2eTest : public AgentsE2eTest {
protected:
    // What lands in the developer's files, their bits and owners, as the roads-out table: in memory.
    AgentFilesGivenBackE2eTest() : AgentsE2eTest(HomeFolder::InMemory) {}
    std::string git(const std::string& arguments) {
        const ShellRun run = run_shell("git -C '" + repo().string() + "' " + arguments, "", home_.home());
        EXPECT_EQ(run.exit_code, 0) << arguments << ": " << run.err;
        return run.out;
    }
    std::string status() { return git("status --porcelain --untracked-files=all --ignored"); }

    // A fresh repository holding the round's files, the tracked ones committed.
    void lay_out(const Round& round) {
        fs::remove_all(repo());
        init_repository(repo(), {});
        for (const DeveloperFile& file : round.files) {
            fs::create_directories((repo() / file.path).parent_path());
            std::ofstream(repo() / file.path, std::ios::binary) << file.bytes;
            fs::permissions(repo() / file.path, static_cast<fs::perms>(file.bits));
            if (file.tracked) git("add '" + file.path + "'");
        }
        git("-c user.name=d -c user.email=d@example.com commit -q --allow-empty -m team");
    }

    // The program has booted and its start's re-synchronisation has rewritten what it would.
    std::size_t starts_ = 0;
    void started(RunningProgram& app) {
        ++starts_;
        ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
        ASSERT_TRUE(poll_until([&] { return home_.log_records_with_message(kResyncedAtBoot).size() >= starts_; }))
            << app.stderr_text();
        ui_capability_.clear();
    }

    void connect_all(const RunningProgram& app) {
        for (const std::string& agent : kEveryAgent) {
            auto connected = call(app, "POST", "/agents/" + agent + "/install", R"({"project_id":"P"})");
            ASSERT_EQ(connected.status, 200) << agent << ": " << connected.body;
            EXPECT_EQ(json::parse(connected.body)["warnings"], json::array()) << agent;
        }
    }
    void disconnect_all(const RunningProgram& app) {
        for (const std::string& agent : kEveryAgent) {
            auto removed = call(app, "POST", "/agents/" + agent + "/uninstall", R"({"project_id":"P"})");
            ASSERT_EQ(removed.status, 200) << agent << ": " << removed.body;
        }
    }
    // The agents connected by a program that then stops, as a session before the developer's acts.
    void connected_in_a_program_that_stops(const std::vector<std::string>& agents) {
        RunningProgram app(home_);
        ASSERT_NO_FATAL_FAILURE(started(app));
        seed_once();
        for (const std::string& agent : agents) {
            ASSERT_EQ(call(app, "POST", "/agents/" + agent + "/install", R"({"project_id":"P"})").status, 200) << agent;
        }
    }
    // The developer's edit of a connected file: the first `from` in it becomes `to`.
    void edit_as_the_developer(const std::string& relative, const std::string& from, const std::string& to) {
        const fs::path path = repo() / relative;
        std::string text = read_text(path);
        const std::size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << relative << ": " << text;
        text.replace(at, from.size(), to);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    bool seeded_ = false;
    void seed_once() {
        if (!seeded_) seed_project();
        seeded_ = true;
    }
};

TEST_F(AgentFilesGivenBackE2eTest, FilesTheDeveloperLeftAloneComeBackByteForByteAfterConnectRestartAndDisconnect) {
    for (const Round& round : rounds()) {
        SCOPED_TRACE(round.name);
        lay_out(round);
        const std::string status_before = status();
        {
            RunningProgram app(home_);
        ASSERT_NO_FATAL_FAILURE(started(app));
            seed_once();
            connect_all(app);
        }
        {
            RunningProgram app(home_);
        ASSERT_NO_FATAL_FAILURE(started(app));
            disconnect_all(app);
        }
        for (const DeveloperFile& file : round.files) {
            EXPECT_EQ(read_text(repo() / file.path), file.bytes) << file.path;
            EXPECT_EQ(file_mode(repo() / file.path), file.bits) << file.path;
        }
        EXPECT_EQ(status(), status_before);
        EXPECT_EQ(git("diff"), "");
        EXPECT_FALSE(fs::exists(repo() / ".kestrune"));
    }
}

// A developer's edit of a file while it is connected: what they insert, after which text of the
// file as the connect left it, and the value the file must have once disconnected.
struct Edit {
    DeveloperFile file;
    std::string after;
    std::string insert;
    std::string released;  // the expected value, as JSON
};

TEST_F(AgentFilesGivenBackE2eTest, FilesEditedWhileConnectedKeepTheEditAsWrittenAndLoseOnlyTheProgramsEntries) {
    const std::vector<Edit> edits = {
        {{".claude/settings.json", "{\"model\":\"sonnet\",\"env\":{\"DEPTH\":\"3\"}}\n", 0640, true},
         "{",
         "\n  \"theme\": \"dark\",\n  \"ratio\": 1.50,",
         R"({"model":"sonnet","env":{"DEPTH":"3"},"theme":"dark","ratio":1.5})"},
        {{".mcp.json", "{\"mcpServers\":{\"github\":{\"command\":\"gh-mcp\"}}}", 0644},
         "\"mcpServers\": {",
         "\n    \"docs\": {\"url\": \"https://docs.example/mcp\", \"timeout\": 2.50},",
         R"({"mcpServers":{"github":{"command":"gh-mcp"},"docs":{"url":"https://docs.example/mcp","timeout":2.5}}})"},
        {{".cursor/hooks.json",
          "{\n  // format on save\n  \"version\": 1,\n  \"hooks\": {\"afterFileEdit\": [{\"command\": \"./format.sh\"},],},\n}\n",
          0644, true},
         "\"hooks\": {",
         "\"beforeShellExecution\": [{\"command\": \"./audit.sh\", \"timeout\": 1e1}], ",
         R"({"version":1,"hooks":{"afterFileEdit":[{"command":"./format.sh"}],"beforeShellExecution":[{"command":"./audit.sh","timeout":10.0}]}})"},
        {{".gemini/settings.json", "{\"general\": {\"vimMode\": true}}\n", 0600},
         "{",
         "\"theme\": \"Dracula\",",
         R"({"general":{"vimMode":true},"theme":"Dracula"})"},
    };
    Round round{"edited", {}};
    for (const Edit& edit : edits) round.files.push_back(edit.file);
    lay_out(round);
    const std::vector<std::string> agents = {"claude-code", "cursor", "gemini"};
    {
        RunningProgram app(home_);
        ASSERT_NO_FATAL_FAILURE(started(app));
        seed_once();
        for (const std::string& agent : agents) {
            auto connected = call(app, "POST", "/agents/" + agent + "/install", R"({"project_id":"P"})");
            ASSERT_EQ(connected.status, 200) << agent << ": " << connected.body;
        }
    }
    for (const Edit& edit : edits) {
        const fs::path path = repo() / edit.file.path;
        std::string text = read_text(path);
        const std::size_t at = text.find(edit.after);
        ASSERT_NE(at, std::string::npos) << edit.file.path << ": " << text;
        text.insert(at + edit.after.size(), edit.insert);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    {
        RunningProgram app(home_);
        ASSERT_NO_FATAL_FAILURE(started(app));
        for (const std::string& agent : agents) {
            auto removed = call(app, "POST", "/agents/" + agent + "/uninstall", R"({"project_id":"P"})");
            ASSERT_EQ(removed.status, 200) << agent << ": " << removed.body;
        }
    }
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.file.path);
        const fs::path path = repo() / edit.file.path;
        const std::string released = read_text(path);
        EXPECT_EQ(released.find("kestrune"), std::string::npos) << released;
        // A file edited in the developer's own text keeps the insert as typed; one the program
        // rewrote in its plain form comes back in the layout of the developer's original instead.
        const bool own_text = edit.file.path == ".cursor/hooks.json" || edit.file.path == ".gemini/settings.json";
        if (own_text) {
            EXPECT_NE(released.find(edit.insert), std::string::npos) << released;
        } else {
            EXPECT_EQ(released.substr(0, 10), edit.file.bytes.substr(0, 10)) << released;
        }
        auto value = integrations::parse_agent_json(released);
        ASSERT_TRUE(value.has_value()) << released;
        EXPECT_EQ(*value, json::parse(edit.released)) << released;
        EXPECT_EQ(file_mode(path), edit.file.bits);
    }
    // The program's own folder of copies is gone with the disconnect.
    EXPECT_FALSE(fs::exists(repo() / ".kestrune")) << status();
}

// A command the developer adds to one of the program's own hook groups while connected: where it
// goes, and the agent that owns the file.
struct AddedCommand {
    std::string agent;
    std::string path;
    std::string event;
};

// The commands of an event's groups that hold `part`, in order.
std::vector<std::string> commands_of(const json& groups, const std::string& part) {
    std::vector<std::string> commands;
    for (const json& group : groups) {
        for (const json& entry : group.value("hooks", json::array())) {
            const std::string command = entry.value("command", "");
            if (command.find(part) != std::string::npos) commands.push_back(command);
        }
    }
    return commands;
}

// Adds the developer's command to the first group of `event` that holds one of the program's
// commands; false when there is none.
bool add_command_to_recorder_group(json& file, const std::string& event, const std::string& command) {
    for (json& group : file["hooks"][event]) {
        if (group.dump().find("kestrune") == std::string::npos) continue;
        group["hooks"].push_back({{"type", "command"}, {"command", command}});
        return true;
    }
    return false;
}

TEST_F(AgentFilesGivenBackE2eTest, CommandsTheDeveloperAddsToTheProgramsHookGroupsSurviveRestartsAndTheDisconnect) {
    const std::vector<AddedCommand> added = {
        {"claude-code", ".claude/settings.json", "Stop"},
        {"claude-code", ".claude/settings.json", "SessionStart"},
        {"claude-code", ".claude/settings.json", "UserPromptSubmit"},
        {"claude-code", ".claude/settings.json", "PostToolUse"},
        {"codex", ".codex/hooks.json", "Stop"},
        {"codex", ".codex/hooks.json", "PostToolUse"},
        {"gemini", ".gemini/settings.json", "AfterTool"},
    };
    const std::vector<std::string> agents = {"claude-code", "codex", "gemini"};
    lay_out({"hooks", {}});
    {
        RunningProgram app(home_);
        ASSERT_NO_FATAL_FAILURE(started(app));
        seed_once();
        for (const std::string& agent : agents) {
            auto connected = call(app, "POST", "/agents/" + agent + "/install", R"({"project_id":"P"})");
            ASSERT_EQ(connected.status, 200) << agent << ": " << connected.body;
        }
    }
    const auto mine = [](const AddedCommand& at) { return "./my-" + at.event + ".sh"; };
    std::vector<std::vector<std::string>> programs;
    for (const AddedCommand& at : added) {
        const fs::path path = repo() / at.path;
        json file = json::parse(read_text(path));
        programs.push_back(commands_of(file["hooks"][at.event], "kestrune"));
        ASSERT_TRUE(add_command_to_recorder_group(file, at.event, mine(at))) << at.path << " " << at.event;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << file.dump(2) << "\n";
    }
    // A start re-synchronises every connected agent: the program's commands are there once, the
    // developer's stay.
    RunningProgram app(home_);
    ASSERT_NO_FATAL_FAILURE(started(app));
    for (std::size_t n = 0; n < added.size(); ++n) {
        const AddedCommand& at = added[n];
        SCOPED_TRACE(at.path + " " + at.event);
        const json events = json::parse(read_text(repo() / at.path))["hooks"][at.event];
        EXPECT_EQ(commands_of(events, "./my-"), std::vector<std::string>{mine(at)});
        EXPECT_TRUE(commands_of(events, "kestrune") == programs[n]) << "the program's commands changed";
    }
    for (const std::string& agent : agents) {
        auto removed = call(app, "POST", "/agents/" + agent + "/uninstall", R"({"project_id":"P"})");
        ASSERT_EQ(removed.status, 200) << agent << ": " << removed.body;
    }
    for (const AddedCommand& at : added) {
        SCOPED_TRACE(at.path + " " + at.event);
        const std::string text = read_text(repo() / at.path);
        EXPECT_EQ(text.find("kestrune"), std::string::npos) << text;
        EXPECT_EQ(commands_of(json::parse(text)["hooks"][at.event], "./my-"), std::vector<std::string>{mine(at)}) << text;
    }
}

// The team committed what a connect writes into shared files (a teammate connected and pushed): a
// member's connect finds it in place, and the member's disconnect takes none of it away.
TEST_F(AgentFilesGivenBackE2eTest, EntriesTheTeamCommittedStayThroughAMembersConnectRestartAndDisconnect) {
    const std::vector<std::string> agents = {"claude-code", "copilot"};
    const std::vector<std::string> shared = {".gitignore", ".github/copilot-instructions.md"};
    lay_out({"teammate", {{".github/copilot-instructions.md", "# Team conventions\n\nUse tabs.\n", 0644, true}}});
    std::map<std::string, std::string> pushed;
    {
        RunningProgram app(home_);
        ASSERT_NO_FATAL_FAILURE(started(app));
        seed_once();
        for (const std::string& agent : agents) {
            ASSERT_EQ(call(app, "POST", "/agents/" + agent + "/install", R"({"project_id":"P"})").status, 200) << agent;
        }
        for (const std::string& file : shared) pushed[file] = read_text(repo() / file);
        for (const std::string& agent : agents) {
            ASSERT_EQ(call(app, "POST", "/agents/" + agent + "/uninstall", R"({"project_id":"P"})").status, 200) << agent;
        }
    }
    ASSERT_NE(pushed[".gitignore"].find(".mcp.json"), std::string::npos) << pushed[".gitignore"];
    Round committed{"committed", {}};
    for (const std::string& file : shared) committed.files.push_back({file, pushed[file], 0644, true});
    lay_out(committed);
    {
        RunningProgram app(home_);
        ASSERT_NO_FATAL_FAILURE(started(app));
        for (const std::string& agent : agents) {
            ASSERT_EQ(call(app, "POST", "/agents/" + agent + "/install", R"({"project_id":"P"})").status, 200) << agent;
        }
        EXPECT_EQ(read_text(repo() / ".gitignore"), pushed[".gitignore"]);
    }
    RunningProgram app(home_);
    ASSERT_NO_FATAL_FAILURE(started(app));
    for (const std::string& agent : agents) {
        ASSERT_EQ(call(app, "POST", "/agents/" + agent + "/uninstall", R"({"project_id":"P"})").status, 200) << agent;
    }
    for (const std::string& file : shared) EXPECT_EQ(read_text(repo() / file), pushed[file]) << file;
    EXPECT_EQ(status(), "");
    EXPECT_FALSE(fs::exists(repo() / ".kestrune"));
}

// While Claude Code stays connected, the developer (or a pull) takes the .gitignore entry of the
// token file out: it is back at once, not at the next start, so `git add -A` never stages the
// token. The developer's edit is recorded as their change; the program's answer to it is its own
// write and no change of the project.
TEST_F(AgentFilesGivenBackE2eTest, ATokenFilesIgnoreEntryTakenOutWhileConnectedComesBackAtOnce) {
    lay_out({"empty", {}});
    RunningProgram app(home_);
    ASSERT_NO_FATAL_FAILURE(started(app));
    seed_once();
    ASSERT_EQ(call(app, "POST", "/agents/claude-code/install", R"({"project_id":"P"})").status, 200);
    const auto watchers_started = [&] { return home_.log_records_with_message("watcher manager started").size(); };
    auto activated = activate_as_page(app, "P");
    ASSERT_TRUE(activated && activated->status == 200);
    ASSERT_TRUE(eventually([&] { return watchers_started() > 0; }, 20s)) << app.stderr_text();

    const std::string protected_entry = "# kestrune-managed\n.mcp.json\n";
    const std::string connected = read_text(repo() / ".gitignore");
    const auto at = connected.find(protected_entry);
    ASSERT_NE(at, std::string::npos) << connected;
    std::string edited = connected;
    edited.erase(at, protected_entry.size());
    std::ofstream(repo() / ".gitignore", std::ios::binary | std::ios::trunc) << edited;

    ASSERT_TRUE(eventually([&] { return read_text(repo() / ".gitignore").find(".mcp.json") != std::string::npos; }, 20s))
        << read_text(repo() / ".gitignore");
    EXPECT_EQ(read_text(repo() / ".gitignore"), edited + protected_entry);
    EXPECT_EQ(git("check-ignore .mcp.json"), ".mcp.json\n");

    // The watcher keeps the order of arrival: once a later file's change is stored, the program's
    // write of the .gitignore before it has been judged.
    std::ofstream(repo() / "later.txt") << "later\n";
    auto db = db::Connection::open(main_db());
    ASSERT_TRUE(db.has_value());
    const auto changes_of = [&](const std::string& path) {
        auto statement = db->prepare("SELECT COUNT(*) FROM change_event WHERE file_path = ?1");
        EXPECT_TRUE(statement);
        if (!statement) return -1;
        auto row = statement->bind_all(path).step();
        return row && *row ? static_cast<int>(statement->column_int64(0)) : -1;
    };
    ASSERT_TRUE(eventually([&] { return changes_of("later.txt") == 1; }, 20s));
    EXPECT_EQ(changes_of(".gitignore"), 1);
}

// A connected project that goes, or moves to another folder, gives the folder it leaves back as the
// developer had it: no hooks, MCP entry, .gitignore lines or program folder stay behind for good.
TEST_F(AgentFilesGivenBackE2eTest, AProjectThatLeavesItsFolderGivesTheFoldersAgentFilesBackFirst) {
    const Round mine{"the developer's files",
                     {{".claude/settings.json", "{\n    \"model\": \"opus\"\n}\n", 0644, true},
                      {".gitignore", "node_modules/\n", 0644, true},
                      {".codex/config.toml", "model = \"o3\"\n", 0600}}};
    const std::vector<std::string> agents = {"claude-code", "codex", "cursor"};
    const fs::path elsewhere = home_.root() / "elsewhere";
    fs::create_directories(elsewhere);
    struct Leaving {
        std::string name;
        std::string method;
        std::string path;
        std::string body;
        int status;
    };
    const std::vector<Leaving> ways = {
        {"linked to another folder", "PUT", "/project/P/local-path", json{{"local_path", elsewhere.string()}}.dump(), 200},
        // The page's "Link folder…" sends the desktop command, not the route.
        {"linked to another folder by the page", "IPC", "set_project_path",
         json{{"projectId", "P"}, {"path", elsewhere.string()}}.dump(), 200},
        {"deleted for good", "DELETE", "/project/P", "", 204},
    };
    for (const Leaving& way : ways) {
        SCOPED_TRACE(way.name);
        lay_out(mine);
        const std::string status_before = status();
        {
            RunningProgram app(home_);
            ASSERT_NO_FATAL_FAILURE(started(app));
            seed_once();
            // The previous case moved P away: it comes back to the repository, where nothing is connected.
            ASSERT_EQ(call(app, "PUT", "/project/P/local-path", json{{"local_path", repo().string()}}.dump()).status, 200);
            for (const std::string& agent : agents) {
                ASSERT_EQ(call(app, "POST", "/agents/" + agent + "/install", R"({"project_id":"P"})").status, 200) << agent;
            }
        }
        RunningProgram app(home_);
        ASSERT_NO_FATAL_FAILURE(started(app));
        auto left = way.method == "IPC" ? app.ipc(way.path, way.body).value() : call(app, way.method, way.path, way.body);
        ASSERT_EQ(left.status, way.status) << left.body;
        for (const DeveloperFile& file : mine.files) {
            EXPECT_EQ(read_text(repo() / file.path), file.bytes) << file.path;
            EXPECT_EQ(file_mode(repo() / file.path), file.bits) << file.path;
        }
        EXPECT_EQ(status(), status_before);
        EXPECT_FALSE(fs::exists(repo() / ".mcp.json"));
        EXPECT_FALSE(fs::exists(repo() / ".kestrune"));
        EXPECT_FALSE(fs::exists(repo() / ".cursor"));
    }
}

// One folder is one project's: a second project cannot be linked to a folder another project has,
// by either road the page links a folder, so it can never take the first one's connection away.
TEST_F(AgentFilesGivenBackE2eTest, ASecondProjectIsRefusedTheFolderAnotherProjectHas) {
    lay_out({"one folder", {{".claude/settings.json", "{\"model\": \"opus\"}\n", 0644, true}}});
    RunningProgram app(home_);
    ASSERT_NO_FATAL_FAILURE(started(app));
    seed_once();
    sql("INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('Q', 'Other', 'g', 'mcp-token-of-Q');");
    ASSERT_EQ(call(app, "POST", "/agents/claude-code/install", R"({"project_id":"P"})").status, 200);
    const std::string connected = read_text(repo() / ".claude/settings.json");
    struct Link {
        std::string method;
        std::string path;
        std::string body;
    };
    const fs::path inside = repo() / ".";  // the same folder, spelled otherwise
    for (const Link& link : {Link{"PUT", "/project/Q/local-path", json{{"local_path", repo().string()}}.dump()},
                             Link{"PUT", "/project/Q/local-path", json{{"local_path", inside.string()}}.dump()},
                             Link{"POST", "/import/connect", json{{"project_id", "Q"}, {"path", repo().string()}}.dump()}}) {
        SCOPED_TRACE(link.path + " " + link.body);
        auto refused = call(app, link.method, link.path, link.body);
        EXPECT_EQ(refused.status, 409) << refused.body;
        EXPECT_NE(refused.body.find("already the folder of project \\\"Project\\\" (P)"), std::string::npos) << refused.body;
    }
    // The page's "Link folder…" is refused the same way; a desktop command's refusal is its text.
    auto by_page = app.ipc("set_project_path", json{{"projectId", "Q"}, {"path", repo().string()}}.dump()).value();
    EXPECT_EQ(by_page.status, 400) << by_page.body;
    EXPECT_NE(by_page.body.find("already the folder of project \"Project\" (P)"), std::string::npos) << by_page.body;
    // Nor may P move to Q's folder; the refused move leaves P connected where it is.
    const fs::path theirs = home_.root() / "theirs";
    fs::create_directories(theirs);
    ASSERT_EQ(call(app, "PUT", "/project/Q/local-path", json{{"local_path", theirs.string()}}.dump()).status, 200);
    auto moved = call(app, "PUT", "/project/P/local-path", json{{"local_path", theirs.string()}}.dump());
    EXPECT_EQ(moved.status, 409) << moved.body;
    EXPECT_NE(moved.body.find("(Q)"), std::string::npos) << moved.body;
    // Project P keeps its folder and its connection.
    EXPECT_EQ(read_text(repo() / ".claude/settings.json"), connected);
    auto own = call(app, "GET", "/project/P/repo-connection");
    EXPECT_EQ(json::parse(own.body)["path"], repo().string()) << own.body;
    ASSERT_EQ(call(app, "POST", "/agents/claude-code/uninstall", R"({"project_id":"P"})").status, 200);
    EXPECT_EQ(read_text(repo() / ".claude/settings.json"), "{\"model\": \"opus\"}\n");
}

// A folder inside another project's folder, or one holding another project's folder, is linked by
// every road (a package of a larger repository may be a project of its own), and the answer says
// which project's folder it nests with and what that means; a folder beside it gets no word.
TEST_F(AgentFilesGivenBackE2eTest, AFolderNestedWithAnotherProjectsIsLinkedWithAWord) {
    lay_out({"one folder", {{".claude/settings.json", "{\"model\": \"opus\"}\n", 0644, true}}});
    RunningProgram app(home_);
    ASSERT_NO_FATAL_FAILURE(started(app));
    seed_once();
    sql("INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('Q', 'Other', 'g', 'mcp-token-of-Q');");
    const fs::path inside = repo() / "packages" / "web";
    const fs::path beside = home_.root() / (repo().filename().string() + "-beside");  // a name sharing the prefix
    const fs::path above = repo().parent_path();
    for (const fs::path& folder : {inside, beside}) fs::create_directories(folder);
    struct Link {
        std::string road;
        fs::path folder;
        std::string says;  // empty: no word
    };
    const std::string inside_word = "This folder is inside the folder of project \"Project\" (" + repo().string() + ")";
    const std::string above_word = "The folder of project \"Project\" (" + repo().string() + ") is inside this folder";
    for (const Link& link : {Link{"local-path", inside, inside_word}, Link{"import", inside, inside_word},
                             Link{"page", inside, inside_word}, Link{"local-path", beside, ""}, Link{"page", beside, ""},
                             Link{"local-path", above, above_word}, Link{"page", above, above_word}}) {
        SCOPED_TRACE(link.road + " " + link.folder.string());
        json answer;
        if (link.road == "page") {
            auto linked = app.ipc("set_project_path", json{{"projectId", "Q"}, {"path", link.folder.string()}}.dump()).value();
            ASSERT_EQ(linked.status, 200) << linked.body;
            answer = json::parse(linked.body);
        } else {
            auto linked = link.road == "import"
                              ? call(app, "POST", "/import/connect", json{{"project_id", "Q"}, {"path", link.folder.string()}}.dump())
                              : call(app, "PUT", "/project/Q/local-path", json{{"local_path", link.folder.string()}}.dump());
            ASSERT_LT(linked.status, 300) << linked.body;
            answer = json::parse(linked.body);
            EXPECT_EQ(answer["path"], link.folder.string());
        }
        const std::string note = answer.is_object() && answer.contains("folder_note") ? answer["folder_note"].get<std::string>() : "";
        if (link.says.empty()) {
            EXPECT_EQ(note, "");
        } else {
            EXPECT_NE(note.find(link.says), std::string::npos) << note;
            EXPECT_NE(note.find("recorded as"), std::string::npos) << note;
        }
        EXPECT_EQ(json::parse(call(app, "GET", "/project/Q/repo-connection").body)["path"], link.folder.string());
    }
}

// What a developer does to a connected file with git or chmod, then a restart, then the disconnect:
// a file they restored holds their bytes again and is their original again; a mode they tightened
// is theirs and stays.
TEST_F(AgentFilesGivenBackE2eTest, FilesRestoredOrMadePrivateWhileConnectedComeBackAsTheDeveloperLeftThem) {
    struct Act {
        DeveloperFile file;
        std::string command;  // run in the repository while connected
        mode_t released_bits;
    };
    const std::vector<Act> acts = {
        {{".claude/settings.json", "{\n    \"model\": \"opus\",\n    \"env\": {\"N\": 1e3}\n}\n", 0644, true},
         "git checkout -- .claude/settings.json", 0644},
        {{".cursor/hooks.json", "{\"version\":1,\"hooks\":{\"stop\":[{\"command\":\"./notify.sh\"}]}}\n", 0644, true},
         "git checkout -- .cursor/hooks.json", 0644},
        {{".codex/hooks.json", "{\n\t\"hooks\": {}\n}\n", 0644, true}, "chmod 600 .codex/hooks.json", 0600},
    };
    Round round{"acts", {}};
    for (const Act& act : acts) round.files.push_back(act.file);
    lay_out(round);
    const std::vector<std::string> agents = {"claude-code", "cursor", "codex"};
    ASSERT_NO_FATAL_FAILURE(connected_in_a_program_that_stops(agents));
    for (const Act& act : acts) {
        ASSERT_NE(read_text(repo() / act.file.path), act.file.bytes) << act.file.path;
        const ShellRun run = run_shell("cd '" + repo().string() + "' && " + act.command, "", home_.home());
        ASSERT_EQ(run.exit_code, 0) << act.command << ": " << run.err;
    }
    {
        RunningProgram app(home_);
        ASSERT_NO_FATAL_FAILURE(started(app));
    }
    RunningProgram app(home_);
    ASSERT_NO_FATAL_FAILURE(started(app));
    for (const std::string& agent : agents) {
        ASSERT_EQ(call(app, "POST", "/agents/" + agent + "/uninstall", R"({"project_id":"P"})").status, 200) << agent;
    }
    for (const Act& act : acts) {
        SCOPED_TRACE(act.command);
        EXPECT_EQ(read_text(repo() / act.file.path), act.file.bytes);
        EXPECT_EQ(file_mode(repo() / act.file.path), act.released_bits);
    }
    EXPECT_EQ(git("status --porcelain"), "");
}

// A value the developer changes in a connected strict-JSON file that the program rewrote in the
// agents' plain form: the disconnect gives the file back in the developer's own layout (order,
// indent, escapes, numbers and final newline as they wrote them) with the value they left.
TEST_F(AgentFilesGivenBackE2eTest, AValueEditedWhileConnectedComesBackInTheDevelopersOwnLayout) {
    struct ValueEdit {
        DeveloperFile file;
        std::string from;  // the text the developer replaces in the file as the connect left it
        std::string to;
    };
    const std::vector<ValueEdit> edits = {
        {{".claude/settings.json",
          "{\n    \"model\": \"sonnet\",\n    \"ratio\": 1.50,\n    \"path\": \"a\\/b caf\\u00e9\"\n}\n", 0644, true},
         "\"sonnet\"", "\"opus\""},
        {{".mcp.json", "{\"mcpServers\":{\"github\":{\"command\":\"gh-mcp\",\"timeout\":1e3}}}", 0644},
         "\"gh-mcp\"", "\"gh-mcp2\""},
        {{".cursor/hooks.json", "{\n\t\"version\": 1,\n\t\"hooks\": {\"stop\": [{\"command\": \"./notify.sh\"}]}\n}\n", 0644, true},
         "./notify.sh", "./notify-all.sh"},
        {{".opencode/opencode.json", "{\"model\": \"anthropic/claude-sonnet\", \"$schema\": \"https://opencode.ai/config.json\"}\n"},
         "claude-sonnet", "claude-opus"},
    };
    Round round{"values", {}};
    for (const ValueEdit& edit : edits) round.files.push_back(edit.file);
    lay_out(round);
    const std::vector<std::string> agents = {"claude-code", "cursor", "opencode"};
    {
        RunningProgram app(home_);
        ASSERT_NO_FATAL_FAILURE(started(app));
        seed_once();
        for (const std::string& agent : agents) {
            ASSERT_EQ(call(app, "POST", "/agents/" + agent + "/install", R"({"project_id":"P"})").status, 200) << agent;
        }
    }
    for (const ValueEdit& edit : edits) ASSERT_NO_FATAL_FAILURE(edit_as_the_developer(edit.file.path, edit.from, edit.to));
    RunningProgram app(home_);
    ASSERT_NO_FATAL_FAILURE(started(app));
    for (const std::string& agent : agents) {
        ASSERT_EQ(call(app, "POST", "/agents/" + agent + "/uninstall", R"({"project_id":"P"})").status, 200) << agent;
    }
    for (const ValueEdit& edit : edits) {
        std::string expected = edit.file.bytes;
        expected.replace(expected.find(edit.from), edit.from.size(), edit.to);
        EXPECT_EQ(read_text(repo() / edit.file.path), expected) << edit.file.path;
    }
}

// A value the developer edits inside one of their own hook groups written on one line, or a group
// they add on one line to their own array while connected, in front of theirs or after the
// program's: the disconnect (after a restart, or at once) takes out only the program's groups and
// leaves the developer's lines as they wrote them.
TEST_F(AgentFilesGivenBackE2eTest, TheDevelopersOneLineHookGroupsKeepTheirLayoutThroughAnEditAndTheDisconnect) {
    struct GroupEdit {
        DeveloperFile file;
        std::string from;  // the developer's text in the file as the connect left it
        std::string to;
        // The same edit in their original, when the connect's layout words it otherwise.
        std::string original_from = from;
        std::string original_to = to;
    };
    struct EditRound {
        std::string name;
        std::vector<GroupEdit> edits;
        std::vector<std::string> agents;
    };
    const std::string added = "{\"matcher\": \"Bash\", \"hooks\": [{\"type\": \"command\", \"command\": \"./lint.sh\"}]}";
    const std::vector<EditRound> edit_rounds = {
        {"a value edited inside a group",
         {
             {{".claude/settings.json",
               "{\n  \"hooks\": {\n    \"PostToolUse\": [\n      {\"matcher\": \"Write|Edit\", \"hooks\": [{\"type\": \"command\", "
               "\"command\": \"./fmt.sh\"}]}\n    ]\n  }\n}\n",
               0644, true},
              "./fmt.sh", "./fmt.sh --all"},
             {{".cursor/hooks.json", "{\n  \"version\": 1,\n  \"hooks\": {\n    \"afterFileEdit\": [{\"command\": \"./fmt.sh\"}]\n  }\n}\n",
               0644, true},
              "./fmt.sh", "./fmt.sh --all"},
             {{".codex/hooks.json",
               "{\n  \"hooks\": {\n    \"Stop\": [{\"hooks\": [{\"type\": \"command\", \"command\": \"./notify.sh\"}]}]\n  }\n}\n",
               0644, true},
              "./notify.sh", "./notify.sh --quiet"},
         },
         {"claude-code", "cursor", "codex"}},
        {"a group added in front of the developer's and one after the program's",
         {
             {{".claude/settings.json",
               "{\n  \"hooks\": {\n    \"PostToolUse\": [\n      {\"matcher\": \"Write|Edit\", \"hooks\": [{\"type\": \"command\", "
               "\"command\": \"./fmt.sh\"}]}\n    ]\n  }\n}\n",
               0644, true},
              "\"PostToolUse\": [\n", "\"PostToolUse\": [\n      " + added + ",\n"},
             // Hook events come in key order after the connect: PreToolUse follows PostToolUse.
             {{".codex/hooks.json",
               "{\n  \"hooks\": {\n    \"PostToolUse\": [\n      {\"matcher\": \"shell\", \"hooks\": [{\"type\": \"command\", "
               "\"command\": \"./fmt.sh\"}]}\n    ]\n  }\n}\n",
               0644, true},
              "\n    ],\n    \"PreToolUse\"", ",\n      " + added + "\n    ],\n    \"PreToolUse\"", "./fmt.sh\"}]}\n",
              "./fmt.sh\"}]},\n      " + added + "\n"},
         },
         {"claude-code", "codex"}},
        // The group in front is new and the one the developer edited is theirs changed: it keeps its
        // line, which the new group must not take.
        {"a group added in front of the developer's, whose value they edited",
         {
             {{".claude/settings.json",
               "{\n  \"hooks\": {\n    \"PostToolUse\": [\n      {\"matcher\": \"Write|Edit\", \"hooks\": [{\"type\": \"command\", "
               "\"command\": \"./fmt.sh\"}]}\n    ]\n  }\n}\n",
               0644, true},
              "\"PostToolUse\": [\n      {\n        \"hooks\": [\n          {\n            \"command\": \"./fmt.sh\"",
              "\"PostToolUse\": [\n      " + added + ",\n      {\n        \"hooks\": [\n          {\n            \"command\": "
              "\"./fmt.sh --all\"",
              "      {\"matcher\": \"Write|Edit\", \"hooks\": [{\"type\": \"command\", \"command\": \"./fmt.sh\"}]}",
              "      " + added + ",\n      {\"matcher\": \"Write|Edit\", \"hooks\": [{\"type\": \"command\", \"command\": "
              "\"./fmt.sh --all\"}]}"},
         },
         {"claude-code"}},
    };
    for (const EditRound& edit_round : edit_rounds) {
        SCOPED_TRACE(edit_round.name);
        Round round{edit_round.name, {}};
        for (const GroupEdit& edit : edit_round.edits) round.files.push_back(edit.file);
        for (const bool restart : {true, false}) {
            SCOPED_TRACE(restart ? "restarted before the disconnect" : "disconnected at once");
            lay_out(round);
            auto app = std::make_unique<RunningProgram>(home_);
            ASSERT_NO_FATAL_FAILURE(started(*app));
            seed_once();
            for (const std::string& agent : edit_round.agents) {
                ASSERT_EQ(call(*app, "POST", "/agents/" + agent + "/install", R"({"project_id":"P"})").status, 200) << agent;
            }
            for (const GroupEdit& edit : edit_round.edits) {
                ASSERT_NO_FATAL_FAILURE(edit_as_the_developer(edit.file.path, edit.from, edit.to));
            }
            if (restart) {
                app.reset();
                app = std::make_unique<RunningProgram>(home_);
                ASSERT_NO_FATAL_FAILURE(started(*app));
            }
            for (const std::string& agent : edit_round.agents) {
                ASSERT_EQ(call(*app, "POST", "/agents/" + agent + "/uninstall", R"({"project_id":"P"})").status, 200) << agent;
            }
            for (const GroupEdit& edit : edit_round.edits) {
                std::string expected = edit.file.bytes;
                const std::size_t at = expected.find(edit.original_from);
                ASSERT_NE(at, std::string::npos) << edit.file.path;
                expected.replace(at, edit.original_from.size(), edit.original_to);
                EXPECT_EQ(read_text(repo() / edit.file.path), expected) << edit.file.path;
            }
        }
    }
}

// A connected strict-JSON file the program rewrote in the agents' plain form, laid out anew by the
// developer's formatter (keys in its own order, four-space indent): the disconnect after a restart
// takes the program's entries out of their layout and leaves it, instead of undoing the formatter.
TEST_F(AgentFilesGivenBackE2eTest, ALayoutTheDeveloperGaveAConnectedFileStaysTheirsAtTheDisconnect) {
    const std::vector<DeveloperFile> files = {
        {".claude/settings.json", "{\"model\":\"sonnet\",\"permissions\":{\"allow\":[\"Bash(make:*)\"]}}\n", 0644, true},
        {".mcp.json", "{\"mcpServers\":{\"github\":{\"command\":\"gh-mcp\",\"args\":[\"--port\",\"8080\"]}}}"},
        {".cursor/hooks.json", "{\n\t\"version\": 1,\n\t\"hooks\": {\"stop\": [{\"command\": \"./notify.sh\"}]}\n}\n", 0644, true},
        {".cursor/mcp.json", "{\"mcpServers\": {\"docs\": {\"url\": \"https://docs.example/mcp\"}}, \"zeta\": true}\n"},
        {".opencode/opencode.json", "{\"model\": \"anthropic/claude-sonnet\", \"$schema\": \"https://opencode.ai/config.json\"}\n"},
        {".codex/hooks.json", "{\"hooks\": {\"Stop\": [{\"hooks\": [{\"type\": \"command\", \"command\": \"./notify.sh\"}]}]}}\n", 0644,
         true},
    };
    // Every object's keys in reverse order, four spaces a level.
    const std::string formatter =
        "node -e \"const fs=require('fs');const f=process.argv[1];const o=v=>Array.isArray(v)?v.map(o):v&&typeof v==='object'?"
        "Object.fromEntries(Object.keys(v).sort().reverse().map(k=>[k,o(v[k])])):v;"
        "fs.writeFileSync(f,JSON.stringify(o(JSON.parse(fs.readFileSync(f,'utf8'))),null,4)+'\\n')\" ";
    lay_out(Round{"formatted", files});
    const fs::path formatted = home_.root() / "formatted";
    for (const DeveloperFile& file : files) {
        fs::create_directories((formatted / file.path).parent_path());
        std::ofstream(formatted / file.path, std::ios::binary) << file.bytes;
        ASSERT_EQ(run_shell(formatter + "'" + (formatted / file.path).string() + "'", "", home_.home()).exit_code, 0);
    }
    const std::vector<std::string> agents = {"claude-code", "cursor", "opencode", "codex"};
    ASSERT_NO_FATAL_FAILURE(connected_in_a_program_that_stops(agents));
    for (const DeveloperFile& file : files) {
        ASSERT_EQ(run_shell(formatter + "'" + (repo() / file.path).string() + "'", "", home_.home()).exit_code, 0);
    }
    RunningProgram app(home_);
    ASSERT_NO_FATAL_FAILURE(started(app));
    for (const std::string& agent : agents) {
        ASSERT_EQ(call(app, "POST", "/agents/" + agent + "/uninstall", R"({"project_id":"P"})").status, 200) << agent;
    }
    for (const DeveloperFile& file : files) {
        EXPECT_EQ(read_text(repo() / file.path), read_text(formatted / file.path)) << file.path;
    }
}

// Claude Code grants permissions in a running session by writing its settings file (read, add,
// write a new file over it) while the developer disconnects it: the disconnect's own read and
// write of that file must drop none of them, whichever of the two writes lands last.
TEST_F(AgentFilesGivenBackE2eTest, PermissionsAnAgentWritesDuringTheDisconnectAreAllKept) {
    constexpr int kPermissions = 60;
    constexpr int kRounds = 4;
    const fs::path agent = home_.root() / "agent-grants.js";
    std::ofstream(agent) << R"(const fs = require('fs');
const [f, round, n, done] = process.argv.slice(2);
for (let i = 0; i < +n; i++) {
  const v = JSON.parse(fs.readFileSync(f, 'utf8'));
  v.permissions = v.permissions || {};
  v.permissions.allow = v.permissions.allow || [];
  v.permissions.allow.push(`Bash(tool-${round}-${i}:*)`);
  fs.writeFileSync(f + '.claude-tmp', JSON.stringify(v, null, 2) + '\n');
  fs.renameSync(f + '.claude-tmp', f);
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 10);
}
fs.writeFileSync(done, 'done');
)";
    lay_out(Round{"granted", {{".claude/settings.json", "{\"model\":\"sonnet\"}\n", 0644, true}}});
    const fs::path settings = repo() / ".claude" / "settings.json";
    RunningProgram app(home_);
    ASSERT_NO_FATAL_FAILURE(started(app));
    seed_once();
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(call(app, "POST", "/agents/claude-code/install", R"({"project_id":"P"})").status, 200);
        const fs::path done = home_.root() / ("granted-" + std::to_string(round));
        ASSERT_EQ(run_shell("node '" + agent.string() + "' '" + settings.string() + "' " + std::to_string(round) + " " +
                                std::to_string(kPermissions) + " '" + done.string() + "' >/dev/null 2>&1 &",
                            "", home_.home())
                      .exit_code,
                  0);
        // Once the agent is writing, the disconnect comes in the midst of its writes.
        ASSERT_TRUE(testing::eventually([&] { return read_text(settings).find("Bash(tool-") != std::string::npos; }));
        const auto removed = call(app, "POST", "/agents/claude-code/uninstall", R"({"project_id":"P"})");
        EXPECT_EQ(removed.status, 200) << removed.body;
        ASSERT_TRUE(testing::eventually([&] { return fs::exists(done); }, std::chrono::seconds(60)));
        const json granted = json::parse(read_text(settings))["permissions"]["allow"];
        int lost = 0;
        for (int i = 0; i < kPermissions; ++i) {
            const std::string permission = "Bash(tool-" + std::to_string(round) + "-" + std::to_string(i) + ":*)";
            if (std::find(granted.begin(), granted.end(), permission) == granted.end()) ++lost;
        }
        EXPECT_EQ(lost, 0) << "of " << kPermissions;
    }
}

// OpenCode's recorder plugin is the program's whole, but the developer may write their own code into
// it while connected: a connect again would write over it as every road out would delete it, so
// it refuses, naming the plugin, and leaves their bytes.
TEST_F(AgentFilesGivenBackE2eTest, AConnectAgainKeepsTheDevelopersEditOfTheProgramsPlugin) {
    lay_out(Round{"plugin", {{".opencode/opencode.json", "{\"model\": \"anthropic/claude-sonnet\"}\n"}}});
    RunningProgram app(home_);
    ASSERT_NO_FATAL_FAILURE(started(app));
    seed_once();
    ASSERT_EQ(call(app, "POST", "/agents/opencode/install", R"({"project_id":"P"})").status, 200);
    const fs::path plugin = repo() / ".opencode" / "plugins" / "kestrune.ts";
    const std::string edited = read_text(plugin) + "// mine: also notify the team\n";
    std::ofstream(plugin, std::ios::binary | std::ios::trunc) << edited;
    const auto again = call(app, "POST", "/agents/opencode/install", R"({"project_id":"P"})");
    EXPECT_EQ(again.status, 409) << again.body;
    EXPECT_NE(again.body.find(".opencode/plugins/kestrune.ts"), std::string::npos) << again.body;
    EXPECT_TRUE(read_text(plugin) == edited) << "the developer's edit of the plugin is gone";
}

// Whatever the developer did to a connected file (deleted it, replaced it, restored it with git),
// the last disconnect takes the program's own folder away with it. A file they deleted or replaced
// with their own while the program ran, and that the disconnect finds holding nothing of the
// program's, stays byte for byte as they left it and is not named as modified.
TEST_F(AgentFilesGivenBackE2eTest, TheProgramsFolderGoesWithTheLastDisconnectWhateverTheDeveloperDidToAFile) {
    struct Act {
        std::string file;
        std::string command;  // run in the repository while connected
        bool restart;         // a start (and its re-synchronisation) between the act and the disconnect
        bool left_as_is;      // the disconnect leaves the file as the act did
    };
    const std::vector<Act> acts = {
        {".claude/settings.json", "rm .claude/settings.json", true, false},
        {".claude/settings.json", "printf '{\"model\": \"haiku\"}' > .claude/settings.json", true, false},
        {".claude/settings.json", "git checkout -- .claude/settings.json", true, false},
        {".mcp.json", "rm .mcp.json", true, false},
        {".mcp.json", "printf '{\"mcpServers\": {}}' > .mcp.json", true, false},
        {".codex/config.toml", "printf 'model = \"o4\"\\n' > .codex/config.toml", true, false},
        {".codex/hooks.json", "printf '{\"hooks\": {\"Stop\": []}, \"mine\": 1}' > .codex/hooks.json", true, false},
        {".claude/settings.json", "rm .claude/settings.json", false, true},
        {".claude/settings.json", "printf '{\"model\": \"haiku\"}\\n' > .claude/settings.json", false, true},
        {".codex/hooks.json", "rm .codex/hooks.json", false, true},
        {".codex/hooks.json", "printf '{\"mine\": 1}\\n' > .codex/hooks.json", false, true},
    };
    const std::vector<std::string> agents = {"claude-code", "codex"};
    for (const Act& act : acts) {
        SCOPED_TRACE(act.command + (act.restart ? ", then a restart" : ""));
        // The program makes .mcp.json and Codex's config; the settings are the developer's, and so
        // are Codex's hooks where the act leaves them as it did.
        Round round{"act", {{".claude/settings.json", "{\n    \"model\": \"opus\"\n}\n", 0644, true}}};
        if (act.left_as_is) round.files.push_back({".codex/hooks.json", "{\n\t\"hooks\": {}\n}\n", 0644, true});
        lay_out(round);
        std::optional<RunningProgram> app;
        app.emplace(home_);
        ASSERT_NO_FATAL_FAILURE(started(*app));
        seed_once();
        for (const std::string& agent : agents) {
            ASSERT_EQ(call(*app, "POST", "/agents/" + agent + "/install", R"({"project_id":"P"})").status, 200) << agent;
        }
        if (act.restart) app.reset();
        const ShellRun run = run_shell("cd '" + repo().string() + "' && " + act.command, "", home_.home());
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const bool there = fs::exists(repo() / act.file);
        const std::string left = read_text(repo() / act.file);
        // The repository was clean before the connect: the act's change of the file is all it shows.
        const std::string status_left = git("status --porcelain --untracked-files=all --ignored -- '" + act.file + "'");
        if (act.restart) {
            app.emplace(home_);
            ASSERT_NO_FATAL_FAILURE(started(*app));
        }
        json modified = json::array();
        for (const std::string& agent : agents) {
            auto removed = call(*app, "POST", "/agents/" + agent + "/uninstall", R"({"project_id":"P"})");
            ASSERT_EQ(removed.status, 200) << removed.body;
            for (const json& path : json::parse(removed.body)["files_modified"]) modified.push_back(path);
        }
        EXPECT_FALSE(fs::exists(repo() / ".kestrune")) << status() << read_text(repo() / ".kestrune/agent-files.json");
        if (fs::exists(repo() / act.file)) {
            EXPECT_EQ(read_text(repo() / act.file).find("kestrune"), std::string::npos) << read_text(repo() / act.file);
        }
        if (!act.left_as_is) continue;
        EXPECT_EQ(fs::exists(repo() / act.file), there);
        EXPECT_EQ(read_text(repo() / act.file), left);
        EXPECT_EQ(std::count(modified.begin(), modified.end(), json((repo() / act.file).string())), 0) << modified.dump();
        EXPECT_EQ(status(), status_left);
    }
}

// Lines the developer writes at the end of a connected text file that holds the program's block:
// the disconnect leaves their file with those lines, and no blank line where the block was.
TEST_F(AgentFilesGivenBackE2eTest, LinesWrittenAfterTheProgramsBlockJoinTheDevelopersTextAtTheDisconnect) {
    const std::vector<std::pair<DeveloperFile, std::string>> files = {
        {{".codex/config.toml", "model = \"o3\"\n", 0600}, "approval_policy = \"never\"\n"},
        {{".github/copilot-instructions.md", "# Team conventions\n\nUse tabs.\n", 0644, true}, "Keep it short.\n"},
    };
    Round round{"blocks", {}};
    for (const auto& [file, appended] : files) round.files.push_back(file);
    lay_out(round);
    const std::vector<std::string> agents = {"codex", "copilot"};
    {
        RunningProgram app(home_);
        ASSERT_NO_FATAL_FAILURE(started(app));
        seed_once();
        for (const std::string& agent : agents) {
            ASSERT_EQ(call(app, "POST", "/agents/" + agent + "/install", R"({"project_id":"P"})").status, 200) << agent;
        }
    }
    for (const auto& [file, appended] : files) {
        ASSERT_NE(read_text(repo() / file.path).find("kestrune"), std::string::npos) << file.path;
        std::ofstream(repo() / file.path, std::ios::binary | std::ios::app) << appended;
    }
    RunningProgram app(home_);
    ASSERT_NO_FATAL_FAILURE(started(app));
    for (const std::string& agent : agents) {
        ASSERT_EQ(call(app, "POST", "/agents/" + agent + "/uninstall", R"({"project_id":"P"})").status, 200) << agent;
    }
    for (const auto& [file, appended] : files) EXPECT_EQ(read_text(repo() / file.path), file.bytes + appended) << file.path;
}

// A project hook installed and uninstalled while connected leaves nothing behind, and uninstalling
// hooks from a file that holds none (the disconnect took them out) leaves the file as it is.
TEST_F(AgentFilesGivenBackE2eTest, ProjectHooksInstalledAndUninstalledLeaveTheDevelopersFileAsItWas) {
    const std::string mine = "{\"permissions\":{\"allow\":[\"Bash(make:*)\"]},\"model\":\"sonnet\"}";
    lay_out({"hooks", {{".claude/settings.json", mine, 0644, true}}});
    const fs::path settings = repo() / ".claude/settings.json";
    const auto hooks = [&](const RunningProgram& app, const std::string& action, const std::string& approved) {
        return call(app, "POST", "/hooks/" + action,
                    R"({"project_id":"P","agent_id":"claude-code","approved_commands":[)" + approved + "]}");
    };
    {
        RunningProgram app(home_);
        ASSERT_NO_FATAL_FAILURE(started(app));
        seed_once();
        sql("INSERT INTO hook (id, project_id, name, trigger_event, action, install_targets) VALUES "
            "('H1', 'P', 'done', 'stop', 'echo done', '[\"claude-code\"]');");
        ASSERT_EQ(call(app, "POST", "/agents/claude-code/install", R"({"project_id":"P"})").status, 200);
        auto installed = hooks(app, "install", "\"echo done\"");
        ASSERT_EQ(installed.status, 200) << installed.body;
        ASSERT_NE(read_text(settings).find("echo done"), std::string::npos) << read_text(settings);
    }
    RunningProgram app(home_);
    ASSERT_NO_FATAL_FAILURE(started(app));
    auto uninstalled = hooks(app, "uninstall", "");
    ASSERT_EQ(uninstalled.status, 200) << uninstalled.body;
    ASSERT_EQ(call(app, "POST", "/agents/claude-code/uninstall", R"({"project_id":"P"})").status, 200);
    EXPECT_EQ(read_text(settings), mine);
    EXPECT_EQ(file_mode(settings), 0644u);
    EXPECT_EQ(status(), "");

    ASSERT_EQ(hooks(app, "uninstall", "").status, 200);
    EXPECT_EQ(read_text(settings), mine);
}

}  // namespace
}  // namespace kestrune::e2e
