// Every road out of a connection, through the running program: a disconnect, "Delete for good",
// a move and the page's "Link folder…" that meet a file they cannot take the program's entries
// out of all refuse alike, naming the file, with nothing changed, the agent still connected and
// its token files still ignored.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e/agents_fixture.hpp"
#include "integrations/recorder/hook_harness.hpp"
#include "support/eventually.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::e2e {
namespace {

using namespace std::chrono_literals;

// Every file under a folder (its .git aside): bytes and permission bits.
using Tree = std::map<std::string, std::pair<std::string, mode_t>>;

class RoadsOutE2eTest : public AgentsE2eTest {
protected:
    // What lands in the developer's files, their bits and owners, as the roads-out table: in memory.
    RoadsOutE2eTest() : AgentsE2eTest(HomeFolder::InMemory) {}
    std::string git(const std::string& arguments, int* exit_code = nullptr) {
        const ShellRun run = run_shell("git -C '" + repo().string() + "' " + arguments, "", home_.home());
        if (exit_code) {
            *exit_code = run.exit_code;
        } else {
            EXPECT_EQ(run.exit_code, 0) << arguments << ": " << run.err;
        }
        return run.out;
    }
    bool ignored(const std::string& relative) {
        int code = 0;
        git("check-ignore -q '" + relative + "'", &code);
        return code == 0;
    }

    Tree tree() const {
        Tree files;
        for (auto it = fs::recursive_directory_iterator(repo()); it != fs::recursive_directory_iterator(); ++it) {
            if (it->path().filename() == ".git") {
                it.disable_recursion_pending();
                continue;
            }
            if (!it->is_regular_file()) continue;
            files[it->path().lexically_relative(repo()).generic_string()] = {read_text(it->path()),
                                                                             file_mode(it->path())};
        }
        return files;
    }

    // `agents` connected by a program started on the repository as it stands, `git clean -fdX`
    // run, `after_clean` asked, the program started again when asked, then every agent disconnected.
    void clean_while_connected(const std::vector<std::string>& agents, bool restart_between,
                               const std::function<void()>& after_clean = {}) {
        auto app = std::make_unique<RunningProgram>(home_);
        ASSERT_TRUE(app->wait_booted()) << app->stderr_text();
        ui_capability_.clear();
        for (const std::string& agent : agents) {
            auto connected = call(*app, "POST", "/agents/" + agent + "/install", R"({"project_id":"P"})");
            ASSERT_EQ(connected.status, 200) << agent << ": " << connected.body;
        }
        git("clean -fdXq");
        if (after_clean) after_clean();
        if (restart_between) {
            app.reset();
            app = std::make_unique<RunningProgram>(home_);
            ASSERT_TRUE(app->wait_booted()) << app->stderr_text();
            ui_capability_.clear();
        }
        for (const std::string& agent : agents) {
            auto removed = call(*app, "POST", "/agents/" + agent + "/uninstall", R"({"project_id":"P"})");
            EXPECT_EQ(removed.status, 200) << agent << ": " << removed.body;
        }
    }

    void fresh_repository() {
        fs::remove_all(repo());
        init_repository(repo(), {});
        git("-c user.name=d -c user.email=d@example.com commit -q --allow-empty -m team");
    }

