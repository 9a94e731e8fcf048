// The table of roads out of a connection, generated from closed lists: for each of the seven
// agents, every act a developer can do to its token file while connected × every road out of the
// connection (disconnect, delete the project, move it, link another folder from the page). No
// expectation per row; after every road the invariants hold:
//   - a road that refuses changes nothing, and a token file still holding the token stays ignored;
//   - a road that goes through leaves no file in the folder holding the token;
//   - every road out of one state answers alike: all refuse, or all go through.
// A new act or road is one line of its list. One ctest entry per agent keeps each short.
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "e2e/agents_fixture.hpp"
#include "integrations/recorder/hook_harness.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::e2e {
namespace {

struct AgentTokenFile {
    std::string agent;
    std::string token_file;
    std::string developers_text;  // what the developer had there before the connect
};

const std::vector<AgentTokenFile>& agent_cases() {
    static const std::vector<AgentTokenFile> all = {
        {"claude-code", ".mcp.json", "{\"mcpServers\": {\"github\": {\"command\": \"gh-mcp\"}}, \"dev\": \"mine\"}\n"},
        {"copilot", ".mcp.json", "{\"mcpServers\": {\"github\": {\"command\": \"gh-mcp\"}}, \"dev\": \"mine\"}\n"},
        {"codex", ".codex/config.toml", "dev = \"mine\"\n"},
        {"cursor", ".cursor/mcp.json", "{\n  // mine\n  \"mcpServers\": {},\n  \"dev\": \"mine\"\n}\n"},
        {"opencode", ".opencode/opencode.json", "{\"dev\": \"mine\"}\n"},
        {"antigravity", ".agents/mcp_config.json", "{\"mcpServers\": {}, \"dev\": \"mine\"}\n"},
        {"gemini", ".gemini/settings.json", "{\"dev\": \"mine\"}\n"},
    };
    return all;
}

// What the developer does to the token file while connected: a shell command run in the folder,
// with F the file's path relative to it.
struct DeveloperAct {
    std::string name;
    std::string command;
};
const std::vector<DeveloperAct> kDeveloperActs = {
    {"nothing", "true"},
    {"edit a value", "sed -i 's/\"mine\"/\"edited\"/' \"$F\""},
    {"reformat", "node -e \"const fs=require('fs');const f=process.argv[1];try{fs.writeFileSync(f,JSON.stringify("
                 "JSON.parse(fs.readFileSync(f,'utf8')),null,4)+'\\n')}catch(e){}\" \"$F\""},
    {"break its syntax", "printf '\\n[' >> \"$F\""},
    {"delete", "rm \"$F\""},
    {"chmod", "chmod 644 \"$F\""},
    {"git clean -fdX", "git clean -fdXq"},
    {"take its ignore line out", "grep -vxF \"$F\" .gitignore > .gitignore.new; mv .gitignore.new .gitignore"},
};

struct RoadOut {
    std::string name, method, path;
};

using FolderTree = std::map<std::string, std::pair<std::string, mode_t>>;

class RoadsOutTableE2eTest : public AgentsE2eTest, public ::testing::WithParamInterface<AgentTokenFile> {
protected:
    // Every row has a project, a folder and a token of its own, so that nothing one row left
    // (what the program keeps of a project, a write still landing) reaches the next.
    std::size_t row_ = 0;
    std::string project_, token_;
    fs::path folder_, elsewhere_;

    int shell(const std::string& command) {
        return run_shell("cd '" + folder_.string() + "' && " + command, "", home_.home()).exit_code;
    }

    FolderTree tree() const {
        FolderTree files;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder_, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (it->path().filename() == ".git") {
                it.disable_recursion_pending();
                continue;
            }
            if (!it->is_regular_file()) continue;
            files[it->path().lexically_relative(folder_).generic_string()] = {read_text(it->path()), file_mode(it->path())};
        }
        return files;
    }

    // The files holding the project's token, relative to the folder.
    std::vector<std::string> holding_token() const {
        std::vector<std::string> found;
        for (const auto& [path, file] : tree()) {
            if (file.first.find(token_) != std::string::npos) found.push_back(path);
        }
        return found;
    }

