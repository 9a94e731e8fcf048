// The table of roads out of a connection, generated from closed lists: for each of the seven
// agents, every act a developer can do to its token file while connected × every road out of the
// connection (disconnect, delete the project, move it, link another folder from the page), taken at
// once or after a restart. No expectation per row; after every road the invariants hold:
//   - a road that refuses changes nothing, and a token file still holding the token stays ignored;
//   - a road that goes through leaves no file holding the token, in the folder or in the developer's
//     dotfiles folder a link of theirs leads to, and what the developer deleted stays deleted;
//   - every road out of one state answers alike: all refuse, or all go through.
// A new act or road is one line of its list. One ctest entry per agent and way keeps each short.
#include <gtest/gtest.h>

#include <map>
#include <optional>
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
// with F the file's path relative to it and D a dotfiles folder of theirs outside the project.
// `deletes`: the path (relative, from F) the act takes away for good.
struct DeveloperAct {
    std::string name;
    std::string command;
    std::string deletes = "";
};
const std::vector<DeveloperAct> kDeveloperActs = {
    {"nothing", "true"},
    {"edit a value", "sed -i 's/\"mine\"/\"edited\"/' \"$F\""},
    {"reformat", "node -e \"const fs=require('fs');const f=process.argv[1];try{fs.writeFileSync(f,JSON.stringify("
                 "JSON.parse(fs.readFileSync(f,'utf8')),null,4)+'\\n')}catch(e){}\" \"$F\""},
    {"break its syntax", "printf '\\n[' >> \"$F\""},
    {"delete", "rm \"$F\"", "$F"},
    {"delete its folder", "d=$(dirname \"$F\"); [ \"$d\" = . ] || rm -rf \"$d\"", "$(dirname \"$F\" | grep -vxF .)"},
    {"chmod", "chmod 644 \"$F\""},
    {"git clean -fdX", "git clean -fdXq"},
    {"take its ignore line out", "grep -vxF \"$F\" .gitignore > .gitignore.new; mv .gitignore.new .gitignore"},
    {"negate its ignore line below the program's", "printf '!%s\\n' \"$F\" >> .gitignore"},
    {"negate its ignore line and stage everything", "printf '!%s\\n' \"$F\" >> .gitignore && git add -A"},
    {"move it into the dotfiles and link back", "mkdir -p \"$D\" && mv \"$F\" \"$D/\" && ln -s \"$D/$(basename \"$F\")\" \"$F\""},
    {"move its folder into the dotfiles and link back",
     "d=$(dirname \"$F\"); [ \"$d\" = . ] || { mkdir -p \"$D\" && mv \"$d\" \"$D/\" && ln -s \"$D/$(basename \"$d\")\" \"$d\"; }"},
};

struct RoadOut {
    std::string name, method, path;
};

using FolderTree = std::map<std::string, std::pair<std::string, mode_t>>;

// Every row has a project, a folder and a token of its own, so that nothing one row left (what
// the program keeps of a project, a write still landing) reaches the next.
struct Row {
    std::string project, token;
    fs::path folder, elsewhere, dotfiles;
};

class RoadsOutTableE2eTest : public AgentsE2eTest, public ::testing::WithParamInterface<AgentTokenFile> {
protected:
    std::size_t rows_ = 0;

    int shell(const Row& row, const std::string& command) {
        return run_shell("cd '" + row.folder.string() + "' && " + command, "", home_.home()).exit_code;
    }