    bool listed_installed(const RunningProgram& app, const std::string& agent) {
        const json agents = json::parse(call(app, "GET", "/agents").body);
        for (const json& entry : agents) {
            if (entry["id"] == agent) return entry["installed"].get<bool>();
        }
        ADD_FAILURE() << agent << " is not listed";
        return false;
    }
};

// A token file the developer broke while connected, a strict file they gave a comment, a file
// made a fifo or given a repeated key: every road out answers 409 naming it and leaves the folder,
// the connection (the agents list says so) and the ignore line as they were; once the file reads
// again the disconnect goes through.
TEST_F(RoadsOutE2eTest, AFileNoRoadCanTakeTheEntriesOutOfStopsEveryRoadWithNothingChanged) {
    enum class Break { BraceShort, Comment, Fifo, RepeatedServer };
    struct Case {
        std::string agent;
        std::string file;
        Break how;
    };
    const std::vector<Case> cases = {
        {"claude-code", ".mcp.json", Break::BraceShort},
        {"copilot", ".mcp.json", Break::BraceShort},
        {"cursor", ".cursor/mcp.json", Break::BraceShort},
        {"opencode", ".opencode/opencode.json", Break::BraceShort},
        {"antigravity", ".agents/mcp_config.json", Break::BraceShort},
        {"gemini", ".gemini/settings.json", Break::BraceShort},
        {"antigravity", ".agents/mcp_config.json", Break::Comment},
        {"gemini", ".gemini/settings.json", Break::Comment},
        {"claude-code", ".mcp.json", Break::Fifo},
        {"cursor", ".cursor/mcp.json", Break::Fifo},
        {"gemini", ".gemini/settings.json", Break::Fifo},
        {"claude-code", ".claude/settings.json", Break::Fifo},
        {"cursor", ".cursor/mcp.json", Break::RepeatedServer},
        {"gemini", ".gemini/settings.json", Break::RepeatedServer},
        {"antigravity", ".agents/mcp_config.json", Break::RepeatedServer},
    };
    const std::map<Break, std::string> how_named = {{Break::BraceShort, " a brace short"},
                                                    {Break::Comment, " given a comment"},
                                                    {Break::Fifo, " made a fifo"},
                                                    {Break::RepeatedServer, " with its server table twice"}};
    const std::map<Break, std::string> remedy = {{Break::Fifo, "replace it with a plain file"},
                                                 {Break::RepeatedServer, "Take the repeated copy out by hand"}};
    const fs::path elsewhere = home_.root() / "elsewhere";
    fs::create_directories(elsewhere);
    struct Road {
        std::string name, method, path, body;
    };
    const std::vector<Road> roads = {
        {"disconnect", "POST", "", R"({"project_id":"P"})"},
        {"delete for good", "DELETE", "/project/P", ""},
        {"move", "PUT", "/project/P/local-path", json{{"local_path", elsewhere.string()}}.dump()},
        {"link another folder from the page", "IPC", "set_project_path",
         json{{"projectId", "P"}, {"path", elsewhere.string()}}.dump()},
    };

    fresh_repository();
    {
        RunningProgram first(home_);
        ASSERT_TRUE(first.wait_booted()) << first.stderr_text();
    }
    seed_project();
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    ASSERT_EQ(call(app, "POST", "/active-project/P").status, 200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.agent + " with " + c.file + how_named.at(c.how));
        fresh_repository();
        auto connected = call(app, "POST", "/agents/" + c.agent + "/install", R"({"project_id":"P"})");
        ASSERT_EQ(connected.status, 200) << connected.body;
        const std::string written = read_text(repo() / c.file);
        ASSERT_NE(written.find(c.file == ".claude/settings.json" ? "kestrune-hook" : kProjectToken), std::string::npos);
        std::string broken = written;
        if (c.how == Break::BraceShort) {
            broken.erase(broken.rfind('}'), 1);
        } else if (c.how == Break::Comment) {
            broken = "// mine\n" + broken;
        } else if (c.how == Break::RepeatedServer) {
            // As a merge leaves it: the whole server table a second time, ahead of the first.
            const auto open = broken.find('{');
            const auto servers = broken.find("\"mcpServers\"");
            const auto end = broken.find("\n  }", servers);
            ASSERT_NE(end, std::string::npos) << broken;
            broken.insert(open + 1, "\n" + broken.substr(servers, end + 4 - servers) + ",");
        }
        if (c.how == Break::Fifo) {
            fs::remove(repo() / c.file);
            ASSERT_EQ(::mkfifo((repo() / c.file).c_str(), 0600), 0);
        } else {
            std::ofstream(repo() / c.file, std::ios::binary | std::ios::trunc) << broken;
        }
        const Tree before = tree();

        for (const Road& road : roads) {
            SCOPED_TRACE(road.name);
            const ClientResponse refused =
                road.method == "IPC"    ? app.ipc(road.path, road.body).value_or(ClientResponse{})
                : road.path.empty()     ? call(app, road.method, "/agents/" + c.agent + "/uninstall", road.body)
                                        : call(app, road.method, road.path, road.body);
            EXPECT_EQ(refused.status, road.method == "IPC" ? 400 : 409) << refused.body;
            EXPECT_NE(refused.body.find(c.file), std::string::npos) << refused.body;
            if (remedy.contains(c.how)) {
                EXPECT_NE(refused.body.find(remedy.at(c.how)), std::string::npos) << refused.body;
            }
            EXPECT_EQ(tree(), before);
            if (c.file != ".claude/settings.json") {
                EXPECT_TRUE(ignored(c.file));
            }
            EXPECT_TRUE(listed_installed(app, c.agent));
            EXPECT_EQ(call(app, "GET", "/project/P").status, 200);
        }

        fs::remove(repo() / c.file);
        { std::ofstream(repo() / c.file, std::ios::binary) << written; }
        auto removed = call(app, "POST", "/agents/" + c.agent + "/uninstall", R"({"project_id":"P"})");
        EXPECT_EQ(removed.status, 200) << removed.body;
        EXPECT_FALSE(listed_installed(app, c.agent));
    }
}

// A start is a road too: a file of a connected agent's that it cannot read (the developer's
// settings a brace short, Codex's TOML with a string left open, a token file made a fifo) is left
// exactly as it stands, with nothing moved aside, and the agents list says which file and what to do.
TEST_F(RoadsOutE2eTest, AStartLeavesAFileItCannotReadAsItStandsAndSaysSo) {
    fresh_repository();
    fs::create_directories(repo() / ".claude");
    { std::ofstream(repo() / ".claude/settings.json", std::ios::binary) << "{\n  \"model\": \"opus\"\n}\n"; }
    {
        RunningProgram first(home_);
        ASSERT_TRUE(first.wait_booted()) << first.stderr_text();
    }
    seed_project();
    const std::map<std::string, std::string> broken = {
        {"claude-code", ".claude/settings.json"}, {"codex", ".codex/config.toml"}, {"cursor", ".cursor/mcp.json"}};
    {
        RunningProgram app(home_);
        ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
        for (const auto& [agent, file] : broken) {
            ASSERT_EQ(call(app, "POST", "/agents/" + agent + "/install", R"({"project_id":"P"})").status, 200) << agent;
        }
    }
    std::string settings = read_text(repo() / ".claude/settings.json");
    settings.erase(settings.rfind('}'), 1);
    { std::ofstream(repo() / ".claude/settings.json", std::ios::binary | std::ios::trunc) << settings; }
    { std::ofstream(repo() / ".codex/config.toml", std::ios::binary | std::ios::app) << "note = \"open\n"; }
    fs::remove(repo() / ".cursor/mcp.json");
    ASSERT_EQ(::mkfifo((repo() / ".cursor/mcp.json").c_str(), 0600), 0);
    const Tree before = tree();
    ui_capability_.clear();

    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    EXPECT_EQ(tree(), before);
    EXPECT_TRUE(fs::is_fifo(repo() / ".cursor/mcp.json"));
    ASSERT_EQ(call(app, "POST", "/active-project/P").status, 200);
    for (const json& entry : json::parse(call(app, "GET", "/agents").body)) {
        const auto named = broken.find(entry["id"].get<std::string>());
        if (named == broken.end()) continue;
        SCOPED_TRACE(named->first);
        EXPECT_TRUE(entry["installed"].get<bool>());
        ASSERT_TRUE(entry["resync_issue"].is_object()) << entry.dump();
        const std::string message = entry["resync_issue"].value("message", "");
        EXPECT_NE(message.find(named->second), std::string::npos) << message;
        EXPECT_NE(message.find("left"), std::string::npos) << message;
        EXPECT_NE(message.find("connect"), std::string::npos) << message;
    }
}

