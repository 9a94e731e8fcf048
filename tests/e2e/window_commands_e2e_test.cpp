// The desktop commands the page uses for its session token, agent activity and folder choice,
// against the real program over the /ipc bridge; the folder dialog is answered as the page does.
#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "support/libgit_repo.hpp"
#include "support/running_program.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;
using nlohmann::json;

class WindowCommandsE2eTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(app_.wait_booted()) << app_.stderr_text(); }

    // The command's answer: status and body.
    std::pair<int, std::string> ipc(const std::string& command, const std::string& args = "{}") {
        auto answer = app_.ipc(command, args);
        if (!answer) return {0, "no answer"};
        return {answer->status, answer->body};
    }
    // The open dialog of `kind`, waiting for it to open; 0 when none opened.
    std::uint64_t open_dialog(const std::string& kind) {
        std::uint64_t id = 0;
        EXPECT_TRUE(poll_until([&] {
            const auto listed = json::parse(app_.ipc("__shell/dialog")->body);
            for (const auto& shown : listed["shown"]) {
                if (shown["open"] == true && shown["kind"] == kind) id = shown["id"].get<std::uint64_t>();
            }
            return id != 0;
        }));
        return id;
    }

    ProgramHome home_;
    // A dialog nobody answers gives up quickly, as with no page open.
    RunningProgram app_{home_, ProgramOptions::with_env({{"KESTRUNE_HEADLESS_DIALOG_TIMEOUT_MS", "1000"}})};
};

TEST_F(WindowCommandsE2eTest, TheStoredSessionTokenIsReadBack) {
    EXPECT_EQ(ipc("get_session_token"), std::make_pair(200, std::string("null")));
    EXPECT_EQ(ipc("store_session_token", R"({"token":"abc"})"), std::make_pair(200, std::string(R"("stored")")));
    EXPECT_EQ(ipc("get_session_token"), std::make_pair(200, std::string(R"("abc")")));
    EXPECT_EQ(ipc("store_session_token", R"({"token":"second-session-token"})"), std::make_pair(200, std::string(R"("stored")")));
    EXPECT_EQ(ipc("get_session_token"), std::make_pair(200, std::string(R"("second-session-token")")));
    // Sealed on disk: the token's text is nowhere in auth.db or its log.
    for (const char* file : {"auth.db", "auth.db-wal"}) {
        const fs::path path = home_.user_dir() / file;
        if (fs::exists(path)) {
            EXPECT_EQ(read_text(path).find("second-session-token"), std::string::npos) << file;
        }
    }
    EXPECT_TRUE(fs::exists(home_.user_dir() / "auth.db"));
}

TEST_F(WindowCommandsE2eTest, AgentActivityShowsTheLastHookCall) {
    EXPECT_EQ(ipc("get_agent_activity"),
              std::make_pair(400, std::string("invalid args `projectId` for command `get_agent_activity`: "
                                              "command get_agent_activity missing required key projectId")));
    EXPECT_EQ(ipc("get_agent_activity", R"({"projectId":"p1"})"), std::make_pair(200, std::string(R"({"mcp":null,"hooks":[]})")));

    LibgitRepo repo(home_.root() / "repo");
    repo.write("README.md", "# readme\n");
    repo.commit_all("first");
    auto conn = db::Connection::open(home_.home() / ".local/share/dev.kestrune.desktop/.kestrune/kestrune.db");
    ASSERT_TRUE(conn) << conn.error().to_string();
    ASSERT_TRUE(conn->execute_batch("INSERT INTO project (id, name, goal_statement) VALUES ('p1', 'One', '');"
                                    "INSERT INTO repo_connection (project_id, path) VALUES ('p1', '" + repo.path().string() + "');"));
    const json hook_call = {{"project_id", "p1"}, {"agent", "claude"}, {"event", "PostToolUse"},
                            {"payload", {{"session_id", "s1"}, {"cwd", repo.path().string()}}}};
    auto accepted = app_.request("POST", "/api/v1/internal/hook/tool-use",
                                 {{"X-Kestrune-Local-Token", app_.api_token()}, {"Content-Type", "application/json"}},
                                 hook_call.dump());
    ASSERT_TRUE(accepted);
    ASSERT_EQ(accepted->status, 200) << accepted->body;

    const auto [status, body] = ipc("get_agent_activity", R"({"projectId":"p1"})");
    ASSERT_EQ(status, 200) << body;
    const auto activity = json::parse(body);
    EXPECT_EQ(activity["mcp"], nullptr);
    ASSERT_EQ(activity["hooks"].size(), 1u) << body;
    EXPECT_EQ(activity["hooks"][0]["agent"], "claude");
    const std::string seen = activity["hooks"][0]["last_seen"];
    // RFC 3339 in UTC with exactly three fraction digits: 2026-03-01T09:15:02.347Z.
    ASSERT_EQ(seen.size(), 24u) << seen;
    EXPECT_EQ(seen[19], '.');
    EXPECT_EQ(seen.back(), 'Z');
}

TEST_F(WindowCommandsE2eTest, TheFolderPickerIsAnsweredThroughTheDialogRoute) {
    const std::string folder = (home_.root() / "projects" / "r\xc3\xa9po").string();
    auto picked = std::async(std::launch::async, [this] { return ipc("select_project_directory"); });
    const auto id = open_dialog("folder");
    ASSERT_NE(id, 0u);
    auto answered = app_.ipc("__shell/dialog", json{{"id", id}, {"path", folder}}.dump());
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200) << answered->body;
    EXPECT_EQ(picked.get(), std::make_pair(200, json(folder).dump()));
    EXPECT_TRUE(poll_until([&] { return !home_.log_records_with_message("project directory selected").empty(); }));

    // Nobody answers: the dialog gives up and the pick answers null.
    EXPECT_EQ(ipc("select_project_directory"), std::make_pair(200, std::string("null")));
}

}  // namespace
}  // namespace kestrune::e2e
