// Requests that are the caller's mistake, or that meet a state only the user can change, against
// the real `kestrune --headless`: each is answered with the matching 4xx, or 503 for a gateway out
// of reach, and a message that gives the reason and the remedy in words, never the database's or
// another internal text.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "db/open.hpp"
#include "support/git_repo.hpp"
#include "support/held_port.hpp"
#include "support/program_seed.hpp"
#include "support/running_program.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;
using nlohmann::json;

class ClientErrorsE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(app_.wait_booted()) << app_.stderr_text();
        capability_ = fetch_ui_capability(app_);
        ASSERT_FALSE(capability_.empty());
    }

    ClientResponse page(const std::string& method, const std::string& path, const std::string& body = "",
                        int timeout_seconds = 15) const {
        auto answer = app_.request(method, "/api/v1/internal" + path,
                                   page_request_headers(app_, {.capability = capability_, .json_body = true, .as_user = true}),
                                   body, timeout_seconds);
        EXPECT_TRUE(answer.has_value()) << method << " " << path;
        return answer.value_or(ClientResponse{});
    }
    std::string created_id(const std::string& path, const json& body) const {
        auto created = page("POST", path, body.dump());
        EXPECT_EQ(created.status, 201) << path << ": " << created.body;
        return json::parse(created.body, nullptr, false).value("id", "");
    }
    json node(const std::string& project, const std::string& name) const {
        return {{"project_id", project}, {"name", name}, {"type", "rule"}, {"scope_level", "project"}, {"content", name}};
    }

    ProgramHome home_;
    HeldPort gateway_;  // a gateway out of reach
    RunningProgram app_{home_, ProgramOptions::with_env({{"KESTRUNE_GATEWAY_URL", gateway_.url()}})};
    std::string capability_;
};