// The program writes the token file of every connected project, selected or not: the ignore line
// the developer or a pull takes out of another project's .gitignore comes back at once too, not
// at the next start, and a project connected after the start is watched as well.
TEST_F(RoadsOutE2eTest, AnUnselectedProjectsTokenFileIgnoreLineComesBackAtOnce) {
    const fs::path other = home_.root() / "other";
    const fs::path later = home_.root() / "later";
    fresh_repository();
    init_repository(other, {});
    init_repository(later, {});
    {
        RunningProgram first(home_);
        ASSERT_TRUE(first.wait_booted()) << first.stderr_text();
    }
    seed_project();
    sql("INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('Q', 'Other', 'g', 'mcp-token-of-Q'), "
        "('R', 'Later', 'g', 'mcp-token-of-R'); INSERT INTO repo_connection (project_id, path) VALUES ('Q', '" +
        other.string() + "'), ('R', '" + later.string() + "');");
    {
        RunningProgram app(home_);
        ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
        for (const char* project : {"P", "Q"}) {
            auto connected = call(app, "POST", "/agents/claude-code/install", json{{"project_id", project}}.dump());
            ASSERT_EQ(connected.status, 200) << connected.body;
        }
    }
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    ASSERT_EQ(call(app, "POST", "/active-project/P").status, 200);
    ASSERT_EQ(call(app, "POST", "/agents/claude-code/install", R"({"project_id":"R"})").status, 200);

    const std::string protected_entry = "# kestrune-managed\n.mcp.json\n";
    for (const fs::path& folder : {other, later}) {
        SCOPED_TRACE(folder.filename().string());
        const std::string connected = read_text(folder / ".gitignore");
        const auto at = connected.find(protected_entry);
        ASSERT_NE(at, std::string::npos) << connected;
        std::string edited = connected;
        edited.erase(at, protected_entry.size());
        // Written as editors and git write: whole, then renamed into place.
        { std::ofstream(folder / ".gitignore.new", std::ios::binary) << edited; }
        fs::rename(folder / ".gitignore.new", folder / ".gitignore");
        EXPECT_TRUE(eventually([&] { return read_text(folder / ".gitignore") == edited + protected_entry; }, 20s))
            << read_text(folder / ".gitignore");
        const ShellRun check = run_shell("git -C '" + folder.string() + "' check-ignore -q .mcp.json", "", home_.home());
        EXPECT_EQ(check.exit_code, 0);
    }

    // Written in place, as a shell's `>` and most programs write: emptied, then filled. Until its
    // writer closes it the file is not the developer's .gitignore yet, and an entry put back into
    // the emptied file would replace everything they then write.
    const fs::path gitignore = other / ".gitignore";
    const std::string team = "dist/\n";
    const int fd = ::open(gitignore.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(eventually([&] { return !read_text(gitignore).empty(); }, 1s))
        << "an entry went into the emptied file: " << read_text(gitignore);
    ASSERT_EQ(::write(fd, team.data(), team.size()), static_cast<ssize_t>(team.size()));
    ::close(fd);
    EXPECT_TRUE(eventually([&] { return read_text(gitignore) == team + protected_entry; }, 20s)) << read_text(gitignore);
}

// Connecting makes the developer's untracked agent files ignored; `git clean -fdX`, the usual clean
// of build output, then deletes them. The program's copies of them live outside the project, so
// the disconnect (at once, or after a start that wrote the files anew) gives every one back.
TEST_F(RoadsOutE2eTest, AGitCleanWhileConnectedTakesNothingTheDisconnectCannotGiveBack) {
    const std::vector<std::string> agents = {"claude-code", "codex", "cursor", "opencode", "antigravity", "copilot", "gemini"};
    const std::map<std::string, std::pair<std::string, mode_t>> mine = {
        {".claude/settings.json", {"{\"model\": \"sonnet\"}\n", 0644}},
        {".mcp.json", {"{\"mcpServers\":{\"github\":{\"command\":\"gh-mcp\"}}}", 0640}},
        {".codex/config.toml", {"model = \"o3\"\n", 0600}},
        {".cursor/mcp.json", {"{\n  // docs\n  \"mcpServers\": {\"docs\": {\"url\": \"https://docs.example/mcp\"}}\n}\n", 0644}},
        {".opencode/opencode.json", {"{\n\t\"model\": \"anthropic/claude-sonnet\"\n}\n", 0644}},
        {".agents/mcp_config.json", {"{\"mcpServers\": {\"fs\": {\"command\": \"mcp-fs\"}}}\n", 0644}},
        {".gemini/settings.json", {"{\n  \"theme\": \"Dracula\"\n}", 0600}},
    };
    const fs::path stores = home_.home() / ".local/share/dev.kestrune.desktop/.kestrune/agent-originals";
    {
        RunningProgram first(home_);
        ASSERT_TRUE(first.wait_booted()) << first.stderr_text();
    }
    seed_project();
    for (const bool restart_between : {false, true}) {
        SCOPED_TRACE(restart_between ? "restarted before the disconnect" : "disconnected at once");
        fresh_repository();
        for (const auto& [path, file] : mine) {
            fs::create_directories((repo() / path).parent_path());
            std::ofstream(repo() / path, std::ios::binary) << file.first;
            fs::permissions(repo() / path, static_cast<fs::perms>(file.second));
        }
        ASSERT_NO_FATAL_FAILURE(clean_while_connected(agents, restart_between, [&] {
            for (const auto& [path, file] : mine) EXPECT_FALSE(fs::exists(repo() / path)) << path;
            EXPECT_FALSE(fs::exists(repo() / ".kestrune"));
        }));
        for (const auto& [path, file] : mine) {
            ASSERT_TRUE(fs::exists(repo() / path)) << path;
            EXPECT_EQ(read_text(repo() / path), file.first) << path;
            EXPECT_EQ(file_mode(repo() / path), file.second) << path;
        }
        std::error_code ec;
        EXPECT_TRUE(!fs::exists(stores, ec) || fs::is_empty(stores, ec));
    }
}

// The same clean where the team's .gitignore is committed: the note of which pairs the connects
// added went with the program's folder, yet the disconnect takes out every pair git's copy lacks,
// with or without a start between, so the file is the team's again and the developer's own agent
// files are seen by `git status` once more.
TEST_F(RoadsOutE2eTest, AGitCleanWhileConnectedLeavesNoPairInACommittedGitignore) {
    {
        RunningProgram first(home_);
        ASSERT_TRUE(first.wait_booted()) << first.stderr_text();
    }
    seed_project();
    const std::vector<std::string> agents = {"claude-code", "codex", "cursor", "opencode", "antigravity", "copilot", "gemini"};
    const std::string team = "dist/\n";
    for (const bool restart_between : {false, true}) {
        SCOPED_TRACE(restart_between ? "restarted before the disconnect" : "disconnected at once");
        fresh_repository();
        std::ofstream(repo() / ".gitignore", std::ios::binary) << team;
        git("add .gitignore");
        git("-c user.name=d -c user.email=d@example.com commit -q -m ignore");
        fs::create_directories(repo() / ".claude");
        std::ofstream(repo() / ".claude/settings.json", std::ios::binary) << "{\"model\": \"sonnet\"}\n";
        std::ofstream(repo() / ".mcp.json", std::ios::binary) << "{\"mcpServers\":{}}\n";
        ASSERT_NO_FATAL_FAILURE(clean_while_connected(agents, restart_between));
        EXPECT_EQ(read_text(repo() / ".gitignore"), team);
        EXPECT_FALSE(ignored(".mcp.json"));
        EXPECT_FALSE(ignored(".claude/settings.json"));
        EXPECT_EQ(git("status --porcelain --untracked-files=all"), "?? .claude/settings.json\n?? .mcp.json\n");
        for (const char* folder : {".cursor", ".codex", ".opencode", ".agents", ".gemini", ".github", ".kestrune"}) {
            EXPECT_FALSE(fs::exists(repo() / folder)) << folder;
        }
    }
}

// A folder renamed outside the program keeps its connection: a connect or disconnect at the old
// path answers 409 saying where the connection is and how to give it back, instead of 200 with
// nothing released; linked to the renamed folder, the disconnect gives every file back.
TEST_F(RoadsOutE2eTest, AFolderRenamedOutsideIsNeverAnsweredAsReleased) {
    fresh_repository();
    const std::string mine = "{\n    \"model\": \"opus\"\n}\n";
    fs::create_directories(repo() / ".claude");
    { std::ofstream(repo() / ".claude/settings.json", std::ios::binary) << mine; }
    {
        RunningProgram first(home_);
        ASSERT_TRUE(first.wait_booted()) << first.stderr_text();
    }
    seed_project();
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    for (const char* agent : {"claude-code", "codex"}) {
        ASSERT_EQ(call(app, "POST", std::string("/agents/") + agent + "/install", R"({"project_id":"P"})").status, 200);
    }
    const fs::path renamed = home_.root() / "repo-renamed";
    fs::rename(repo(), renamed);
    for (const char* act : {"uninstall", "install"}) {
        SCOPED_TRACE(act);
        auto refused = call(app, "POST", std::string("/agents/claude-code/") + act, R"({"project_id":"P"})");
        EXPECT_EQ(refused.status, 409) << refused.body;
        const std::string message = json::parse(refused.body, nullptr, false)["error"]["message"].get<std::string>();
        EXPECT_NE(message.find(repo().string() + " is not there any more"), std::string::npos) << message;
        EXPECT_NE(message.find("link the project to the folder where it is now"), std::string::npos) << message;
        EXPECT_FALSE(fs::exists(repo()));
    }
    EXPECT_NE(read_text(renamed / ".mcp.json").find(kProjectToken), std::string::npos);
    // The agents list says so for every agent rather than listing them as not installed.
    ASSERT_EQ(call(app, "POST", "/active-project/P").status, 200);
    for (const json& entry : json::parse(call(app, "GET", "/agents").body)) {
        EXPECT_EQ(entry["resync_issue"]["kind"], "folder_gone") << entry.dump();
        EXPECT_NE(entry["resync_issue"]["message"].get<std::string>().find(repo().string() + " is not there any more"),
                  std::string::npos);
    }
    // Deleting the project is refused alike, in words true of a folder gone (no fresh clone stands
    // at its path), and the project is kept.
    auto deleted = call(app, "DELETE", "/project/P", "");
    EXPECT_EQ(deleted.status, 409) << deleted.body;
    const std::string refusal = json::parse(deleted.body, nullptr, false)["error"]["message"].get<std::string>();
    EXPECT_NE(refusal.find(repo().string() + " is not there any more"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("link the project to the folder where it is now"), std::string::npos) << refusal;
    EXPECT_EQ(refusal.find("now stands at its path"), std::string::npos) << refusal;
    EXPECT_EQ(call(app, "GET", "/project/P").status, 200);

    ASSERT_EQ(call(app, "PUT", "/project/P/local-path", json{{"local_path", renamed.string()}}.dump()).status, 200);
    for (const char* agent : {"claude-code", "codex"}) {
        auto removed = call(app, "POST", std::string("/agents/") + agent + "/uninstall", R"({"project_id":"P"})");
        EXPECT_EQ(removed.status, 200) << removed.body;
    }
    EXPECT_EQ(read_text(renamed / ".claude/settings.json"), mine);
    EXPECT_FALSE(fs::exists(renamed / ".mcp.json"));
    // Linking a folder writes the project's documents into the program's folder there; nothing of
    // the agents' is left.
    for (const char* kept : {".kestrune/hooks", ".kestrune/agent-files.json", ".kestrune/originals", ".codex"}) {
        EXPECT_FALSE(fs::exists(renamed / kept)) << kept;
    }
    EXPECT_FALSE(fs::exists(renamed / ".gitignore"));
}

// What the developer deletes while connected is their act: the disconnect takes the program's
// entries out of what is left and gives nothing back, whether they removed a file, its whole
// folder, or took a committed file out of the repository.
TEST_F(RoadsOutE2eTest, AFileOrFolderTheDeveloperDeletedWhileConnectedStaysDeleted) {
    struct Case {
        std::string agent;
        std::string file, text;  // the developer's, there before the connect
        bool committed;
        std::string act;   // run in the folder
        std::string gone;  // what must stay away
    };
    const std::vector<Case> cases = {
        {"claude-code", ".claude/settings.json", "{\"model\": \"opus\"}\n", false, "rm .claude/settings.json",
         ".claude/settings.json"},
        {"claude-code", ".claude/settings.json", "{\"model\": \"opus\"}\n", false, "rm -rf .claude", ".claude"},
        {"claude-code", ".claude/settings.json", "{\"model\": \"opus\"}\n", true,
         "git rm -qf .claude/settings.json && git -c user.name=d -c user.email=d@example.com commit -qm gone",
         ".claude/settings.json"},
        {"copilot", ".github/copilot-instructions.md", "# Team rules\n\nBe brief.\n", false,
         "rm .github/copilot-instructions.md", ".github/copilot-instructions.md"},
        {"cursor", ".cursor/mcp.json", "{\"mcpServers\": {}}\n", false, "rm -rf .cursor", ".cursor"},
        {"codex", ".codex/config.toml", "model = \"o3\"\n", false, "rm -rf .codex", ".codex"},
    };
    {
        RunningProgram first(home_);
        ASSERT_TRUE(first.wait_booted()) << first.stderr_text();
    }
    seed_project();
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.agent + ": " + c.act);
        fresh_repository();
        fs::create_directories((repo() / c.file).parent_path());
        { std::ofstream(repo() / c.file, std::ios::binary) << c.text; }
        if (c.committed) {
            git("add '" + c.file + "'");
            git("-c user.name=d -c user.email=d@example.com commit -qm theirs");
        }
        ASSERT_EQ(call(app, "POST", "/agents/" + c.agent + "/install", R"({"project_id":"P"})").status, 200);
        ASSERT_EQ(run_shell("cd '" + repo().string() + "' && " + c.act, "", home_.home()).exit_code, 0);
        auto removed = call(app, "POST", "/agents/" + c.agent + "/uninstall", R"({"project_id":"P"})");
        ASSERT_EQ(removed.status, 200) << removed.body;
        EXPECT_FALSE(fs::exists(repo() / c.gone)) << c.gone << " came back: " << removed.body;
        EXPECT_EQ(git("status --porcelain --untracked-files=all"), "") << removed.body;
    }
}

