// Connecting Cursor and Gemini CLI through the running program against a temporary git repository:
// the files each gets, a Gemini CLI settings file with a comment refused as a conflict, and the
// developer's hook group kept byte for byte through install and uninstall.
#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "support/program_seed.hpp"
#include "support/running_program.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;
using nlohmann::json;

// Posts install and uninstall requests for one seeded project and compares the files they leave in
// its repository. A test calls boot_with_project first, since that fills app_, which call
// dereferences. The tests then write and read the repository directly on disk, so what they check
// is the files themselves as well as the answers.
class CursorGeminiE2eTest : public ::testing::Test {
protected:
    fs::path repo() const { return home_.root() / "repo"; }

    // Returns void because the ASSERT macros leave the function with a plain return. The project
    // is inserted once the program is up, under the id P that call sends.
    void boot_with_project() {
        fs::create_directories(repo());
        ASSERT_EQ(std::system(("git init -q '" + repo().string() + "'").c_str()), 0);
        app_.emplace(home_);
        ASSERT_TRUE(app_->wait_booted()) << app_->stderr_text();
        const fs::path db = home_.home() / ".local" / "share" / "dev.kestrune.desktop" / ".kestrune" / "kestrune.db";
        auto conn = db::Connection::open(db);
        ASSERT_TRUE(conn.has_value());
        ASSERT_TRUE(conn->execute_batch("INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('P', 'Project', "
                                        "'g', 'mcp-token-of-P'); INSERT INTO repo_connection (project_id, path) VALUES ('P', '" +
                                        repo().string() + "');")
                        .has_value());
    }

    // The first call fetches the capability and later ones reuse it. A missing answer is recorded
    // as a failure and replaced by a default response, so callers can read status and body without
    // a check of their own.
    ClientResponse call(const std::string& path) {
        if (capability_.empty()) capability_ = fetch_ui_capability(*app_);
        auto answer = app_->request("POST", "/api/v1/internal" + path,
                                    page_request_headers(*app_, {.capability = capability_, .json_body = true}),
                                    R"({"project_id":"P"})");
        EXPECT_TRUE(answer.has_value()) << path;
        return answer.value_or(ClientResponse{});
    }

    // Declared before app_, so the home outlives the program that runs in it.
    ProgramHome home_{kestrune::testing::HomeDatabase::Migrated};
    // Empty until boot_with_project, so that the repository exists before the program starts.
    std::optional<RunningProgram> app_;
    std::string capability_;
};

TEST_F(CursorGeminiE2eTest, CursorGetsItsHooksRulesAndPrivateMcpFileAndLosesThemAgain) {
    boot_with_project();
    auto installed = call("/agents/cursor/install");
    ASSERT_EQ(installed.status, 200) << installed.body;
    const json hooks = json::parse(read_text(repo() / ".cursor" / "hooks.json"));
    EXPECT_EQ(hooks["version"], 1);
    for (const char* event : {"afterFileEdit", "afterShellExecution", "stop"}) {
        ASSERT_EQ(hooks["hooks"][event].size(), 1u) << event;
        EXPECT_TRUE(hooks["hooks"][event][0]["command"].get<std::string>().starts_with("node -e \"/*kestrune-hook*/"));
        EXPECT_EQ(hooks["hooks"][event][0]["command"].get<std::string>().find("mcp-token-of-P"), std::string::npos)
            << "no token in a command";
    }
    EXPECT_EQ(file_mode(repo() / ".cursor" / "mcp.json"), 0600u);
    // The new repository had no .gitignore, so the whole file is the marker line and the one
    // ignored path.
    EXPECT_EQ(read_text(repo() / ".gitignore"), "# kestrune-managed\n.cursor/mcp.json\n");

    auto removed = call("/agents/cursor/uninstall");
    ASSERT_EQ(removed.status, 200) << removed.body;
    // The hooks file has to be gone, while the rules file and .gitignore only have to read as
    // empty.
    EXPECT_FALSE(fs::exists(repo() / ".cursor" / "hooks.json"));
    EXPECT_EQ(read_text(repo() / ".cursor" / "rules" / "kestrune.md"), "");
    EXPECT_EQ(read_text(repo() / ".gitignore"), "");
}

TEST_F(CursorGeminiE2eTest, GeminiRefusesACommentedFileAndKeepsTheDevelopersGroupByteForByte) {
    boot_with_project();
    const fs::path settings = repo() / ".gemini" / "settings.json";
    fs::create_directories(settings.parent_path());
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the request.
    std::ofstream(settings, std::ios::binary) << "{\n  // mine\n  \"theme\": \"dark\"\n}\n";
    auto refused = call("/agents/gemini/install");
    EXPECT_EQ(refused.status, 409);
    const std::string message = json::parse(refused.body)["error"]["message"];
    EXPECT_TRUE(message.ends_with("remove the comments, then connect Gemini CLI again")) << message;

    // The uneven spacing is deliberate: parsing the file and writing it out again would lose the
    // two spaces after "x", and the search below would fail.
    const std::string mine = "{\n  \"hooks\": {\n    \"AfterTool\": [ {\"matcher\":\"x\",  \"hooks\": [{\"type\": \"command\", "
                             "\"command\": \"./mine.sh\"}]} ]\n  }\n}\n";
    std::ofstream(settings, std::ios::binary | std::ios::trunc) << mine;
    auto installed = call("/agents/gemini/install");
    ASSERT_EQ(installed.status, 200) << installed.body;
    const std::string written = read_text(settings);
    // Only the group is compared here, as the install may change the text around it; after the
    // uninstall the whole file must equal mine again.
    EXPECT_NE(written.find("{\"matcher\":\"x\",  \"hooks\": [{\"type\": \"command\", \"command\": \"./mine.sh\"}]}"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(repo() / ".kestrune" / "hooks" / "gemini-session-start.json"));

    auto removed = call("/agents/gemini/uninstall");
    ASSERT_EQ(removed.status, 200) << removed.body;
    EXPECT_EQ(read_text(settings), mine);
}

}  // namespace
}  // namespace kestrune::e2e
