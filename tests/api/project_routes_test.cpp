// The project routes through the real router: creation with its token and owner, the name
// conflict, paging that never skips projects of one instant, folder reach, the ownership rule,
// token rotation and deletion with everything it must take along.
#include "api/handlers/projects.hpp"

#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "db/connection.hpp"
#include "db/databases.hpp"
#include "db/lock_guard.hpp"
#include "db/schema/version_schema.hpp"
#include "support/eventually.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::api::handlers {
namespace {

namespace fs = std::filesystem;
using testing::kTestToken;
using Headers = std::vector<std::pair<std::string, std::string>>;
using nlohmann::json;

// The page's UI capability as the requests here send it; page() adds it unless told not to. The
// routes that need it are tried with and without it, so the fixture's state has to accept exactly
// this text.
const std::string kCapability(64, 'c');
constexpr const char* kInternal = "/api/v1/internal";

// Runs requests in-process through the router that build_router makes, over a main database, a
// version database and a data folder of its own. Tests reach the routes with internal() or send(),
// and the rows behind them with exec() and scalar(). GoogleTest builds a new fixture for each
// test, and several tests count on starting with no projects: a count of "1" or a three-item list
// would be off otherwise.
class ProjectRoutesTest : public ::testing::Test {
protected:
    // The databases and the data folder are put into the state before attach_services and
    // build_router receive it, so both find them in place. A fatal failure here makes GoogleTest
    // skip the test body, so no request runs on a half-built state.
    void SetUp() override {
        state_ = testing::test_state();
        state_->db = kestrune::testing::shared_migrated_main_db();
        state_->app_data_dir = folder_.path() / "data";
        fs::create_directories(data_dir());
        auto version = db::Connection::open(folder_.path() / "kestrune.version.db");
        ASSERT_TRUE(version && db::schema::migrate_version_db(*version));
        state_->version_db =
            std::make_unique<app::GuardedConnection>(std::make_unique<db::Connection>(std::move(*version)));
        app::attach_services(*state_);
        router_ = build_router(state_);
    }

    fs::path data_dir() const { return state_->app_data_dir / ".kestrune"; }

    // Signs an account in, or lists projects under it, by giving the state a registry filled with
    // `sql`. Tests call it after SetUp has built the router, so a request sees these rows only if
    // the registry is read from the state at request time. A failed ASSERT ends this helper but
    // not the calling test.
    void with_registry(const std::string& sql) {
        auto conn = db::open_registry_db(folder_.path() / "registry.db");
        ASSERT_TRUE(conn.has_value()) << conn.error().to_string();
        ASSERT_TRUE(conn->execute_batch(sql).has_value());
        state_->registry = std::make_shared<app::GuardedConnection>(std::make_unique<db::Connection>(std::move(*conn)));
    }