// The connected folder renamed away and a fresh clone made at its path: the roads out there write
// nothing into the clone and say where the connection and the token still are, and so does the
// agents list; linked to the renamed folder, the disconnect takes the token out there.
TEST_F(RoadsOutE2eTest, AFreshCloneAtTheConnectedFoldersPathGetsNothingWritten) {
    fresh_repository();
    fs::create_directories(repo() / ".claude");
    { std::ofstream(repo() / ".claude/settings.json", std::ios::binary) << "{\"model\": \"opus\"}\n"; }
    { std::ofstream(repo() / ".mcp.json", std::ios::binary) << "{\"mcpServers\": {}}\n"; }
    {
        RunningProgram first(home_);
        ASSERT_TRUE(first.wait_booted()) << first.stderr_text();
    }
    seed_project();
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    for (const char* agent : {"claude-code", "codex"}) {
        ASSERT_EQ(call(app, "POST", std::string("/agents/") + agent + "/install", R"({"project_id":"P"})").status, 200);
    }
    const fs::path renamed = home_.root() / "repo-renamed";
    fs::rename(repo(), renamed);
    ASSERT_EQ(run_shell("git clone -q '" + renamed.string() + "' '" + repo().string() + "'", "", home_.home()).exit_code, 0);
    const Tree clone = tree();

    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"POST", "/agents/claude-code/uninstall"}, {"POST", "/agents/codex/uninstall"}, {"DELETE", "/project/P"}}) {
        SCOPED_TRACE(method + " " + path);
        auto refused = call(app, method, path, method == "POST" ? R"({"project_id":"P"})" : "");
        EXPECT_EQ(refused.status, 409) << refused.body;
        EXPECT_NE(refused.body.find("not the folder this project's agents were connected in"), std::string::npos)
            << refused.body;
        EXPECT_EQ(tree(), clone);
    }
    ASSERT_EQ(call(app, "POST", "/active-project/P").status, 200);
    for (const json& entry : json::parse(call(app, "GET", "/agents").body)) {
        EXPECT_NE(entry["resync_issue"]["message"].get<std::string>().find("not the folder this project's agents"),
                  std::string::npos)
            << entry.dump();
    }

    ASSERT_EQ(call(app, "PUT", "/project/P/local-path", json{{"local_path", renamed.string()}}.dump()).status, 200);
    EXPECT_EQ(tree(), clone);
    for (const char* agent : {"claude-code", "codex"}) {
        auto removed = call(app, "POST", std::string("/agents/") + agent + "/uninstall", R"({"project_id":"P"})");
        EXPECT_EQ(removed.status, 200) << removed.body;
    }
    EXPECT_EQ(read_text(renamed / ".claude/settings.json"), "{\"model\": \"opus\"}\n");
    EXPECT_EQ(read_text(renamed / ".mcp.json"), "{\"mcpServers\": {}}\n");
    EXPECT_EQ(tree(), clone);
}