    // A fresh folder holding the developer's file, a new project linked to it, the agent connected.
    void connected(const RunningProgram& app, const AgentTokenFile& c) {
        ++row_;
        project_ = "row-" + std::to_string(row_);
        token_ = "mcp-token-of-" + project_;
        folder_ = home_.root() / project_;
        elsewhere_ = home_.root() / (project_ + "-elsewhere");
        fs::create_directories(elsewhere_);
        init_repository(folder_, {});
        fs::create_directories((folder_ / c.token_file).parent_path());
        { std::ofstream(folder_ / c.token_file, std::ios::binary) << c.developers_text; }
        sql("INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('" + project_ + "', 'Row', 'g', '" + token_ +
            "'); INSERT INTO repo_connection (project_id, path) VALUES ('" + project_ + "', '" + folder_.string() + "');");
        auto answer = call(app, "POST", "/agents/" + c.agent + "/install", json{{"project_id", project_}}.dump());
        ASSERT_EQ(answer.status, 200) << answer.body;
    }

    ClientResponse take(const RunningProgram& app, const RoadOut& road, const AgentTokenFile& c) {
        if (road.method == "IPC") {
            return app.ipc(road.path, json{{"projectId", project_}, {"path", elsewhere_.string()}}.dump()).value_or(ClientResponse{});
        }
        if (road.method == "POST") return call(app, "POST", "/agents/" + c.agent + "/uninstall", json{{"project_id", project_}}.dump());
        const std::string path = "/project/" + project_ + road.path;
        const std::string body = road.method == "PUT" ? json{{"local_path", elsewhere_.string()}}.dump() : "";
        return call(app, road.method, path, body);
    }
};

TEST_P(RoadsOutTableE2eTest, EveryRoadOutKeepsTheTokenOutOfGitAndAnswersAlike) {
    const AgentTokenFile& c = GetParam();
    const std::vector<RoadOut> roads = {
        {"disconnect", "POST", ""},
        {"delete the project", "DELETE", ""},
        {"move it", "PUT", "/local-path"},
        {"link another folder from the page", "IPC", "set_project_path"},
    };
    {
        RunningProgram first(home_);
        ASSERT_TRUE(first.wait_booted()) << first.stderr_text();
    }
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    for (const DeveloperAct& act : kDeveloperActs) {
        std::optional<bool> refused_by_first;
        for (const RoadOut& road : roads) {
            SCOPED_TRACE(c.agent + " " + c.token_file + ": " + act.name + ", then " + road.name);
            ASSERT_NO_FATAL_FAILURE(connected(app, c));
            EXPECT_EQ(shell("F='" + c.token_file + "'; " + act.command), 0);
            const FolderTree before = tree();
            const ClientResponse answer = take(app, road, c);
            const bool went_through = answer.status >= 200 && answer.status < 300;
            EXPECT_TRUE(went_through || answer.status == 409 || (road.method == "IPC" && answer.status == 400))
                << answer.status << " " << answer.body;
            if (went_through) {
                EXPECT_EQ(holding_token(), std::vector<std::string>{}) << answer.body;
            } else {
                EXPECT_EQ(tree(), before);
                for (const std::string& file : holding_token()) {
                    EXPECT_EQ(shell("git check-ignore -q '" + file + "'"), 0) << file << " holds the token unignored";
                }
            }
            if (!refused_by_first) {
                refused_by_first = !went_through;
            } else {
                EXPECT_EQ(!went_through, *refused_by_first) << "the first road " << (*refused_by_first ? "refused" : "went through")
                                                           << ": " << answer.body;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Agents, RoadsOutTableE2eTest, ::testing::ValuesIn(agent_cases()),
                         [](const ::testing::TestParamInfo<AgentTokenFile>& info) {
                             std::string name = info.param.agent;
                             for (char& ch : name) {
                                 if (ch == '-') ch = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace kestrune::e2e