    // With `capability` false the request carries the local token alone, which is how an agent
    // calls; the tests use that form to show what is kept for the page.
    static Headers page(bool capability = true) {
        Headers headers = {{"X-Kestrune-Local-Token", kTestToken}, {"Content-Type", "application/json"}};
        if (capability) headers.emplace_back("X-Kestrune-UI-Capability", kCapability);
        return headers;
    }
    // Takes the full target and exactly the headers given, so it also serves the MCP routes, which
    // are called with a project token and nothing else.
    Response send(const std::string& method, const std::string& target, Headers headers, std::string body = {}) {
        return testing::run(router_, testing::make_request(method, target, std::move(headers)), std::move(body));
    }
    // A request as the page makes it: `path` starts with a slash and is put after the internal
    // prefix, so "/projects" becomes "/api/v1/internal/projects".
    Response internal(const std::string& method, const std::string& path, std::string body = {}) {
        return send(method, kInternal + path, page(), std::move(body));
    }
    // Uses EXPECT because ASSERT needs a function returning void. After a refusal the error body
    // is parsed and returned instead, and the caller then fails when it reads "id" from it.
    json create(const std::string& name) {
        Response created = internal("POST", "/project", json{{"name", name}, {"goal_statement", "g"}}.dump());
        EXPECT_EQ(created.status(), 201) << created.http.body;
        return json::parse(created.http.body);
    }
    // Writes rows directly, past the checks of the routes, which lets a test choose owners and
    // timestamps. The main lock is given back on return, so the next request can take it.
    void exec(const std::string& sql) {
        auto held = db::db_lock_guard(*state_->db, "test::exec");
        auto done = held.guard->execute_batch(sql);
        ASSERT_TRUE(done) << done.error();
    }
    std::string scalar(const std::string& sql) {
        auto held = db::db_lock_guard(*state_->db, "test::scalar");
        auto value = held.guard->query_value(sql);
        if (!value || !*value) return "<none>";
        if (auto* text = std::get_if<std::string>(&**value)) return *text;
        if (auto* number = std::get_if<std::int64_t>(&**value)) return std::to_string(*number);
        return "<other>";
    }
    // The request, sent while a writer holds the main lock inside a transaction that began with
    // `write`: answered before the writer ends it with `end`, or said to have waited for it.
    Response sent_while_a_writer_holds_the_lock(const std::string& write, const std::string& end,
                                                const std::string& method, const std::string& path,
                                                const std::string& body = {}) {
        // Declared outside the block so that it outlives the writer's guard. The future of
        // std::async waits for its thread when destroyed, and a request stuck on the lock could
        // not finish while the guard was still held.
        std::future<Response> answer;
        {
            auto writer = db::db_lock_guard(*state_->db, "test::long_write");
            // BEGIN IMMEDIATE takes SQLite's write lock at once. From here the request faces both
            // the held main lock and an open transaction with uncommitted rows.
            EXPECT_TRUE(writer.guard->execute_batch("BEGIN IMMEDIATE; " + write));
            // The async policy forces a thread of its own. A deferred call would run only inside
            // get(), so the polling below would never see it ready. The captured references stay
            // valid because get() is reached before this method returns.
            answer = std::async(std::launch::async, [&] { return internal(method, path, body); });
            const bool answered = kestrune::testing::eventually(
                [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
            // EXPECT, not ASSERT, so a request that did wait is reported and the transaction is
            // still ended below.
            EXPECT_TRUE(answered) << method << " " << path << " waited for the writer";
            EXPECT_TRUE(writer.guard->execute_batch(end));
        }
        // The guard is gone by now, so a request that was waiting for the lock can finish here
        // instead of hanging the test.
        return answer.get();
    }
    // The tests compare whole bodies as text. nlohmann::json sorts keys and dump() adds no spaces,
    // so error_body("NOT_FOUND", "m") is {"error":{"code":"NOT_FOUND","message":"m"}}, and an
    // extra member or another order in the answer fails the comparison.
    static std::string error_body(const std::string& code, const std::string& message) {
        return json{{"error", {{"code", code}, {"message", message}}}}.dump();
    }

    // Declared first, hence destroyed last: the router and this fixture's hold on the state, with
    // the databases opened inside the folder, go before the folder object does.
    kestrune::testing::TempFolder folder_{"project-routes"};
    std::shared_ptr<app::AppState> state_;
    Router router_;
};

TEST_F(ProjectRoutesTest, CreationGivesTokenAdapterAndOwnerAndRefusesATakenName) {
    Response created = internal("POST", "/project", R"({"name":"demo","goal_statement":"g"})");
    ASSERT_EQ(created.status(), 201) << created.http.body;
    const auto project = json::parse(created.http.body);
    std::vector<std::string> members;
    // Parsed a second time because nlohmann::json sorts its keys; ordered_json keeps them as they
    // stand in the body, so the order of the members is checked too.
    const auto ordered = nlohmann::ordered_json::parse(created.http.body);
    for (const auto& [key, _] : ordered.items()) members.push_back(key);
    EXPECT_EQ(members, (std::vector<std::string>{"id", "name", "description", "goal_statement", "tech_stack",
                                                 "constraints", "non_goals", "agent_adapter_id", "active_task_id",
                                                 "report_hook_enabled", "created_at", "updated_at", "mcp_token",
                                                 "owner_id"}));
    const std::string token = project["mcp_token"];
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The request gave only a name and a goal, so this and the values below are the defaults of
    // creation. The owner is null because this test signs no account in.
    EXPECT_EQ(project["agent_adapter_id"], "generic-mcp");
    EXPECT_TRUE(project["owner_id"].is_null());
    EXPECT_EQ(project["description"], "");
    EXPECT_EQ(project["tech_stack"], "{}");

    // The conflict is chosen by the error's kind, whatever words the name holds.
    for (const std::string name : {"demo", "not found invalid stale"}) {
        // "demo" is already taken by the creation above; the other name has to be created once
        // before its repetition can conflict.
        if (name != "demo") create(name);
        Response again = internal("POST", "/project", json{{"name", name}, {"goal_statement", "g"}}.dump());
        EXPECT_EQ(again.status(), 409) << name;
        EXPECT_EQ(again.http.body, error_body("CONFLICT", "project name already in use: " + name));
    }
    // Names are compared with case: "Demo" is free although "demo" is taken.
    EXPECT_EQ(internal("POST", "/project", R"({"name":"Demo","goal_statement":"g"})").status(), 201);
}

TEST_F(ProjectRoutesTest, CreationAndUpdateCheckTheirFieldsInTheirOwnOrder) {
    // One byte over the limit of 50000; the 256-byte name below is likewise one over its 255.
    const std::string big(50001, 'x');
    struct Case {
        const char* method;
        std::string path;
        json body;
        std::string message;
    };
    const std::string id = create("p")["id"];
    // Two rows break two limits at once to show which field is checked first: creation names
    // goal_statement, an update names description. The last row shows that an empty adapter is
    // refused, though a left out one gets the default.
    const Case cases[] = {
        {"POST", "/project", {{"name", ""}, {"goal_statement", "g"}}, "name must not be empty"},
        {"POST", "/project", {{"name", std::string(256, 'n')}, {"goal_statement", "g"}}, "name exceeds maximum size of 255 bytes"},
        {"POST", "/project", {{"name", "n"}, {"goal_statement", big}, {"description", big}},
         "goal_statement exceeds maximum size of 50000 bytes"},
        {"PUT", "/project/" + id, {{"goal_statement", big}, {"description", big}}, "description exceeds maximum size of 50000 bytes"},
        {"POST", "/project", {{"name", "n"}, {"goal_statement", "g"}, {"tech_stack", "{"}}, "tech_stack is not valid JSON"},
        {"POST", "/project", {{"name", "n"}, {"goal_statement", "g"}, {"agent_adapter_id", ""}}, "agent_adapter_id must not be empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Response refused = internal(c.method, c.path, c.body.dump());
        EXPECT_EQ(refused.status(), 400);
        EXPECT_EQ(refused.http.body, error_body("VALIDATION_ERROR", c.message));
    }
    // Only "p" is there, so none of the refused creations left a row behind.
    EXPECT_EQ(scalar("SELECT count(*) FROM project"), "1");
}

TEST_F(ProjectRoutesTest, UpdateRenamesAndTheAdapterAloneStillMovesUpdatedAt) {
    const json project = create("before");
    const std::string id = project["id"];
    Response renamed = internal("PUT", "/project/" + id, R"({"name":"after","constraints":"one line"})");
    ASSERT_EQ(renamed.status(), 200) << renamed.http.body;
    EXPECT_EQ(json::parse(renamed.http.body)["name"], "after");
    // Plain text sent as constraints comes back as a JSON array written inside a string, hence the
    // comparison with text and not with an array.
    EXPECT_EQ(json::parse(renamed.http.body)["constraints"], R"(["one line"])");

    // Moves the time far back, so the check does not hang on two writes falling into different
    // milliseconds. The adapter sent next is the one the project already has by default, so even
    // an unchanged value has to move updated_at.
    exec("UPDATE project SET updated_at = '2000-01-01T00:00:00.000Z' WHERE id = '" + id + "'");
    Response adapter = internal("PUT", "/project/" + id, R"({"agent_adapter_id":"generic-mcp"})");
    ASSERT_EQ(adapter.status(), 200);
    EXPECT_NE(json::parse(adapter.http.body)["updated_at"], "2000-01-01T00:00:00.000Z");

    Response missing = internal("PUT", "/project/nope", R"({"name":"x"})");
    EXPECT_EQ(missing.status(), 404);
    EXPECT_EQ(missing.http.body, error_body("NOT_FOUND", "project not found: nope"));
}

TEST_F(ProjectRoutesTest, PagesNeverSkipProjectsOfOneInstantAndTakeTheBareTimeCursor) {
    exec("INSERT INTO project (id, name, goal_statement, created_at) VALUES "
         "('a', 'A', 'g', '2025-01-01T00:00:00.000Z'), ('b', 'B', 'g', '2025-01-01T00:00:00.000Z'), "
         "('c', 'C', 'g', '2025-01-01T00:00:00.000Z'), ('old', 'Old', 'g', '2024-01-01T00:00:00.000Z');");
    std::vector<std::string> seen;
    std::string after;
    // Four projects at one per page take four rounds; the bound ends the loop if the cursor never
    // reaches the end.
    for (int page = 0; page < 10; ++page) {
        Response listed = internal("GET", "/projects?limit=1" + (after.empty() ? "" : "&after=" + after));
        ASSERT_EQ(listed.status(), 200) << listed.http.body;
        const auto body = json::parse(listed.http.body);
        // Holds for the last page as well: had the page with "old" claimed has_more, the next one
        // would come back empty and fail here.
        ASSERT_EQ(body["data"].size(), 1u);
        seen.push_back(body["data"][0]["id"]);
        if (!body["has_more"].get<bool>()) {
            EXPECT_TRUE(body["next_cursor"].is_null());
            break;
        }
        after = body["next_cursor"];
    }
    // Newest first, and within one instant by id downwards. After "c", a cursor made of the time
    // alone would go straight to "old" and lose "b" and "a".
    EXPECT_EQ(seen, (std::vector<std::string>{"c", "b", "a", "old"}));

    // A bare time means strictly older than that instant, so the three projects created at it are
    // left out.
    const auto bare = json::parse(internal("GET", "/projects?after=2025-01-01T00:00:00.000Z").http.body);
    ASSERT_EQ(bare["data"].size(), 1u);
    EXPECT_EQ(bare["data"][0]["id"], "old");
}

TEST_F(ProjectRoutesTest, EachListedProjectSaysHowItsFolderIsReached) {
    const fs::path here = folder_.path() / "here";
    fs::create_directories(here);
    // The creation times lie a day apart, which fixes the order the indexes below rely on. One
    // project has a folder that exists, one a path that does not, and one no connection row at
    // all.
    exec("INSERT INTO project (id, name, goal_statement, created_at) VALUES "
         "('reachable', 'R', 'g', '2025-01-03T00:00:00.000Z'), ('gone', 'G', 'g', '2025-01-02T00:00:00.000Z'), "
         "('orphan', 'O', 'g', '2025-01-01T00:00:00.000Z');"
         "INSERT INTO repo_connection (project_id, path) VALUES ('reachable', '" + here.string() + "'), "
         "('gone', '" + (folder_.path() / "missing").string() + "');");
    const auto body = json::parse(internal("GET", "/projects").http.body);
    ASSERT_EQ(body["data"].size(), 3u);
    EXPECT_EQ(body["data"][0]["reach"], "registered");
    EXPECT_FALSE(body["data"][0].contains("root"));
    EXPECT_EQ(body["data"][1]["reach"], "unreachable");
    EXPECT_EQ(body["data"][1]["root"], (folder_.path() / "missing").string());
    EXPECT_EQ(body["data"][2]["reach"], "orphan");
    EXPECT_FALSE(body["data"][2].contains("root"));
}

// The page asks for the sync status of the projects the list calls shared, and of no other.
TEST_F(ProjectRoutesTest, EachListedProjectSaysWhetherItIsShared) {
    // What makes a project shared here is its row in sync_state; "local" has none.
    exec("INSERT INTO project (id, name, goal_statement, created_at) VALUES "
         "('shared', 'S', 'g', '2025-01-02T00:00:00.000Z'), ('local', 'L', 'g', '2025-01-01T00:00:00.000Z');"
         "INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('shared', 'cloud-s', 'org');");
    const auto body = json::parse(internal("GET", "/projects").http.body);
    ASSERT_EQ(body["data"].size(), 2u);
    EXPECT_EQ(body["data"][0]["id"], "shared");
    EXPECT_EQ(body["data"][0]["shared"], true);
    EXPECT_EQ(body["data"][1]["id"], "local");
    EXPECT_EQ(body["data"][1]["shared"], false);
}

// The page polls the list while long writes (a topology pass's batches) hold the main lock: it is
// read beside the lock, with what was committed before the write began.
TEST_F(ProjectRoutesTest, TheListIsAnsweredWhileAWriterHoldsTheMainLock) {
    exec("INSERT INTO project (id, name, goal_statement, created_at) VALUES ('before', 'B', 'g', '2025-01-01T00:00:00.000Z');");
    // "during" is inserted but not committed while the list is read, so a single item proves both
    // that the read did not wait and that it did not see the open transaction.
    const Response response = sent_while_a_writer_holds_the_lock(
        "INSERT INTO project (id, name, goal_statement) VALUES ('during', 'D', 'g');", "COMMIT;", "GET", "/projects");
    ASSERT_EQ(response.status(), 200) << response.http.body;
    const auto body = json::parse(response.http.body);
    ASSERT_EQ(body["data"].size(), 1u);
    EXPECT_EQ(body["data"][0]["id"], "before");
}

// A request's project access check reads beside the main lock too: a write in progress (a merge
// step of the search index, another request's write) never holds it up, so the operation it guards
// waits for the lock once, not once for each read of the check. It sees what was committed.
TEST_F(ProjectRoutesTest, TheAccessCheckIsAnsweredWhileAWriterHoldsTheMainLock) {
    with_registry("INSERT INTO account (id, email, clerk_user_id) VALUES ('acc', '', 'user_me');");
    exec("INSERT INTO project (id, name, goal_statement, owner_id) VALUES ('theirs', 'T', 'g', 'user_other');"
         "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph_theirs', 'theirs', 'P', 1);");
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        std::string body;
    };
    // The second body names no project: the check has to go from phase_id to the phase's row and
    // from there to "theirs".
    const Case cases[] = {
        {"a route parameter naming the project", "GET", "/project/theirs", ""},
        {"a body naming a row of the project", "POST", "/task", json{{"phase_id", "ph_theirs"}, {"name", "T"}}.dump()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The open transaction gives the project to the signed-in account, so a check that saw
        // uncommitted data would let the request through. ROLLBACK keeps "user_other" as owner for
        // the second case as well.
        const Response response = sent_while_a_writer_holds_the_lock(
            "UPDATE project SET owner_id = 'user_me' WHERE id = 'theirs';", "ROLLBACK;", c.method, c.path, c.body);
        EXPECT_EQ(response.status(), 403) << response.http.body;
        EXPECT_EQ(response.http.body, error_body("FORBIDDEN", "Access denied to this project"));
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM task"), "0");
}

TEST_F(ProjectRoutesTest, OwnershipIsDecidedFromTheSignedInAccountAndTheHeaderOnlyNarrows) {
    // The account has two names, "acc" in the registry and "user_me" as the owner written on
    // projects. "listed" belongs to another owner by its row, but the registry puts it under
    // "acc".
    with_registry("INSERT INTO account (id, email, clerk_user_id) VALUES ('acc', '', 'user_me');"
                  "INSERT INTO project_registry (id, name, path, account_id) VALUES ('listed', 'L', '/l', 'acc');");
    exec("INSERT INTO project (id, name, goal_statement, owner_id) VALUES ('mine', 'M', 'g', 'user_me'), "
         "('theirs', 'T', 'g', 'user_other'), ('listed', 'L', 'g', 'user_other'), ('free', 'F', 'g', NULL);");
    struct Case {
        const char* id;
        std::optional<std::string> account;
        int status;
    };
    // "theirs" stays refused even when the header names its owner, so the header cannot change the
    // account. "mine" is refused once the header names someone else. The header may use either
    // name of the account: "user_me" opens "mine" and "acc" opens "listed". An unknown id is 404,
    // not 403.
    const Case cases[] = {
        {"mine", std::nullopt, 200},   {"free", std::nullopt, 200},  {"listed", std::nullopt, 200},
        {"theirs", std::nullopt, 403}, {"theirs", "user_other", 403}, {"mine", "user_me", 200},
        {"mine", "someone", 403},      {"listed", "acc", 200},        {"nope", std::nullopt, 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " as " + c.account.value_or("-"));
        Headers headers = page();
        if (c.account) headers.emplace_back("X-Kestrune-Account", *c.account);
        Response read = send("GET", std::string(kInternal) + "/project/" + c.id, headers);
        EXPECT_EQ(read.status(), c.status);
        if (c.status == 403) {
            EXPECT_EQ(read.http.body, error_body("FORBIDDEN", "Access denied to this project"));
            // Deletion is tried only where reading was refused, so no case removes a project that
            // a later case reads.
            EXPECT_EQ(send("DELETE", std::string(kInternal) + "/project/" + c.id, headers).status(), 403);
        }
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM project WHERE id = 'theirs'"), "1");

    // A new project belongs to the signed-in account; the list shows its own and unowned ones.
    EXPECT_EQ(create("new")["owner_id"], "user_me");
    const auto listed = json::parse(internal("GET", "/projects").http.body);
    std::set<std::string> ids;
    for (const auto& item : listed["data"]) ids.insert(item["id"].get<std::string>());
    EXPECT_FALSE(ids.contains("theirs"));
    EXPECT_TRUE(ids.contains("mine") && ids.contains("free"));
}

TEST_F(ProjectRoutesTest, RotationNeedsTheCapabilityAndOnlyTheNewTokenOpensTheMcpRoutes) {
    const json project = create("demo");
    const std::string id = project["id"];
    const std::string old_token = project["mcp_token"];
    Response agent = send("POST", std::string(kInternal) + "/project/" + id + "/rotate-mcp-token", page(false));
    EXPECT_EQ(agent.status(), 403);

    Response rotated = internal("POST", "/project/" + id + "/rotate-mcp-token");
    ASSERT_EQ(rotated.status(), 200) << rotated.http.body;
    const std::string new_token = json::parse(rotated.http.body)["mcp_token"];
    EXPECT_EQ(new_token.size(), 64u);
    EXPECT_NE(new_token, old_token);
    // The old token stops working with the rotation itself; there is no time in which both are
    // accepted.
    EXPECT_EQ(send("GET", "/api/v1/mcp/project", {{"X-Kestrune-Project-Token", old_token}}).status(), 401);
    Response mcp = send("GET", "/api/v1/mcp/project", {{"X-Kestrune-Project-Token", new_token}});
    ASSERT_EQ(mcp.status(), 200);
    // The target names no project, so the token alone has chosen it.
    EXPECT_EQ(json::parse(mcp.http.body)["id"], id);
    // Passes for a null member and for an absent one: operator[] on a non-const json adds a
    // missing key as null.
    EXPECT_TRUE(json::parse(mcp.http.body)["mcp_token"].is_null());

    EXPECT_EQ(internal("POST", "/project/nope/rotate-mcp-token").status(), 404);
}

// A project's MCP token opens its MCP routes, and agents hold the local token too: every project
// answer carries the member, but only the page's UI capability gets the token in it.
TEST_F(ProjectRoutesTest, TheMcpTokenIsAnsweredToThePageAlone) {
    const json project = create("guarded");
    const std::string id = project["id"];
    const std::string token = project["mcp_token"];
    ASSERT_EQ(token.size(), 64u);
    struct Case {
        const char* method;
        std::string path;
        std::string body;
        // Where the project sits in the answer, as a JSON pointer.
        std::string at;
    };
    // The order matters: the list comes first, while "guarded" is the only project and so sits at
    // /data/0, and the creation of "another" comes last. An empty pointer stands for the whole
    // answer.
    const Case cases[] = {
        {"GET", "/projects", "", "/data/0"},
        {"GET", "/project/" + id, "", ""},
        {"PUT", "/project/" + id, R"({"description":"d"})", ""},
        {"POST", "/project", R"({"name":"another","goal_statement":"g"})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        Response agent = send(c.method, kInternal + c.path, page(false), c.body);
        ASSERT_LT(agent.status(), 300) << agent.http.body;
        const json seen = json::parse(agent.http.body).at(json::json_pointer(c.at));
        ASSERT_TRUE(seen.contains("mcp_token"));
        EXPECT_EQ(seen["mcp_token"], "");
        // Looks through the whole body, so the token may not turn up under another member either.
        EXPECT_EQ(agent.http.body.find(token), std::string::npos);
    }
    EXPECT_EQ(json::parse(internal("GET", "/project/" + id).http.body)["mcp_token"], token);
    const json listed = json::parse(internal("GET", "/projects").http.body);
    // Two projects are listed by now, and the page gets a full token for each, including the one
    // created without the capability.
    for (const auto& item : listed["data"]) {
        EXPECT_EQ(item["mcp_token"].get<std::string>().size(), 64u) << item["id"];
    }
}

TEST_F(ProjectRoutesTest, DeletionTakesRowsAndExportFoldersAlongAndLeavesAVersionEvent) {
    const json project = create("doomed");
    const std::string id = project["id"];
    const fs::path root = folder_.path() / "root";
    fs::create_directories(root / ".kestrune");
    std::ofstream(root / ".kestrune" / "project.md") << "# doomed\n";
    std::ofstream(root / ".kestrune" / "notes.md") << "the developer's own\n";
    exec("INSERT INTO repo_connection (project_id, path) VALUES ('" + id + "', '" + root.string() + "');");
    // Each stream is a temporary that closes at the end of its statement, so the files are on disk
    // before the deletion runs. The folder "other" below shows that only the folders named by this
    // id are removed.
    for (const char* folder : {"exports", "exports-md"}) {
        fs::create_directories(data_dir() / folder / id);
        std::ofstream(data_dir() / folder / id / "file.md") << "x";
    }
    fs::create_directories(data_dir() / "exports" / "other");

    // The local token alone may not delete, and the count after it shows the refusal came before
    // the row was touched.
    EXPECT_EQ(send("DELETE", std::string(kInternal) + "/project/" + id, page(false)).status(), 403);
    EXPECT_EQ(scalar("SELECT count(*) FROM project WHERE id = '" + id + "'"), "1");

    Response deleted = internal("DELETE", "/project/" + id);
    ASSERT_EQ(deleted.status(), 204) << deleted.http.body;
    EXPECT_TRUE(deleted.http.body.empty());
    EXPECT_EQ(scalar("SELECT count(*) FROM project WHERE id = '" + id + "'"), "0");
    EXPECT_EQ(scalar("SELECT count(*) FROM repo_connection WHERE project_id = '" + id + "'"), "0");
    EXPECT_FALSE(fs::exists(data_dir() / "exports" / id));
    EXPECT_FALSE(fs::exists(data_dir() / "exports-md" / id));
    EXPECT_TRUE(fs::exists(data_dir() / "exports" / "other"));
    // The plan's file goes with the project; what the developer keeps beside it stays.
    EXPECT_FALSE(fs::exists(root / ".kestrune" / "project.md"));
    EXPECT_TRUE(fs::exists(root / ".kestrune" / "notes.md"));
    {
        // The event is kept in the version database, so it survives the project's rows. The block
        // gives the lock back before the second deletion is sent.
        auto version = state_->version_db->lock();
        // In SQL, joining text with NULL gives NULL, so coalesce turns a missing op_id into
        // "none". The expected "agent:none" therefore means actor "agent" and no operation id.
        auto row = (**version)->query_value(
            "SELECT actor || ':' || coalesce(op_id, 'none') FROM spec_event WHERE entity_type = 'project' AND "
            "entity_id = ?1 AND event_type = 'delete'",
            id);
        ASSERT_TRUE(row && *row);
        EXPECT_EQ(std::get<std::string>(**row), "agent:none");
    }

    Response again = internal("DELETE", "/project/" + id);
    EXPECT_EQ(again.status(), 404);
    EXPECT_EQ(again.http.body, error_body("NOT_FOUND", "project not found: " + id));
}

}  // namespace
}  // namespace kestrune::api::handlers