// The project's folder changed in the program's records while its agents stayed connected in the
// folder it left, which still stands where it was (a road out that let them stay, as an older
// version's move did past a file it could not read): nothing was moved or renamed outside the
// program, so the agents list and a disconnect name the old folder and say the project was moved,
// rather than that another folder now stands at the old one's path.
TEST_F(RoadsOutE2eTest, AProjectMovedWhileItsAgentsStayInTheFolderItLeftNamesThatFolder) {
    fresh_repository();
    const fs::path moved_to = home_.root() / "moved-to";
    init_repository(moved_to, {});
    {
        RunningProgram first(home_);
        ASSERT_TRUE(first.wait_booted()) << first.stderr_text();
    }
    seed_project();
    {
        RunningProgram app(home_);
        ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
        ASSERT_EQ(call(app, "POST", "/agents/claude-code/install", R"({"project_id":"P"})").status, 200);
    }
    sql("UPDATE repo_connection SET path = '" + moved_to.string() + "' WHERE project_id = 'P';");
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    ui_capability_.clear();
    const std::string says = "This project was moved to " + moved_to.string() + " from " + repo().string();
    ASSERT_EQ(call(app, "POST", "/active-project/P").status, 200);
    for (const json& entry : json::parse(call(app, "GET", "/agents").body)) {
        EXPECT_EQ(entry["resync_issue"]["kind"], "folder_gone") << entry.dump();
        const std::string message = entry["resync_issue"]["message"].get<std::string>();
        EXPECT_NE(message.find(says), std::string::npos) << message;
        EXPECT_EQ(message.find("now stands at its path"), std::string::npos) << message;
    }
    auto refused = call(app, "POST", "/agents/claude-code/uninstall", R"({"project_id":"P"})");
    EXPECT_EQ(refused.status, 409) << refused.body;
    const std::string refusal = json::parse(refused.body, nullptr, false)["error"]["message"].get<std::string>();
    EXPECT_NE(refusal.find(says), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("link the project to " + repo().string() + " again"), std::string::npos) << refusal;
    EXPECT_NE(read_text(repo() / ".mcp.json").find(kProjectToken), std::string::npos);
}

