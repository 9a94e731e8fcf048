// The table of roads out of a connection, generated from closed lists: for each of the seven
// agents, every act a developer can do to one of the files the program writes while connected ×
// every road out of the connection (disconnect, delete the project, move it, link another folder
// from the page), each taken at once and after a restart, whose start-up re-synchronisation is
// one more road. No expectation per row; after every road the invariants hold:
//   - no live token outlives its connection: a road that goes through leaves no file in the
//     folder holding the token or any of the program's entries; one that refuses changes
//     nothing, names the file that stopped it, and a token file still holding the token stays
//     ignored;
//   - every byte the developer wrote is where they left it: a start moves nothing aside and
//     rewrites no file it cannot read, and a road that goes through leaves the developer's files
//     as the same act leaves them in a folder the program never touched;
//   - every road out of one state answers alike, with or without a restart before it.
// A new act or road is one line of its list. One ctest entry per agent keeps each short; the rows
// of an agent share one program and one restart.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <utility>

#include "e2e/agents_fixture.hpp"
#include "integrations/agent_json_file.hpp"
#include "integrations/agents/codex_toml.hpp"
#include "integrations/recorder/hook_harness.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::e2e {
namespace {

// A file the program writes for the agent, with what the developer had there before the connect.
struct SharedFile {
    std::string path;
    std::string developers_text;
};

struct AgentFiles {
    std::string agent;
    SharedFile token_file;
    std::optional<SharedFile> hooks_file;  // a file of the developer's the program puts its recorders in
};

const std::vector<AgentFiles>& agent_cases() {
    static const std::vector<AgentFiles> all = {
        {"claude-code",
         {".mcp.json", "{\"mcpServers\": {\"github\": {\"command\": \"gh-mcp\"}}, \"dev\": \"mine\"}\n"},
         SharedFile{".claude/settings.json", "{\n  \"model\": \"opus\"\n}\n"}},
        {"copilot", {".mcp.json", "{\"mcpServers\": {\"github\": {\"command\": \"gh-mcp\"}}, \"dev\": \"mine\"}\n"}, {}},
        {"codex", {".codex/config.toml", "dev = \"mine\"\n"},
         SharedFile{".codex/hooks.json", "{\"hooks\": {\"Stop\": [{\"hooks\": [{\"type\": \"command\", \"command\": \"./notify.sh\"}]}]}}\n"}},
        {"cursor",
         {".cursor/mcp.json", "{\n  // mine\n  \"mcpServers\": {},\n  \"dev\": \"mine\"\n}\n"},
         SharedFile{".cursor/hooks.json", "{\n  \"version\": 1,\n  \"hooks\": {}\n}\n"}},
        {"opencode", {".opencode/opencode.json", "{\"dev\": \"mine\"}\n"}, {}},
        {"antigravity", {".agents/mcp_config.json", "{\"mcpServers\": {}, \"dev\": \"mine\"}\n"}, {}},
        {"gemini", {".gemini/settings.json", "{\"dev\": \"mine\"}\n"}, {}},
    };
    return all;
}

// What the developer does to one file while connected: a shell command run in the folder, with F
// the file's path relative to it. `on` says which files and formats it is done to. After an act
// that `keeps_mine`, a road that goes through leaves the developer's files as the same act leaves
// them in a folder the program never touched.
enum class On { TokenFile, EveryFile };
enum class Format { Any, Json, Toml };
struct DeveloperAct {
    std::string name;
    std::string command;
    On on = On::TokenFile;
    Format format = Format::Any;
    bool keeps_mine = false;
};
const std::vector<DeveloperAct> kDeveloperActs = {
    {"nothing", "true", On::EveryFile, Format::Any, true},
    {"edit a value", "sed -i 's/\"mine\"/\"edited\"/' \"$F\"", On::TokenFile, Format::Any, true},
    {"reformat", "node -e \"const fs=require('fs');const f=process.argv[1];try{fs.writeFileSync(f,JSON.stringify("
                 "JSON.parse(fs.readFileSync(f,'utf8')),null,4)+'\\n')}catch(e){}\" \"$F\"",
     On::TokenFile, Format::Json},
    // An unclosed bracket: in TOML an unclosed table header.
    {"break its syntax", "printf '\\n[' >> \"$F\""},
    {"leave it a brace short", "node -e \"const fs=require('fs');const f=process.argv[1];const t=fs.readFileSync(f,'utf8');"
                               "const at=t.lastIndexOf('}');fs.writeFileSync(f,t.slice(0,at)+t.slice(at+1))\" \"$F\"",
     On::EveryFile, Format::Json},
    {"leave a string unterminated", "printf 'note = \"open\\n' >> \"$F\"", On::TokenFile, Format::Toml},
    {"add a table to the program's block", "printf '\\n[mcp_servers.kestrune]\\nstartup_timeout_sec = 30\\n' >> \"$F\"",
     On::TokenFile, Format::Toml},
    // As a merge or a paste leaves it: every member twice, the server table among them.
    {"repeat a key", "node -e \"const fs=require('fs');const f=process.argv[1];const t=fs.readFileSync(f,'utf8');"
                     "const a=t.indexOf('{'),b=t.lastIndexOf('}');const inner=t.slice(a+1,b);"
                     "fs.writeFileSync(f,t.slice(0,a+1)+inner+','+inner+t.slice(b))\" \"$F\"",
     On::TokenFile, Format::Json},
    {"repeat a key", "sed -n '/^\\[mcp_servers\\.kestrune\\]/,/^http_headers/p' \"$F\" > copy && cat copy >> \"$F\" && rm copy",
     On::TokenFile, Format::Toml},
    {"make it a fifo", "rm \"$F\" && mkfifo -m 600 \"$F\"", On::EveryFile},
    {"delete", "rm \"$F\""},
    {"chmod", "chmod 640 \"$F\""},
    {"git clean -fdX", "git clean -fdXq", On::TokenFile, Format::Any, true},
    {"take its ignore line out", "grep -vxF \"$F\" .gitignore > .gitignore.new; mv .gitignore.new .gitignore",
     On::TokenFile, Format::Any, true},
};

Format format_of(const std::string& path) { return path.ends_with(".toml") ? Format::Toml : Format::Json; }

struct RoadOut {
    std::string name, method, path;
};
const std::vector<RoadOut> kRoads = {
    {"disconnect", "POST", ""},
    {"delete the project", "DELETE", ""},
    {"move it", "PUT", "/local-path"},
    {"link another folder from the page", "IPC", "set_project_path"},
};

// The program's entries as they stand in any file it writes: a recorder command, its markers.
const std::vector<std::string> kProgramMarks = {"kestrune-hook", "_kestrune_managed", "X-Kestrune-Managed",
                                                "kestrune-managed-start"};

// A file's bytes and bits; a fifo or socket as "<not a regular file>".
using FolderTree = std::map<std::string, std::pair<std::string, mode_t>>;
constexpr const char* kNotRegular = "<not a regular file>";

// One connection after one act, and the road it takes: a project, a folder and a token of its
// own, so that nothing one connection left (what the program keeps of a project, a write still
// landing) reaches the next.
struct Row {
    const DeveloperAct* act = nullptr;
    const SharedFile* file = nullptr;
    const RoadOut* road = nullptr;
    bool restarted = false;
    std::string project, token;
    fs::path folder, elsewhere;
    FolderTree before_connect, after_act;
    FolderTree developers_own;  // the developer's files as the act leaves them without the program
    std::string trace() const {
        return act->name + " on " + file->path + ", then " + (restarted ? "a restart, then " : "") +
               (road ? road->name : "the roads") + " (" + project + ")";
    }
};

class RoadsOutTableE2eTest : public AgentsE2eTest, public ::testing::WithParamInterface<AgentFiles> {
protected:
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
            if (it->is_directory() || it->is_symlink()) continue;
            const std::string relative = it->path().lexically_relative(folder).generic_string();
            files[relative] = {it->is_regular_file() ? read_text(it->path()) : kNotRegular, file_mode(it->path())};
        }
        return files;
    }

    // The files holding the row's token or any of the program's entries, relative to its folder.
    static std::vector<std::string> holding_the_programs(const Row& row) {
        std::vector<std::string> found;
        for (const auto& [path, file] : tree(row.folder)) {
            bool holds = file.first.find(row.token) != std::string::npos || path.find("kestrune-backup") != std::string::npos;
            for (const std::string& mark : kProgramMarks) holds = holds || file.first.find(mark) != std::string::npos;
            if (holds) found.push_back(path);
        }
        return found;
    }

    // Whether the program could read the bytes in the file's own format.
    static bool readable(const std::string& path, const std::string& bytes) {
        if (bytes == kNotRegular) return false;
        if (path.ends_with(".toml")) return !integrations::agents::toml_parse_error(bytes).has_value();
        if (path.ends_with(".json")) return integrations::parse_agent_json(bytes).has_value();
        return true;
    }

    // A fresh folder holding the developer's files, a new project linked to it, the agent connected.
    void connect(const RunningProgram& app, Row& row) {
        const AgentFiles& c = GetParam();
        row.project = "row-" + std::to_string(++rows_);
        row.token = "mcp-token-of-" + row.project;
        row.folder = home_.root() / row.project;
        row.elsewhere = home_.root() / (row.project + "-elsewhere");
        fs::create_directories(row.elsewhere);
        init_repository(row.folder, {});
        for (const SharedFile* file : {&c.token_file, c.hooks_file ? &*c.hooks_file : nullptr}) {
            if (!file) continue;
            fs::create_directories((row.folder / file->path).parent_path());
            std::ofstream(row.folder / file->path, std::ios::binary) << file->developers_text;
        }
        row.before_connect = tree(row.folder);
        if (row.act->keeps_mine) {
            const fs::path untouched = home_.root() / (row.project + "-untouched");
            fs::create_directories(untouched);
            if (row.act->command.starts_with("git ")) init_repository(untouched, {});
            for (const auto& [path, file] : row.before_connect) {
                fs::create_directories((untouched / path).parent_path());
                std::ofstream(untouched / path, std::ios::binary) << file.first;
            }
            run_shell("cd '" + untouched.string() + "' && F='" + row.file->path + "'; " + row.act->command, "", home_.home());
            for (const auto& [path, file] : tree(untouched)) {
                if (row.before_connect.contains(path)) row.developers_own.insert({path, file});
            }
        }
        sql("INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('" + row.project + "', 'Row', 'g', '" +
            row.token + "'); INSERT INTO repo_connection (project_id, path) VALUES ('" + row.project + "', '" +
            row.folder.string() + "');");
        auto answer = call(app, "POST", "/agents/" + c.agent + "/install", json{{"project_id", row.project}}.dump());
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(shell(row, "F='" + row.file->path + "'; " + row.act->command), 0);
        row.after_act = tree(row.folder);
    }

    ClientResponse take(const RunningProgram& app, const Row& row) {
        const RoadOut& road = *row.road;
        if (road.method == "IPC") {
            return app.ipc(road.path, json{{"projectId", row.project}, {"path", row.elsewhere.string()}}.dump())
                .value_or(ClientResponse{});
        }
        if (road.method == "POST") {
            return call(app, "POST", "/agents/" + GetParam().agent + "/uninstall", json{{"project_id", row.project}}.dump());
        }
        const std::string body = road.method == "PUT" ? json{{"local_path", row.elsewhere.string()}}.dump() : "";
        return call(app, road.method, "/project/" + row.project + road.path, body);
    }

    // The start-up re-synchronisation, a road of its own: it moves nothing aside and rewrites no
    // file it cannot read, as every other road leaves such a file.
    void check_the_start(const Row& row) {
        SCOPED_TRACE(row.trace() + ": the start");
        const FolderTree now = tree(row.folder);
        for (const auto& [path, file] : now) {
            if (row.after_act.contains(path)) continue;
            EXPECT_EQ(path.find("kestrune-backup"), std::string::npos) << "the start moved a file aside as " << path;
        }
        for (const auto& [path, file] : row.after_act) {
            if (readable(path, file.first)) continue;
            auto found = now.find(path);
            EXPECT_TRUE(found != now.end() && found->second == file) << "the start rewrote " << path << ", unreadable as the developer left it";
        }
    }

    // The road's answer against both invariants; whether it went through.
    bool check_the_road(const Row& row, const FolderTree& before, const ClientResponse& answer) {
        const bool went_through = answer.status >= 200 && answer.status < 300;
        EXPECT_TRUE(went_through || answer.status == 409 || (row.road->method == "IPC" && answer.status == 400))
            << answer.status << " " << answer.body;
        if (went_through) {
            EXPECT_EQ(holding_the_programs(row), std::vector<std::string>{}) << answer.body;
            if (row.act->keeps_mine) {
                // A file the developer left alone comes back with its bits too; one they changed
                // keeps what they wrote.
                FolderTree mine;
                for (const auto& [path, file] : tree(row.folder)) {
                    if (!row.before_connect.contains(path)) continue;
                    const auto own = row.developers_own.find(path);
                    if (own == row.developers_own.end()) {
                        mine.insert({path, file});
                        continue;
                    }
                    const bool left_alone = own->second.first == row.before_connect.at(path).first;
                    mine.insert({path, {file.first, left_alone ? file.second : own->second.second}});
                }
                EXPECT_EQ(mine, row.developers_own) << "the developer's files are not where they left them";
            }
            return true;
        }
        EXPECT_EQ(tree(row.folder), before);
        EXPECT_NE(answer.body.find(row.file->path), std::string::npos) << "the refusal does not name the file: " << answer.body;
        for (const auto& [file, bytes] : tree(row.folder)) {
            if (bytes.first.find(row.token) == std::string::npos) continue;
            EXPECT_EQ(shell(row, "git check-ignore -q '" + file + "'"), 0) << file << " holds the token unignored";
        }
        return false;
    }

    std::size_t rows_ = 0;
};

