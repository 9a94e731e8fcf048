// Agents' files that Kestrune will not read as they stand, against the running program: a file
// over the size it reads of an agent's file, and a fifo where a file goes. Connecting the agent is
// refused at once with a 409 that names the file, the reason (the limit) and the remedy, and the
// file is left exactly as it was.
#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "e2e/agents_fixture.hpp"
#include "support/running_program.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;
using nlohmann::json;

constexpr std::size_t kSixtyMegabytes = 60u * 1024 * 1024;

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

}  // namespace
}  // namespace kestrune::e2e