// The developer replaces a connected file by a link to their dotfiles: the disconnect keeps the
// link, and nothing the program noted of the file that stood there stays to re-lay a later file
// there; a new file of theirs, connected and disconnected untouched, comes back byte for byte.
TEST_F(RoadsOutE2eTest, AFileReplacedByALinkWhileConnectedLeavesNoNoteBehind) {
    fresh_repository();
    const fs::path settings = repo() / ".claude/settings.json";
    fs::create_directories(settings.parent_path());
    { std::ofstream(settings, std::ios::binary) << "{\n    \"model\": \"opus\"\n}\n"; }
    const fs::path dotfile = home_.root() / "dotfiles" / "settings.json";
    fs::create_directories(dotfile.parent_path());
    const std::string linked = "{\"model\": \"haiku\"}\n";
    { std::ofstream(dotfile, std::ios::binary) << linked; }
    {
        RunningProgram first(home_);
        ASSERT_TRUE(first.wait_booted()) << first.stderr_text();
    }
    seed_project();
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    ASSERT_EQ(call(app, "POST", "/agents/claude-code/install", R"({"project_id":"P"})").status, 200);
    fs::remove(settings);
    fs::create_symlink(dotfile, settings);
    auto removed = call(app, "POST", "/agents/claude-code/uninstall", R"({"project_id":"P"})");
    ASSERT_EQ(removed.status, 200) << removed.body;
    EXPECT_TRUE(fs::is_symlink(settings));
    EXPECT_EQ(read_text(dotfile), linked);
    EXPECT_FALSE(fs::exists(repo() / ".kestrune")) << read_text(repo() / ".kestrune/agent-files.json");
    const fs::path stores = home_.home() / ".local/share/dev.kestrune.desktop/.kestrune/agent-originals";
    std::error_code ec;
    EXPECT_TRUE(!fs::exists(stores, ec) || fs::is_empty(stores, ec));

    fs::remove(settings);
    const std::string later = "{\"theme\":\"dark\",\"model\":\"sonnet\"}";
    { std::ofstream(settings, std::ios::binary) << later; }
    ASSERT_EQ(call(app, "POST", "/agents/claude-code/install", R"({"project_id":"P"})").status, 200);
    ASSERT_EQ(call(app, "POST", "/agents/claude-code/uninstall", R"({"project_id":"P"})").status, 200);
    EXPECT_EQ(read_text(settings), later);
}