TEST_P(RoadsOutTableE2eTest, EveryRoadOutKeepsTheTokenOutOfGitAndTheDevelopersBytesWhereTheyWere) {
    const AgentFiles& c = GetParam();
    // One act on one file, taken out by every road at once or after a restart. A road that refuses
    // changes nothing, so the next road takes the same connection; one that goes through leaves
    // the next a connection of its own.
    struct Group {
        const DeveloperAct* act;
        const SharedFile* file;
        std::vector<Row> connections;
    };
    std::vector<Group> groups;
    for (const DeveloperAct& act : kDeveloperActs) {
        for (const SharedFile* file : {&c.token_file, c.hooks_file ? &*c.hooks_file : nullptr}) {
            if (!file || (act.on == On::TokenFile && file != &c.token_file)) continue;
            if (act.format != Format::Any && act.format != format_of(file->path)) continue;
            groups.push_back(Group{&act, file, {}});
        }
    }
    {
        RunningProgram first(home_);
        ASSERT_TRUE(first.wait_booted()) << first.stderr_text();
    }
    auto app = std::make_unique<RunningProgram>(home_);
    ASSERT_TRUE(app->wait_booted()) << app->stderr_text();
    const auto connected = [&](const Group& group, bool restarted) {
        Row row;
        row.act = group.act;
        row.file = group.file;
        row.restarted = restarted;
        connect(*app, row);
        return row;
    };
    // Whether the roads of a group went through; every road answers as the first one did.
    std::map<const Group*, std::pair<bool, std::string>> first_answer;
    const auto take_roads = [&](Group& group, bool restarted) {
        std::size_t next = 0;
        for (const RoadOut& road : kRoads) {
            if (next == group.connections.size()) {
                if (restarted) return;  // the road before went through where the first refused: said there
                group.connections.push_back(connected(group, restarted));
                if (HasFatalFailure()) return;
            }
            Row& row = group.connections[next];
            row.road = &road;
            SCOPED_TRACE(row.trace());
            const FolderTree before = tree(row.folder);
            const bool went_through = check_the_road(row, before, take(*app, row));
            const auto [at, first] = first_answer.try_emplace(&group, went_through, row.trace());
            EXPECT_EQ(went_through, at->second.first)
                << "went " << (went_through ? "through" : "nowhere") << " where " << at->second.second << " did not";
            if (went_through) ++next;
        }
    };
    for (Group& group : groups) ASSERT_NO_FATAL_FAILURE(take_roads(group, false));
    // The connections the roads after the restart take, made before it.
    for (Group& group : groups) {
        group.connections.clear();
        const std::size_t needed = first_answer.at(&group).first ? kRoads.size() : 1;
        for (std::size_t i = 0; i < needed; ++i) ASSERT_NO_FATAL_FAILURE(group.connections.push_back(connected(group, true)));
    }
    app.reset();
    ui_capability_.clear();
    app = std::make_unique<RunningProgram>(home_);
    ASSERT_TRUE(app->wait_booted()) << app->stderr_text();
    for (Group& group : groups) {
        for (const Row& row : group.connections) check_the_start(row);
        take_roads(group, true);
    }
}

INSTANTIATE_TEST_SUITE_P(Agents, RoadsOutTableE2eTest, ::testing::ValuesIn(agent_cases()),
                         [](const ::testing::TestParamInfo<AgentFiles>& info) {
                             std::string name = info.param.agent;
                             for (char& ch : name) {
                                 if (ch == '-') ch = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace kestrune::e2e