    static FolderTree tree(const fs::path& folder) {
        FolderTree files;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (it->path().filename() == ".git") {
                it.disable_recursion_pending();
                continue;
            }
            if (!it->is_regular_file()) continue;
            files[it->path().lexically_relative(folder).generic_string()] = {read_text(it->path()), file_mode(it->path())};
        }
        return files;
    }

    // The files under `folder` holding the row's token, relative to it.
    static std::vector<std::string> holding_token(const Row& row, const fs::path& folder) {
        std::vector<std::string> found;
        for (const auto& [path, file] : tree(folder)) {
            if (file.first.find(row.token) != std::string::npos) found.push_back(path);
        }
        return found;
    }

    // A fresh folder holding the developer's file, a new project linked to it, the agent connected,
    // then the developer's act.
    Row connected(const RunningProgram& app, const AgentTokenFile& c, const DeveloperAct& act) {
        ++rows_;
        Row row;
        row.project = "row-" + std::to_string(rows_);
        row.token = "mcp-token-of-" + row.project;
        row.folder = home_.root() / row.project;
        row.elsewhere = home_.root() / (row.project + "-elsewhere");
        row.dotfiles = home_.root() / (row.project + "-dotfiles");
        fs::create_directories(row.elsewhere);
        init_repository(row.folder, {});
        fs::create_directories((row.folder / c.token_file).parent_path());
        { std::ofstream(row.folder / c.token_file, std::ios::binary) << c.developers_text; }
        sql("INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('" + row.project + "', 'Row', 'g', '" +
            row.token + "'); INSERT INTO repo_connection (project_id, path) VALUES ('" + row.project + "', '" +
            row.folder.string() + "');");
        auto answer = call(app, "POST", "/agents/" + c.agent + "/install", json{{"project_id", row.project}}.dump());
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(shell(row, with_paths(row, c, act.command)), 0);
        return row;
    }

    static std::string with_paths(const Row& row, const AgentTokenFile& c, const std::string& command) {
        return "F='" + c.token_file + "'; D='" + row.dotfiles.string() + "'; " + command;
    }

    ClientResponse take(const RunningProgram& app, const RoadOut& road, const AgentTokenFile& c, const Row& row) {
        if (road.method == "IPC") {
            return app.ipc(road.path, json{{"projectId", row.project}, {"path", row.elsewhere.string()}}.dump())
                .value_or(ClientResponse{});
        }
        if (road.method == "POST") {
            return call(app, "POST", "/agents/" + c.agent + "/uninstall", json{{"project_id", row.project}}.dump());
        }
        const std::string path = "/project/" + row.project + road.path;
        const std::string body = road.method == "PUT" ? json{{"local_path", row.elsewhere.string()}}.dump() : "";
        return call(app, road.method, path, body);
    }

    // Takes the road out of the row's state and checks the invariants; `refused_by_first` is how
    // the first road out of the same state answered.
    void take_and_check(const RunningProgram& app, const RoadOut& road, const AgentTokenFile& c, const DeveloperAct& act,
                        Row& row, std::optional<bool>& refused_by_first) {
        const FolderTree before = tree(row.folder);
        const FolderTree dotfiles_before = tree(row.dotfiles);
        const ClientResponse answer = take(app, road, c, row);
        const bool went_through = answer.status >= 200 && answer.status < 300;
        EXPECT_TRUE(went_through || answer.status == 409 || (road.method == "IPC" && answer.status == 400))
            << answer.status << " " << answer.body;
        if (went_through) {
            EXPECT_EQ(holding_token(row, row.folder), std::vector<std::string>{}) << answer.body;
            EXPECT_EQ(holding_token(row, row.dotfiles), std::vector<std::string>{}) << "in the dotfiles: " << answer.body;
            EXPECT_NE(shell(row, "git grep -q --cached -F '" + row.token + "'"), 0) << "staged: " << answer.body;
            if (!act.deletes.empty()) {
                EXPECT_EQ(shell(row, with_paths(row, c, "[ ! -e \"" + act.deletes + "\" ]")), 0)
                    << act.deletes << " came back: " << answer.body;
            }
        } else {
            EXPECT_EQ(tree(row.folder), before);
            EXPECT_EQ(tree(row.dotfiles), dotfiles_before);
            // One the developer un-ignored is named by the refusal, which says how to take it out.
            for (const std::string& file : holding_token(row, row.folder)) {
                EXPECT_TRUE(shell(row, "git check-ignore -q '" + file + "'") == 0 ||
                            answer.body.find(file) != std::string::npos)
                    << file << " holds the token unignored: " << answer.body;
            }
        }
        if (!refused_by_first) {
            refused_by_first = !went_through;
        } else {
            EXPECT_EQ(!went_through, *refused_by_first) << "the first road " << (*refused_by_first ? "refused" : "went through")
                                                       << ": " << answer.body;
        }
    }

    const std::vector<RoadOut> roads_ = {
        {"disconnect", "POST", ""},
        {"delete the project", "DELETE", ""},
        {"move it", "PUT", "/local-path"},
        {"link another folder from the page", "IPC", "set_project_path"},
    };
};

TEST_P(RoadsOutTableE2eTest, EveryRoadOutKeepsTheTokenOutOfGitAndAnswersAlike) {
    const AgentTokenFile& c = GetParam();
    {
        RunningProgram first(home_);
        ASSERT_TRUE(first.wait_booted()) << first.stderr_text();
    }
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    for (const DeveloperAct& act : kDeveloperActs) {
        std::optional<bool> refused_by_first;
        for (const RoadOut& road : roads_) {
            SCOPED_TRACE(c.agent + " " + c.token_file + ": " + act.name + ", then " + road.name);
            Row row = connected(app, c, act);
            take_and_check(app, road, c, act, row, refused_by_first);
        }
    }
}

// The same rows with a restart between the act and the road: the start's re-synchronisation is
// one more road over the act, and what the roads then find must keep the same invariants. Every
// row is made before one restart, so that the table costs one start more, not one per row.
TEST_P(RoadsOutTableE2eTest, AfterARestartEveryRoadOutStillKeepsTheTokenOutOfGitAndAnswersAlike) {
    const AgentTokenFile& c = GetParam();
    {
        RunningProgram first(home_);
        ASSERT_TRUE(first.wait_booted()) << first.stderr_text();
    }
    std::vector<std::vector<Row>> rows;
    {
        RunningProgram before_restart(home_);
        ASSERT_TRUE(before_restart.wait_booted()) << before_restart.stderr_text();
        for (const DeveloperAct& act : kDeveloperActs) {
            rows.emplace_back();
            for (const RoadOut& road : roads_) {
                SCOPED_TRACE(c.agent + " " + c.token_file + ": " + act.name + ", for " + road.name);
                rows.back().push_back(connected(before_restart, c, act));
            }
        }
    }
    ui_capability_.clear();
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    for (std::size_t a = 0; a < kDeveloperActs.size(); ++a) {
        std::optional<bool> refused_by_first;
        for (std::size_t r = 0; r < roads_.size(); ++r) {
            SCOPED_TRACE(c.agent + " " + c.token_file + ": " + kDeveloperActs[a].name + ", a restart, then " + roads_[r].name);
            take_and_check(app, roads_[r], c, kDeveloperActs[a], rows[a][r], refused_by_first);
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