// A committed settings file in the usual expanded layout, holding the developer's own hook: one
// value they change while connected is all `git diff` shows after the disconnect, their hook's
// members in their order, inline groups inline.
TEST_F(RoadsOutE2eTest, OneValueEditedWhileConnectedIsTheOnlyLineTheDiffShows) {
    fresh_repository();
    const fs::path settings = repo() / ".claude/settings.json";
    fs::create_directories(settings.parent_path());
    const std::string committed =
        "{\n  \"model\": \"opus\",\n  \"hooks\": {\n    \"PostToolUse\": [\n      {\n        \"matcher\": \"Edit\",\n"
        "        \"hooks\": [\n          {\n            \"type\": \"command\",\n            \"command\": \"npm run lint\"\n"
        "          }\n        ]\n      }\n    ],\n    \"Stop\": [{\"hooks\": [{\"type\": \"command\", \"command\": \"say done\"}]}]\n"
        "  }\n}\n";
    { std::ofstream(settings, std::ios::binary) << committed; }
    git("add .claude/settings.json");
    git("-c user.name=d -c user.email=d@example.com commit -q -m settings");
    {
        RunningProgram first(home_);
        ASSERT_TRUE(first.wait_booted()) << first.stderr_text();
    }
    seed_project();
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    ASSERT_EQ(call(app, "POST", "/agents/claude-code/install", R"({"project_id":"P"})").status, 200);
    std::string connected = read_text(settings);
    const auto at = connected.find("\"opus\"");
    ASSERT_NE(at, std::string::npos) << connected;
    connected.replace(at, 6, "\"sonnet\"");
    { std::ofstream(settings, std::ios::binary | std::ios::trunc) << connected; }
    auto removed = call(app, "POST", "/agents/claude-code/uninstall", R"({"project_id":"P"})");
    ASSERT_EQ(removed.status, 200) << removed.body;
    std::string expected = committed;
    expected.replace(expected.find("\"opus\""), 6, "\"sonnet\"");
    EXPECT_EQ(read_text(settings), expected);
    EXPECT_EQ(git("diff --numstat -- .claude/settings.json"), "1\t1\t.claude/settings.json\n");
}

// A folder or file the program cannot write: the developer made it read-only (for root, which
// permission bits do not stop, immutable), and gives it back writable at the end.
class ReadOnly {
public:
    explicit ReadOnly(fs::path path) : path_(std::move(path)) {
        const bool root = ::geteuid() == 0;
        done_ = root ? std::system(("chattr +i '" + path_.string() + "' 2>/dev/null").c_str()) == 0
                     : ::chmod(path_.c_str(), fs::is_directory(path_) ? 0555 : 0444) == 0;
        immutable_ = root;
    }
    ~ReadOnly() {
        if (!done_) return;
        if (immutable_) {
            (void)std::system(("chattr -i '" + path_.string() + "'").c_str());
        } else {
            (void)::chmod(path_.c_str(), fs::is_directory(path_) ? 0755 : 0644);
        }
    }
    bool done() const { return done_; }
    ReadOnly(const ReadOnly&) = delete;
    ReadOnly& operator=(const ReadOnly&) = delete;

private:
    fs::path path_;
    bool done_ = false, immutable_ = false;
};

// An agent's folder the program cannot write into at the connect: a clear 409 naming the folder
// and what to do, with nothing written anywhere, not the 500 of the program's own fault.
TEST_F(RoadsOutE2eTest, AReadOnlyAgentFolderAtTheConnectIsRefusedNamingIt) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"claude-code", ".claude"}, {"cursor", ".cursor"}, {"codex", ".codex"}, {"gemini", ".gemini"}};
    {
        RunningProgram first(home_);
        ASSERT_TRUE(first.wait_booted()) << first.stderr_text();
    }
    seed_project();
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    ASSERT_EQ(call(app, "POST", "/active-project/P").status, 200);
    for (const auto& [agent, folder] : cases) {
        SCOPED_TRACE(agent);
        fresh_repository();
        fs::create_directories(repo() / folder);
        const Tree before = tree();
        ReadOnly read_only(repo() / folder);
        ASSERT_TRUE(read_only.done());
        const auto refused = call(app, "POST", "/agents/" + agent + "/install", R"({"project_id":"P"})");
        EXPECT_EQ(refused.status, 409) << refused.body;
        EXPECT_NE(refused.body.find(folder), std::string::npos) << refused.body;
        EXPECT_EQ(tree(), before) << refused.body;
        EXPECT_FALSE(listed_installed(app, agent));
    }
}

