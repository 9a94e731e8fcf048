// Agents' files that Kestrune will not read as they stand, against the running program: a file
// over the size it reads of an agent's file, and a fifo where a file goes. Connecting or
// disconnecting the agent is refused at once with a 409 that names the file, the reason (the
// limit) and the remedy, and the file is left exactly as it was, with every other file. A file an
// edit left not valid in its format keeps its agent listed as connected, with the file named.
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "e2e/agents_fixture.hpp"
#include "support/running_program.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;
using nlohmann::json;

constexpr std::size_t kSixtyMegabytes = 60u * 1024 * 1024;
constexpr std::size_t kFourMegabytes = 4u * 1024 * 1024;  // the most Kestrune reads of an agent's file

// A file of `bytes` bytes that is otherwise a fine agent file: JSON with one long string, or TOML
// with one long comment.
void write_large(const fs::path& path, std::size_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    const bool toml = path.extension() == ".toml";
    const std::string head = toml ? "# " : R"({"padding":")";
    const std::string tail = toml ? "\n" : "\"}\n";
    out << head << std::string(bytes - head.size() - tail.size(), 'x') << tail;
}

// Every entry below the repository's work tree (its .git aside): a file's bytes and bits, or what
// else it is.
std::map<std::string, std::string> work_tree(const fs::path& repo) {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(repo); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), repo).string();
        if (relative == ".git") {
            it.disable_recursion_pending();
            continue;
        }
        const auto status = it->symlink_status();
        if (fs::is_regular_file(status)) {
            entries[relative] = std::to_string(static_cast<unsigned>(status.permissions())) + ":" + read_text(it->path());
        } else {
            entries[relative] = fs::is_directory(status) ? "folder" : "other";
        }
    }
    return entries;
}