TEST_F(ClientErrorsE2eTest, EachIsAnsweredWithItsStatusAndTheRemedyInWords) {
    const std::string project = created_id("/project", {{"name", "mended"}, {"goal_statement", "g"}});
    const std::string a = created_id("/context-nodes", node(project, "a"));
    const std::string b = created_id("/context-nodes", node(project, "b"));
    const json edge = {{"source_node_id", a}, {"target_node_id", b}, {"relationship", "depends_on"}};
    const json mapping = {{"project_id", project}, {"glob_pattern", "src/**"}, {"context_node_id", a}};
    ASSERT_EQ(page("POST", "/context-edges", edge.dump()).status, 201);
    ASSERT_EQ(page("POST", "/file-mappings", mapping.dump()).status, 201);

    // A second project whose folder holds links where the agents' folders go, and an OpenCode
    // configuration written as JSON with comments.
    const std::string linked = created_id("/project", {{"name", "linked"}, {"goal_statement", "g"}});
    const fs::path root = home_.root() / "linked-root";
    const fs::path elsewhere = home_.root() / "elsewhere";
    fs::create_directories(root / ".opencode");
    fs::create_directories(elsewhere);
    std::ofstream(root / ".opencode" / "opencode.jsonc") << "{}";
    for (const char* folder : {".cursor", ".codex", ".gemini", ".github"}) fs::create_directory_symlink(elsewhere, root / folder);
    ASSERT_EQ(page("PUT", "/project/" + linked + "/local-path", json{{"local_path", root.string()}}.dump()).status, 200);
    ASSERT_NO_FATAL_FAILURE(store_session_token(app_));

    const std::string plan =
        R"({"projects":[],"phases":[],"tasks":[],"decisions":[],"hooks":[],"context_nodes":[],"context_edges":[],"file_mappings":[]})";
    const json on_linked = {{"project_id", linked}};
    json under_no_phase = node(project, "c");
    under_no_phase["phase_id"] = "nope";
    struct Case {
        const char* what;
        std::string method;
        std::string path;
        std::string body;
        int status;
        const char* code;
        std::string words;  // what the message must say
    };
    const Case cases[] = {
        {"the same edge again", "POST", "/context-edges", edge.dump(), 409, "CONFLICT", "already exists"},
        {"an edge to no node", "POST", "/context-edges", json{{"source_node_id", a}, {"target_node_id", "nope"}, {"relationship", "depends_on"}}.dump(),
         404, "NOT_FOUND", "context_node not found: nope"},
        {"the same mapping again", "POST", "/file-mappings", mapping.dump(), 409, "CONFLICT", "already maps"},
        {"a mapping of no project", "POST", "/file-mappings", json{{"project_id", "nope"}, {"glob_pattern", "x/**"}, {"context_node_id", a}}.dump(),
         404, "NOT_FOUND", "project not found: nope"},
        {"a node of no project", "POST", "/context-nodes", node("nope", "c").dump(), 404, "NOT_FOUND", "project not found: nope"},
        {"a node under no phase", "POST", "/context-nodes", under_no_phase.dump(), 404, "NOT_FOUND",
         "phase not found: nope"},
        {"edges of no project", "POST", "/projects/nope/edges/rederive", "", 404, "NOT_FOUND", "project not found: nope"},
        {"the architecture of no project", "PUT", "/project/nope/architecture", R"({"content":"x"})", 404, "NOT_FOUND",
         "project not found: nope"},
        {"a baseline without a folder", "POST", "/drift/baseline", json{{"project_id", project}}.dump(), 409, "CONFLICT",
         "has no folder linked: link its folder first"},
        {"a check without a folder", "POST", "/drift/check", json{{"project_id", project}}.dump(), 409, "CONFLICT",
         "has no folder linked: link its folder first"},
        {"a baseline of no project", "POST", "/drift/baseline", R"({"project_id":"nope"})", 404, "NOT_FOUND", "project not found: nope"},
        {"a snapshot of no trigger", "POST", "/version/snapshot", json{{"project_state", plan}, {"trigger", "weekly"}}.dump(), 400,
         "VALIDATION_ERROR", R"(use "manual", "auto" or "milestone")"},
        {"Cursor through a link", "POST", "/agents/cursor/install", on_linked.dump(), 409, "CONFLICT",
         "replace it with a plain folder or file of the project, then connect Cursor again"},
        {"Codex through a link", "POST", "/agents/codex/install", on_linked.dump(), 409, "CONFLICT", "refusing to follow symlink"},
        {"Gemini CLI through a link", "POST", "/agents/gemini/install", on_linked.dump(), 409, "CONFLICT", "refusing to follow symlink"},
        {"Copilot through a link", "POST", "/agents/copilot/install", on_linked.dump(), 409, "CONFLICT", "refusing to follow symlink"},
        {"OpenCode beside its JSONC file", "POST", "/agents/opencode/install", on_linked.dump(), 409, "CONFLICT",
         "rename it to opencode.json"},
        {"a gateway out of reach", "POST", "/receipts/zerk-eval", "{}", 503, "SERVICE_UNAVAILABLE",
         "Check that the gateway is running and that KESTRUNE_GATEWAY_URL names it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto answer = page(c.method, c.path, c.body);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        const json error = json::parse(answer.body, nullptr, false)["error"];
        ASSERT_TRUE(error.is_object()) << answer.body;
        EXPECT_EQ(error["code"], c.code);
        const std::string message = error["message"].get<std::string>();
        EXPECT_NE(message.find(c.words), std::string::npos) << message;
        for (const char* internal : {"database error", "constraint failed", "worker request failed", "io error"}) {
            EXPECT_EQ(message.find(internal), std::string::npos) << message;
        }
    }
    // Nothing of the refused installs was written through the links.
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(ClientErrorsE2eTest, GitSyncTopologyAndTheSessionStoreAnswerTheCallersMistakeWith4xx) {
    // A repository with nothing but its first commit, and a folder that holds no repository.
    GitRepo repo(home_.root() / "first-commit");
    repo.write("main.py", "print(1)\n");
    repo.commit_all("first");
    const fs::path plain = home_.root() / "no-repo";
    fs::create_directories(plain);
    const fs::path unborn = home_.root() / "git-init-only";
    fs::create_directories(unborn);
    ASSERT_EQ(std::system(("git init -q '" + unborn.string() + "'").c_str()), 0);
    const std::string uncommitted = created_id("/project", {{"name", "uncommitted"}, {"goal_statement", "g"}});
    ASSERT_EQ(page("PUT", "/project/" + uncommitted + "/local-path", json{{"local_path", unborn.string()}}.dump()).status, 200);
    const std::string fresh = created_id("/project", {{"name", "fresh"}, {"goal_statement", "g"}});
    const std::string bare = created_id("/project", {{"name", "bare"}, {"goal_statement", "g"}});
    ASSERT_EQ(page("PUT", "/project/" + fresh + "/local-path", json{{"local_path", repo.dir().string()}}.dump()).status, 200);
    ASSERT_EQ(page("PUT", "/project/" + bare + "/local-path", json{{"local_path", plain.string()}}.dump()).status, 200);

    auto synced = page("POST", "/changes/sync", json{{"project_id", fresh}}.dump());
    EXPECT_EQ(synced.status, 201) << synced.body;
    EXPECT_EQ(json::parse(synced.body, nullptr, false).value("changes_detected", -1), 1) << synced.body;

    struct Case {
        const char* what;
        std::string path;
        std::string body;
        int status;
        const char* code;
        std::string words;
    };
    const Case cases[] = {
        {"a revision name for a commit", "/changes/sync", json{{"project_id", fresh}, {"since_commit", "HEAD"}}.dump(), 400,
         "VALIDATION_ERROR", "invalid commit hash"},
        {"a folder without a repository", "/changes/sync", json{{"project_id", bare}}.dump(), 409, "CONFLICT",
         "run `git init` in it, or link the project to its repository's folder"},
        {"a repository without a commit", "/changes/sync", json{{"project_id", uncommitted}}.dump(), 409, "CONFLICT",
         "the repository has no commit yet: nothing to sync until the first commit; commit in the project's folder, "
         "then sync again"},
        {"a rebuild of no project", "/project/nope/topology/rebuild", "", 404, "NOT_FOUND", "project not found: nope"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto answer = page("POST", c.path, c.body);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        const json error = json::parse(answer.body, nullptr, false)["error"];
        ASSERT_TRUE(error.is_object()) << answer.body;
        EXPECT_EQ(error["code"], c.code);
        EXPECT_NE(error["message"].get<std::string>().find(c.words), std::string::npos) << answer.body;
    }

    // The page's session store keeps only what can go out as a bearer.
    ASSERT_EQ(app_.ipc("store_session_token", R"({"token":"good-token"})")->status, 200);
    for (const std::string& token : {std::string("abc\r\nX-Injected: 1"), std::string(65536, 'a')}) {
        auto refused = app_.ipc("store_session_token", json{{"token", token}}.dump());
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 400) << refused->body;
    }
    EXPECT_EQ(app_.ipc("get_session_token")->body, R"("good-token")");
}

// Another connection keeps the database's write lock past the busy timeout (as an fsync storm
// can): the page's write is tried once more, then answered 503 "busy, try again", never a 500;
// once the lock is let go the same write succeeds.
TEST_F(ClientErrorsE2eTest, AWriteThatMeetsABusyDatabaseIsTriedOnceMoreThenAnswered503) {
    const std::string project = created_id("/project", {{"name", "busy"}, {"goal_statement", "g"}});
    auto other = open_program_main_db(home_);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->execute_batch("BEGIN IMMEDIATE;"));
    // The write waits out the busy timeout twice, and nothing of the program's own waits for the
    // held lock in front of it (a background step gives up its turn); the slack is a loaded machine's.
    constexpr int kLoadedMachineSlackSeconds = 5;
    constexpr int kAnswerWaitSeconds = 2 * db::kDbBusyTimeoutMs / 1000 + kLoadedMachineSlackSeconds;
    auto answer = page("PUT", "/project/" + project, R"({"name":"renamed"})", kAnswerWaitSeconds);
    ASSERT_TRUE(other->execute_batch("ROLLBACK;"));
    EXPECT_EQ(answer.status, 503) << answer.body;
    const json error = json::parse(answer.body, nullptr, false)["error"];
    ASSERT_TRUE(error.is_object()) << answer.body;
    EXPECT_EQ(error["code"], "SERVICE_UNAVAILABLE");
    EXPECT_NE(error["message"].get<std::string>().find("busy, try again"), std::string::npos) << answer.body;
    EXPECT_NE(app_.stderr_text().find("database busy; trying the write once more"), std::string::npos);
    EXPECT_EQ(page("PUT", "/project/" + project, R"({"name":"renamed"})").status, 200);
}

}  // namespace
}  // namespace kestrune::e2e