// A .gitignore the developer made read-only while connected: every road out refuses alike, naming
// it and what to do, with the lines, the connection and the folder kept; made writable again, the
// disconnect takes the lines out.
TEST_F(RoadsOutE2eTest, AReadOnlyGitignoreStopsEveryRoadOutNamingIt) {
    const fs::path elsewhere = home_.root() / "elsewhere";
    fs::create_directories(elsewhere);
    fresh_repository();
    { std::ofstream(repo() / ".gitignore", std::ios::binary) << "node_modules/\n"; }
    git("add .gitignore");
    git("-c user.name=d -c user.email=d@example.com commit -qm ignore");
    {
        RunningProgram first(home_);
        ASSERT_TRUE(first.wait_booted()) << first.stderr_text();
    }
    seed_project();
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    ASSERT_EQ(call(app, "POST", "/active-project/P").status, 200);
    ASSERT_EQ(call(app, "POST", "/agents/claude-code/install", R"({"project_id":"P"})").status, 200);
    ASSERT_NE(read_text(repo() / ".gitignore").find("kestrune-managed"), std::string::npos);
    const Tree before = tree();
    {
        ReadOnly read_only(repo() / ".gitignore");
        ASSERT_TRUE(read_only.done());
        const std::vector<std::tuple<std::string, std::string, std::string>> roads = {
            {"POST", "/agents/claude-code/uninstall", R"({"project_id":"P"})"},
            {"DELETE", "/project/P", ""},
            {"PUT", "/project/P/local-path", json{{"local_path", elsewhere.string()}}.dump()},
            {"IPC", "set_project_path", json{{"projectId", "P"}, {"path", elsewhere.string()}}.dump()},
        };
        for (const auto& [method, path, body] : roads) {
            SCOPED_TRACE(method + " " + path);
            const ClientResponse refused =
                method == "IPC" ? app.ipc(path, body).value_or(ClientResponse{}) : call(app, method, path, body);
            EXPECT_EQ(refused.status, method == "IPC" ? 400 : 409) << refused.body;
            EXPECT_NE(refused.body.find(".gitignore"), std::string::npos) << refused.body;
            EXPECT_EQ(tree(), before) << refused.body;
            EXPECT_TRUE(listed_installed(app, "claude-code"));
            EXPECT_EQ(call(app, "GET", "/project/P").status, 200);
        }
    }
    const auto removed = call(app, "POST", "/agents/claude-code/uninstall", R"({"project_id":"P"})");
    EXPECT_EQ(removed.status, 200) << removed.body;
    EXPECT_EQ(read_text(repo() / ".gitignore"), "node_modules/\n");
}

// Cursor's token file moved into the developer's dotfiles and linked back: the program never writes
// through the link, so once the project's token is rotated the copy there holds a dead one. The
// agents list says so, naming the file, where it leads and the remedy, instead of showing Cursor
// connected with nothing to say.
TEST_F(RoadsOutE2eTest, ALinkedTokenFileLeftWithADeadTokenByARotationIsSaidOnTheAgentsList) {
    fresh_repository();
    {
        RunningProgram first(home_);
        ASSERT_TRUE(first.wait_booted()) << first.stderr_text();
    }
    seed_project();
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    ASSERT_EQ(activate_as_page(app, "P").value_or(ClientResponse{}).status, 200);
    ASSERT_EQ(call(app, "POST", "/agents/cursor/install", R"({"project_id":"P"})").status, 200);
    const fs::path dotfile = home_.root() / "dotfiles" / "mcp.json";
    fs::create_directories(dotfile.parent_path());
    fs::copy_file(repo() / ".cursor/mcp.json", dotfile);
    fs::remove(repo() / ".cursor/mcp.json");
    fs::create_symlink(dotfile, repo() / ".cursor/mcp.json");
    const auto cursor_entry = [&] {
        for (const json& entry : json::parse(call(app, "GET", "/agents").body)) {
            if (entry["id"] == "cursor") return entry;
        }
        return json();
    };
    EXPECT_TRUE(cursor_entry()["resync_issue"].is_null()) << "the linked copy holds the live token";
    ASSERT_EQ(call(app, "POST", "/project/P/rotate-mcp-token").status, 200);
    EXPECT_EQ(read_text(dotfile).find(kProjectToken) != std::string::npos, true) << "nothing writes through the link";
    const json entry = cursor_entry();
    EXPECT_TRUE(entry["installed"].get<bool>()) << entry.dump();
    ASSERT_TRUE(entry["resync_issue"].is_object()) << entry.dump();
    const std::string said = entry["resync_issue"]["message"].get<std::string>();
    EXPECT_EQ(entry["resync_issue"]["file"], ".cursor/mcp.json") << said;
    EXPECT_NE(said.find("reached through a link to " + fs::canonical(dotfile).string()), std::string::npos) << said;
    EXPECT_NE(said.find("no longer the project's"), std::string::npos) << said;
    EXPECT_NE(said.find("Put the file back in the project in place of the link"), std::string::npos) << said;
}

}  // namespace
}  // namespace kestrune::e2e