TEST_F(AgentsE2eTest, AnAgentFileTooLargeOrNotAFileIsRefusedWithTheReasonAndLeftAsItWas) {
    init_repository(repo(), {"README.md"});
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    seed_project();

    enum class Plant { Large, Fifo };
    struct Case {
        const char* agent;
        const char* file;
        Plant plant;
        std::string words;  // what the refusal must say
        const char* agent_name;
    };
    const std::string over_limit = "is larger than the 4194304 bytes (4 MiB) Kestrune reads of an agent's file, so "
                                   "Kestrune left it untouched: make it smaller, then connect ";
    const std::string not_a_file = "is not a regular file, so Kestrune left it untouched: replace it with a plain file, "
                                   "then connect ";
    const Case cases[] = {
        {"codex", ".codex/config.toml", Plant::Large, over_limit, "Codex"},
        {"claude-code", ".claude/settings.json", Plant::Large, over_limit, "Claude Code"},
        {"cursor", ".cursor/mcp.json", Plant::Large, over_limit, "Cursor"},
        {"claude-code", ".mcp.json", Plant::Fifo, not_a_file, "Claude Code"},
        {"claude-code", ".gitignore", Plant::Fifo, not_a_file, "Claude Code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.agent) + " with " + c.file);
        const fs::path planted = repo() / c.file;
        if (c.plant == Plant::Large) {
            write_large(planted, kSixtyMegabytes);
        } else {
            fs::create_directories(planted.parent_path());
            ASSERT_EQ(::mkfifo(planted.c_str(), 0644), 0);
        }
        const auto before = fs::last_write_time(planted);

        auto refused = call(app, "POST", std::string("/agents/") + c.agent + "/install", R"({"project_id":"P"})");
        EXPECT_EQ(refused.status, 409) << refused.body;
        const json error = json::parse(refused.body, nullptr, false)["error"];
        ASSERT_TRUE(error.is_object()) << refused.body;
        EXPECT_EQ(error["code"], "CONFLICT");
        EXPECT_EQ(error["message"], planted.string() + " " + c.words + c.agent_name + " again");

        EXPECT_EQ(fs::last_write_time(planted), before);
        if (c.plant == Plant::Large) EXPECT_EQ(fs::file_size(planted), kSixtyMegabytes);
        else EXPECT_TRUE(fs::is_fifo(fs::symlink_status(planted)));
        fs::remove(planted);
    }
    // The program is as it was: the next connect, with nothing in the way, goes through.
    auto installed = call(app, "POST", "/agents/claude-code/install", R"({"project_id":"P"})");
    EXPECT_EQ(installed.status, 200) << installed.body;
}

// Claude Code connected, then one of the files its disconnect edits becomes one Kestrune will not
// read: the disconnect takes nothing out of any file (a settings file stripped of its recorders
// beside a .mcp.json still holding the server would be half a disconnect), and so does a connect
// again; once the file is readable again the disconnect goes through.
TEST_F(AgentsE2eTest, ADisconnectWithAnAgentFileTooLargeOrNotAFileIsRefusedAndChangesNothing) {
    init_repository(repo(), {"README.md"});
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    seed_project();

    enum class Plant { Grown, Fifo };
    struct Case {
        const char* file;
        Plant plant;
        std::string reason;  // what the refusal says of the file
        std::string remedy;
    };
    const std::string over_limit = "is larger than the 4194304 bytes (4 MiB) Kestrune reads of an agent's file";
    const std::string not_a_file = "is not a regular file";
    const Case cases[] = {
        {".claude/settings.json", Plant::Grown, over_limit, "make it smaller"},
        {".mcp.json", Plant::Grown, over_limit, "make it smaller"},
        {".claude/settings.json", Plant::Fifo, not_a_file, "replace it with a plain file"},
        {".gitignore", Plant::Fifo, not_a_file, "replace it with a plain file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto connected = call(app, "POST", "/agents/claude-code/install", R"({"project_id":"P"})");
        ASSERT_EQ(connected.status, 200) << connected.body;
        const fs::path planted = repo() / c.file;
        const std::string was = read_text(planted);
        if (c.plant == Plant::Grown) {
            // Still the same valid JSON, recorders and all, with one member of the developer's more.
            json value = json::parse(was);
            value["padding"] = std::string(kFourMegabytes, 'x');
            std::ofstream(planted, std::ios::binary | std::ios::trunc) << value.dump(2) << "\n";
        } else {
            // Put in place at once: a .gitignore that is gone for a moment gets its token entries back.
            const fs::path fifo = planted.string() + ".fifo";
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
            fs::rename(fifo, planted);
        }
        const auto before = work_tree(repo());

        for (const char* act : {"disconnect", "connect"}) {
            SCOPED_TRACE(act);
            const std::string route = std::string("/agents/claude-code/") + (act[0] == 'd' ? "uninstall" : "install");
            auto refused = call(app, "POST", route, R"({"project_id":"P"})");
            EXPECT_EQ(refused.status, 409) << refused.body;
            const json error = json::parse(refused.body, nullptr, false)["error"];
            ASSERT_TRUE(error.is_object()) << refused.body;
            EXPECT_EQ(error["code"], "CONFLICT");
            if (c.file == std::string_view(".gitignore") && act[0] == 'd') {
                // Its refusal also names the token file that git no longer keeps out meanwhile.
                const std::string message = error["message"].get<std::string>();
                EXPECT_NE(message.find(".gitignore is a fifo"), std::string::npos) << message;
                EXPECT_NE(message.find(".mcp.json (which holds the project's token) is not ignored"), std::string::npos)
                    << message;
            } else {
                EXPECT_EQ(error["message"], planted.string() + " " + c.reason + ", so Kestrune left it untouched: " +
                                                c.remedy + ", then " + act + " Claude Code again");
            }
            EXPECT_EQ(work_tree(repo()), before);
        }

        fs::remove(planted);
        std::ofstream(planted, std::ios::binary) << was;
        auto disconnected = call(app, "POST", "/agents/claude-code/uninstall", R"({"project_id":"P"})");
        EXPECT_EQ(disconnected.status, 200) << disconnected.body;
        EXPECT_FALSE(fs::exists(repo() / ".claude" / "settings.json"));
        EXPECT_FALSE(fs::exists(mcp_json()));
    }
}

// A connected agent's file that an edit left not JSON, while the program runs and after a start:
// the agent is still connected (its recorders stay in .claude/settings.json and go on running), so
// the agents list says it is, and names the file and what to do, instead of "not installed".
TEST_F(AgentsE2eTest, ABrokenAgentFileLeavesTheAgentListedConnectedNamingTheFileAndTheRemedy) {
    init_repository(repo(), {"README.md"});
    const std::string broken = "{ \"mcpServers\": { oops";
    const fs::path settings = repo() / ".claude" / "settings.json";
    std::string recorders;
    // Claude Code as the agents list shows it: connected, with the broken file named and `message`.
    const auto expect_listed = [&](const RunningProgram& app, const std::string& message) {
        EXPECT_EQ(call(app, "POST", "/active-project/P").status, 200);
        json listed;
        for (const json& entry : json::parse(call(app, "GET", "/agents").body)) {
            if (entry["id"] == "claude-code") listed = entry;
        }
        EXPECT_EQ(listed["installed"], true) << listed.dump();
        ASSERT_TRUE(listed["resync_issue"].is_object()) << listed.dump();
        EXPECT_EQ(listed["resync_issue"]["file"], ".mcp.json");
        EXPECT_EQ(listed["resync_issue"]["message"], message);
    };
    {
        RunningProgram app(home_);
        ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
        seed_project();
        ASSERT_EQ(call(app, "POST", "/agents/claude-code/install", R"({"project_id":"P"})").status, 200);
        recorders = read_text(settings);
        std::ofstream(mcp_json(), std::ios::binary | std::ios::trunc) << broken;
        expect_listed(app, ".mcp.json is not valid JSON. Claude Code is still connected here, but Kestrune can neither "
                           "read its entries in that file nor take them out. Mend the file (undo the edit that broke "
                           "it), or take Kestrune's entries out of it by hand and connect Claude Code again.");
        ASSERT_EQ(app.stop(), 0) << app.stderr_text();
    }
    RunningProgram again(home_);
    ASSERT_TRUE(again.wait_booted()) << again.stderr_text();
    expect_listed(again, ".mcp.json is not valid JSON, so Kestrune left Claude Code's files as they stand at the start "
                         "and wrote nothing in them. Make it a plain file Kestrune can read (or take Kestrune's entries "
                         "out of it by hand), then connect Claude Code again.");
    EXPECT_EQ(read_text(mcp_json()), broken);
    EXPECT_EQ(read_text(settings), recorders);
}

}  // namespace
}  // namespace kestrune::e2e
