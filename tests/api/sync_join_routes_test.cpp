// Joining an organisation project, the organisation's project list and the cached organisation
// context, through the real router: the order in which a join is refused and what it leaves
// behind, the role a capability gives, and how the gateway's project list comes back marked with
// this installation's local copies.
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "db/auth_db.hpp"
#include "db/connection.hpp"
#include "db/databases.hpp"
#include "db/registry/registry_identity.hpp"
#include "db/registry/registry_queries.hpp"
#include "platform/keystore.hpp"
#include "services/auth/session_token.hpp"
#include "services/auth/token_store.hpp"
#include "support/isolated_home.hpp"
#include "support/stub_gateway.hpp"
#include "util/base64url.hpp"

namespace kestrune::api::handlers {
namespace sync_join_routes_test {

using kestrune::testing::StubGateway;
using kestrune::testing::StubReply;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Drives the join, project-list and organisation-context routes through the real router, over
// seeded databases and a stub gateway. The fixture opens the registry and auth databases in an
// isolated home and makes o1 the active organisation; a test then alters that state, sends a
// request and compares the answer, often byte for byte. Requests go through send, on which join
// and list build. What a join left behind is read with SQL, and what reached the gateway is read
// from the stub, whose replies are pushed before the request that uses them.
constexpr std::string_view kSeed =
    "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Local', 'g'), ('P2', 'Older', 'g'), "
    "('Q', 'Newer', 'g');"
    "INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('P', 'c1', 'o1'), "
    "('c7', 'c7', 'o1'), ('P2', 'c2', 'o1'), ('Q', 'c2', 'o1');";

class SyncJoinRoutesTest : public ::testing::Test {
protected:
    SyncJoinRoutesTest() {
        // The seed has four sync_state rows and three projects, the counts later checks rely on. P
        // is linked to the differently named c1, c7 has no project row, and P2 and Q both point at
        // c2.
        state_ = testing::test_state_with_main_db(kSeed);
        home_.env().set("KESTRUNE_GATEWAY_URL", stub_.url());
        auto registry = db::open_registry_db(home_.root() / "registry.db");
        // EXPECT rather than ASSERT, because a fatal assertion returns from its function with a
        // value, which a constructor cannot do.
        EXPECT_TRUE(registry) << registry.error();
        state_->registry = std::make_shared<app::GuardedConnection>(std::make_unique<db::Connection>(std::move(*registry)));
        auto auth = db::Connection::open(home_.root() / "auth.db");
        EXPECT_TRUE(auth) << auth.error();
        EXPECT_TRUE(db::open_auth_db(*auth, std::nullopt));
        state_->auth_db = std::make_shared<app::GuardedConnection>(std::make_unique<db::Connection>(std::move(*auth)));
        // Must come after the registry is assigned, since set_org locks it.
        set_org("o1");
        // The router shares state_, so a test that later resets state_->registry changes what the
        // routes see.
        router_ = build_router(state_);
        std::filesystem::create_directories(home_.root() / "work" / "real");
    }

    void set_org(std::optional<std::string> org_id) {
        auto guard = state_->registry->lock();
        // The role is fixed to "admin", which the context test expects back; joins below still
        // record "editor" by default, so the recorded role does not come from here.
        if (org_id) ASSERT_TRUE(db::registry::write_org_context(***guard, *org_id, "admin"));
        else ASSERT_TRUE(db::registry::clear_org_context(***guard));
    }
    void sign_in(std::string_view token) {
        auto keystore = platform::Keystore::open_default();
        ASSERT_TRUE(keystore) << keystore.error();
        // Stored under the epoch current at the time of the call and without an issuer, matching
        // the open_auth_db call in the constructor.
        auto stored = services::auth::store_session_token(state_->auth_db, *keystore, token,
                                                          services::auth::SESSION_EPOCH.load(), std::nullopt);
        ASSERT_TRUE(stored) << stored.error();
    }

    Response send(const std::string& method, const std::string& path, Headers headers, std::string body = {}) {
        // Added to whatever the caller passes, so a refusal seen in these tests is not due to a
        // missing local token.
        headers.emplace_back("X-Kestrune-Local-Token", testing::kTestToken);
        return testing::run(router_, testing::make_request(method, "/api/v1/internal" + path, std::move(headers)),
                            std::move(body));
    }
    // A join as the page sends it: the capability, the bearer and a JSON body.
    Response join(const std::string& body, Headers extra = {{"Authorization", "Bearer page"}}) {
        // An argument replaces the default bearer but the capability is still added. That is how
        // the refusal table sends a join without Authorization that gets past the capability
        // guard.
        extra.emplace_back("X-Kestrune-UI-Capability", state_->ui_capability);
        extra.emplace_back("Content-Type", "application/json");
        return send("POST", "/projects/join", std::move(extra), body);
    }
    Response list(Headers headers = {{"Authorization", "Bearer page"}}) { return send("GET", "/orgs/projects", headers); }
    std::string row_of(const std::string& key) {
        return testing::query_text(*state_, "SELECT project_id || '|' || cloud_project_id || '|' || org_id || '|' || "
                                             "last_seq || '|' || role_cache || '|' || status || '|' || "
                                             "coalesce(local_path, 'NULL') FROM sync_state WHERE project_id = '" +
                                                 key + "'");
    }
    static std::string content_type(const Response& answer) {
        const std::string* value = answer.http.headers.find("Content-Type");
        return value ? *value : "<none>";
    }
    static std::string error(std::string_view code, std::string_view message) {
        // The JSON library sorts object keys and dumps without spaces, so this text can be
        // compared with a body byte for byte.
        return nlohmann::json{{"error", {{"code", code}, {"message", message}}}}.dump();
    }

    // Declared first and so destroyed last, after state_ with its connections to the databases
    // under this home.
    kestrune::testing::IsolatedHome home_;
    StubGateway stub_;
    std::shared_ptr<app::AppState> state_;
    Router router_;
};

TEST_F(SyncJoinRoutesTest, AJoinIsRefusedInTheRoutesOrderAndWritesNothing) {
    const std::string file = (home_.root() / "work" / "file.txt").string();
    { std::ofstream(file) << "x"; }
    const std::string missing = (home_.root() / "work" / "gone").string();
    struct Case {
        std::string label;
        // Runs just before the request and may change the organisation, the gateway address or the
        // database; the loop puts the first two back.
        std::function<void()> setup;
        Headers headers;
        std::string body;
        int status;
        std::string answer;
    };
    const Headers bearer{{"Authorization", "Bearer page"}};
    const std::string fine = R"({"cloud_project_id":"c9","org_id":"o1","name":"x"})";
    // A project that left room `cloud_id` and was kept, as leaving records it.
    const auto keep_copy = [&](const std::string& cloud_id) {
        auto held = db::db_lock_guard(*state_->db, "test::keep_copy");
        // Two cases call this with the same id, so the inserts must tolerate rows that are already
        // there. K gets no sync_state row, which keeps the count of four checked after each case.
        ASSERT_TRUE(held.guard->execute_batch("INSERT OR IGNORE INTO project (id, name, goal_statement) VALUES ('K', 'Kept', 'g');"
                                              "INSERT OR REPLACE INTO sync_left_room (project_id, cloud_project_id) VALUES ('K', '" +
                                              cloud_id + "');"));
    };
    // Several rows break two rules at once, and the answer shows which is tested first: without
    // bearer and organisation it is 401, without a gateway and with a bad id it is 503, and for c1
    // with op_project_id P the local copy is reported rather than the earlier join. The last row
    // sends "P", which is no cloud id in the seed but is the key of a row; a join keys its new row
    // by the cloud id, so it would collide.
    const Case cases[] = {
        {"no bearer, even without an organisation", [&] { set_org(std::nullopt); }, {}, fine, 401,
         error("UNAUTHORIZED", "missing or invalid Authorization header")},
        {"no organisation", [&] { set_org(std::nullopt); }, bearer, fine, 403,
         error("FORBIDDEN", "no active organization")},
        {"another organisation", [] {}, bearer, R"({"cloud_project_id":"c9","org_id":"o2","name":"x"})", 403,
         error("FORBIDDEN", "organization mismatch")},
        {"no gateway, before the id", [&] { home_.env().set("KESTRUNE_GATEWAY_URL", std::nullopt); }, bearer,
         R"({"cloud_project_id":"c9/../x","org_id":"o1","name":"x"})", 503,
         error("SERVICE_UNAVAILABLE", "gateway URL not configured")},
        {"a climbing id", [] {}, bearer, R"({"cloud_project_id":"c9/../x","org_id":"o1","name":"x"})", 400,
         error("VALIDATION_ERROR", "invalid project id")},
        {"an empty id", [] {}, bearer, R"({"cloud_project_id":"","org_id":"o1","name":"x"})", 400,
         error("VALIDATION_ERROR", "invalid project id")},
        {"a dotted id", [] {}, bearer, R"({"cloud_project_id":"c.9","org_id":"o1","name":"x"})", 400,
         error("VALIDATION_ERROR", "invalid project id")},
        {"an id over 128 bytes", [] {}, bearer,
         R"({"cloud_project_id":")" + std::string(129, 'c') + R"(","org_id":"o1","name":"x"})", 400,
         error("VALIDATION_ERROR", "invalid project id")},
        {"a file as the folder", [] {}, bearer,
         R"({"cloud_project_id":"c9","org_id":"o1","name":"x","local_path":")" + file + R"("})", 400,
         error("VALIDATION_ERROR", "path does not exist or is not a directory: " + file)},
        {"a missing folder", [] {}, bearer,
         R"({"cloud_project_id":"c9","org_id":"o1","name":"x","local_path":")" + missing + R"("})", 400,
         error("VALIDATION_ERROR", "path does not exist or is not a directory: " + missing)},
        {"a relative folder", [] {}, bearer, R"({"cloud_project_id":"c9","org_id":"o1","name":"x","local_path":"work"})",
         400, error("VALIDATION_ERROR", "local_path must be an absolute path: work")},
        {"a local copy, before the joined test", [] {}, bearer,
         R"({"cloud_project_id":"c1","org_id":"o1","name":"x","op_project_id":"P"})", 409,
         error("LOCAL_COPY_EXISTS", "a local project with this id already exists")},
        {"a copy kept when it left this room, the body naming no project", [&] { keep_copy("c5"); }, bearer,
         R"({"cloud_project_id":"c5","org_id":"o1","name":"x"})", 409,
         error("LOCAL_COPY_EXISTS", "a local project with this id already exists")},
        {"a copy kept when it left this room, the body naming another", [&] { keep_copy("c5"); }, bearer,
         R"({"cloud_project_id":"c5","org_id":"o1","name":"x","op_project_id":"elsewhere"})", 409,
         error("LOCAL_COPY_EXISTS", "a local project with this id already exists")},
        {"a cloud id shared from here", [] {}, bearer, R"({"cloud_project_id":"c1","org_id":"o1","name":"x"})", 409,
         error("CONFLICT", "already joined this project")},
        {"a cloud id joined before", [] {}, bearer,
         R"({"cloud_project_id":"c7","org_id":"o1","name":"x","op_project_id":"unknown"})", 409,
         error("CONFLICT", "already joined this project")},
        {"a cloud id that keys a row", [] {}, bearer, R"({"cloud_project_id":"P","org_id":"o1","name":"x"})", 409,
         error("CONFLICT", "already joined this project")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.setup();
        Response answer = join(c.body, c.headers);
        EXPECT_EQ(answer.status(), c.status);
        EXPECT_EQ(answer.http.body, c.answer);
        // Still the four seeded rows, so the refusal wrote nothing here.
        EXPECT_EQ(testing::query_text(*state_, "SELECT COUNT(*) FROM sync_state"), "4");
        // The device row is made by a join that succeeds, so a refused one must not leave it.
        EXPECT_EQ(testing::query_text(*state_, "SELECT COUNT(*) FROM device"), "0");
        // Undoes what a setup may have changed; otherwise the next case would be refused for the
        // previous case's reason.
        set_org("o1");
        home_.env().set("KESTRUNE_GATEWAY_URL", stub_.url());
    }
    // Even the refusals that come after the gateway check are decided locally, without a request
    // to it.
    EXPECT_EQ(stub_.request_count(), 0u);

    // The body's own refusals come from the reader, before anything else; the capability guard first of all.
    Response unnamed = join(R"({"cloud_project_id":"c9","org_id":"o1"})");
    // The body lacks a name, so it fails while being read, with 422 instead of the 400 of the
    // route's own checks.
    EXPECT_EQ(unnamed.status(), 422);
    EXPECT_TRUE(unnamed.http.body.starts_with("Failed to deserialize the JSON body into the target type: ")) << unnamed.http.body;
    // Uses send directly, because join would add the capability whose absence is tested.
    Response agent = send("POST", "/projects/join", {{"Authorization", "Bearer page"}, {"Content-Type", "application/json"}}, fine);
    EXPECT_EQ(agent.status(), 403);
    EXPECT_EQ(row_of("c9"), "<none>");
    // Kept for the end, as later requests in this test would find no registry. The body is
    // otherwise acceptable, so the missing registry is the reason for the refusal.
    state_->registry.reset();
    EXPECT_EQ(join(fine).http.body, error("SERVICE_UNAVAILABLE", "registry database not configured"));
}

TEST_F(SyncJoinRoutesTest, AJoinRecordsTheCloudProjectWithTheCapabilitysRole) {
    struct Case {
        std::string id;
        // Begins with its own comma, so an empty string leaves the member out and the body remains
        // valid JSON.
        std::string capability_member;  // spliced into the body
        std::string role;
    };
    // Just the exact lower-case words "viewer" and "maintainer" are taken over. Other spellings,
    // unknown words, null and a missing member give "editor" and do not refuse the join.
    const Case cases[] = {
        {"c10", R"(,"capability":"viewer")", "viewer"},       {"c11", R"(,"capability":"maintainer")", "maintainer"},
        {"c12", R"(,"capability":"Viewer")", "editor"},       {"c13", R"(,"capability":"MAINTAINER")", "editor"},
        {"c14", R"(,"capability":"owner")", "editor"},        {"c15", R"(,"capability":"editor")", "editor"},
        {"c16", R"(,"capability":null)", "editor"},           {"c17", "", "editor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // op_project_id names no local project here, so it does not block the join, and the new
        // row is keyed by the cloud id rather than by it.
        Response answer = join(R"({"cloud_project_id":")" + c.id + R"(","org_id":"o1","name":"x")" + c.capability_member +
                               R"(,"op_project_id":"elsewhere"})");
        EXPECT_EQ(answer.status(), 201) << answer.http.body;
        EXPECT_EQ(answer.http.body, R"({"cloud_project_id":")" + c.id + R"("})");
        EXPECT_EQ(content_type(answer), "application/json");
        EXPECT_EQ(row_of(c.id), c.id + "|" + c.id + "|o1|0|" + c.role + "|offline|NULL");
    }
    // The three seeded projects: a join records the link in sync_state and creates no project row.
    EXPECT_EQ(testing::query_text(*state_, "SELECT COUNT(*) FROM project"), "3");
    // Eight joins share one device row, so the id is made once and then reused.
    EXPECT_EQ(testing::query_text(*state_, "SELECT COUNT(*) FROM device"), "1");
    EXPECT_EQ(testing::query_text(*state_, "SELECT length(device_id) FROM device"), "32");

    // A folder is stored in its canonical form; null stores none. The longest id is accepted.
    const auto work = home_.root() / "work";
    std::filesystem::create_symlink(work / "real", work / "link");
    const std::string canonical = std::filesystem::canonical(work / "real").string();
    // Exactly the longest length allowed; the refusal table sends 129 characters and gets 400.
    const std::string longest(128, 'Z');
    // The folder is sent as work/link/../link/, with a symlink, a parent step and a trailing
    // slash. It must be stored as the path of work/real, so that one folder has one spelling in
    // the database.
    EXPECT_EQ(join(R"({"cloud_project_id":")" + longest + R"(","org_id":"o1","name":"x","local_path":")" +
                   (work / "link" / "..") .string() + "/link/\"}").status(), 201);
    EXPECT_EQ(row_of(longest), longest + "|" + longest + "|o1|0|editor|offline|" + canonical);
    // Hyphen and underscore are allowed in an id, unlike the dot refused above.
    EXPECT_EQ(join(R"({"cloud_project_id":"c-_9","org_id":"o1","name":"x","local_path":null})").status(), 201);
    EXPECT_EQ(row_of("c-_9"), "c-_9|c-_9|o1|0|editor|offline|NULL");
    EXPECT_EQ(stub_.request_count(), 0u);
}

// A project joined into a folder inside another project's folder is joined, and the answer says
// whose folder it lies in; a folder beside it, or none, gets the bare answer.
TEST_F(SyncJoinRoutesTest, AJoinIntoAFolderInsideAnotherProjectsSaysSo) {
    const auto outer = home_.root() / "outer";
    std::filesystem::create_directories(outer / "packages" / "inner");
    // The name begins with "outer" without lying inside it, so comparing paths as plain text
    // prefixes would wrongly report it as nested.
    std::filesystem::create_directories(home_.root() / "outer-beside");
    {
        // The braces release the database lock before the joins below, which need the same
        // database.
        auto held = db::db_lock_guard(*state_->db, "test::seed");
        // The path is stored in canonical form, the form in which a join stores its own folder.
        auto seeded = held.guard->execute_batch(
            "INSERT INTO project (id, name, goal_statement) VALUES ('outer', 'Outer', 'g');"
            "INSERT INTO repo_connection (project_id, path) VALUES ('outer', '" + std::filesystem::canonical(outer).string() + "');");
        ASSERT_TRUE(seeded) << seeded.error().to_string();
    }
    const auto joined = [&](const std::string& id, const std::filesystem::path& folder) {
        return join(R"({"cloud_project_id":")" + id + R"(","org_id":"o1","name":"x","local_path":")" + folder.string() +
                    "\"}");
    };
    Response inside = joined("c20", outer / "packages" / "inner");
    ASSERT_EQ(inside.status(), 201) << inside.http.body;
    const auto answer = nlohmann::json::parse(inside.http.body);
    EXPECT_EQ(answer["cloud_project_id"], "c20");
    // The empty default makes a missing note fail the comparison instead of throwing.
    EXPECT_NE(answer.value("folder_note", "").find("This folder is inside the folder of project \"Outer\""), std::string::npos)
        << inside.http.body;
    Response beside = joined("c21", home_.root() / "outer-beside");
    ASSERT_EQ(beside.status(), 201) << beside.http.body;
    // The exact body shows that no folder_note is added when there is nothing to report.
    EXPECT_EQ(beside.http.body, R"({"cloud_project_id":"c21"})");
}

TEST_F(SyncJoinRoutesTest, AJoinWhoseDeviceIdCannotBeMadeLeavesNoRowForARetry) {
    {
        auto held = db::db_lock_guard(*state_->db, "test::break_device");
        // Renaming the table makes the device id step fail while sync_state itself remains usable.
        ASSERT_TRUE(held.guard->execute_batch("ALTER TABLE device RENAME TO device_gone"));
    }
    Response failed = join(R"({"cloud_project_id":"c9","org_id":"o1","name":"x"})");
    EXPECT_EQ(failed.status(), 500);
    EXPECT_TRUE(failed.http.body.find("INTERNAL_ERROR") != std::string::npos) << failed.http.body;
    // A row left behind here would make the retry fail with "already joined this project".
    EXPECT_EQ(row_of("c9"), "<none>");
    {
        auto held = db::db_lock_guard(*state_->db, "test::mend_device");
        ASSERT_TRUE(held.guard->execute_batch("ALTER TABLE device_gone RENAME TO device"));
    }
    // The same body as before now succeeds, so the failed attempt left nothing in the way.
    EXPECT_EQ(join(R"({"cloud_project_id":"c9","org_id":"o1","name":"x"})").status(), 201);
}

TEST_F(SyncJoinRoutesTest, TheProjectListIsMarkedWithTheLocalCopies) {
    // The gateway's own local_project_id is never believed: "stale" on c1 becomes "P", and "P" on
    // c404 becomes null because no local row has that cloud id. Objects with a numeric id or none
    // also get null, while the entries that are not objects pass unchanged.
    stub_.push(StubReply{200, R"({"z":1,"projects":[
        {"cloud_project_id":"c1","name":"One","local_project_id":"stale"},
        {"cloud_project_id":"c7","capability":"viewer"},
        {"cloud_project_id":"c2"},
        {"cloud_project_id":"c404","local_project_id":"P"},
        {"cloud_project_id":5},
        {"name":"no id"},
        "text", 7],"a":{"y":1,"b":2}})"});
    Response answer = list();
    EXPECT_EQ(answer.status(), 200);
    EXPECT_EQ(content_type(answer), "application/json");
    // Keys sorted; a joined project without its project row yet shows null; of two rows the later wins.
    EXPECT_EQ(answer.http.body,
              R"({"a":{"b":2,"y":1},"projects":[)"
              R"({"cloud_project_id":"c1","local_project_id":"P","name":"One"},)"
              R"({"capability":"viewer","cloud_project_id":"c7","local_project_id":null},)"
              R"({"cloud_project_id":"c2","local_project_id":"Q"},)"
              R"({"cloud_project_id":"c404","local_project_id":null},)"
              R"({"cloud_project_id":5,"local_project_id":null},)"
              R"({"local_project_id":null,"name":"no id"},"text",7],"z":1})");
    ASSERT_EQ(stub_.request_count(), 1u);
    EXPECT_EQ(stub_.requests()[0].method, "GET");
    // The organisation in the path comes from the cached context, as the page's request names
    // none.
    EXPECT_EQ(stub_.requests()[0].path, "/v1/orgs/o1/projects");
    EXPECT_EQ(stub_.requests()[0].body, "");
}

TEST_F(SyncJoinRoutesTest, OnlyASuccessfulProjectArrayIsMarkedAndOnlyThenIsTheDatabaseRead) {
    {
        auto held = db::db_lock_guard(*state_->db, "test::break_sync_state");
        // With the table gone a lookup has to fail, so a case that still gets its expected answer
        // proves that the database was not read.
        ASSERT_TRUE(held.guard->execute_batch("ALTER TABLE sync_state RENAME TO sync_state_gone"));
    }

    struct Case {
        StubReply reply;
        int status;
        std::string body;
    };
    // An object under "projects", a missing member and a top-level array are passed on unmarked,
    // and so is a proper array when the status is 404. Passing on still means parsing and writing
    // again, which is why the 403 comes back with sorted keys. An answer that is empty or not JSON
    // becomes 502.
    const Case cases[] = {
        {{200, R"({"projects":{"c1":{}}})"}, 200, R"({"projects":{"c1":{}}})"},
        {{200, R"({"other":[]})"}, 200, R"({"other":[]})"},
        {{200, R"([{"cloud_project_id":"c1"}])"}, 200, R"([{"cloud_project_id":"c1"}])"},
        {{404, R"({"projects":[{"cloud_project_id":"c1"}]})"}, 404, R"({"projects":[{"cloud_project_id":"c1"}]})"},
        {{403, R"({"error":{"message":"no","code":"FORBIDDEN"}})"}, 403, R"({"error":{"code":"FORBIDDEN","message":"no"}})"},
        {{200, ""}, 502, error("BAD_GATEWAY", "gateway answer unusable: empty body")},
        {{502, "<html>down</html>", "text/html"}, 502,
         error("BAD_GATEWAY", "gateway answer unusable: not JSON: expected value at line 1 column 1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.body);
        stub_.push(c.reply);
        Response answer = list();
        EXPECT_EQ(answer.status(), c.status);
        EXPECT_EQ(answer.http.body, c.body);
    }
    // An array to mark needs the lookup, even an empty one, and its failure fails the route.
    stub_.push(StubReply{200, R"({"projects":[]})"});
    Response failed = list();
    EXPECT_EQ(failed.status(), 500);
    EXPECT_TRUE(failed.http.body.find(R"("code":"INTERNAL_ERROR")") != std::string::npos) << failed.http.body;
    {
        auto held = db::db_lock_guard(*state_->db, "test::mend_sync_state");
        ASSERT_TRUE(held.guard->execute_batch("ALTER TABLE sync_state_gone RENAME TO sync_state"));
    }
    stub_.push(StubReply{200, R"({"projects":[]})"});
    // The reply that failed above now passes, so the 500 came from the lookup and not from the
    // empty array.
    EXPECT_EQ(list().http.body, R"({"projects":[]})");
}

TEST_F(SyncJoinRoutesTest, TheListCarriesTheStoredSessionElseTheCallersToken) {
    struct Case {
        std::string authorization;
        std::string sent;
    };
    // The prefix "Bearer " is recognised with exactly this capital. Anything else is taken whole
    // as the token and gets the prefix in front, so "bearer mine" is sent as "Bearer bearer mine".
    const Case signed_out[] = {
        {"Bearer mine", "Bearer mine"},
        {"bearer mine", "Bearer bearer mine"},
        {"Token x", "Bearer Token x"},
    };
    for (const Case& c : signed_out) {
        stub_.push(StubReply{200, "{}"});
        EXPECT_EQ(list({{"Authorization", c.authorization}}).status(), 200);
        EXPECT_EQ(stub_.requests().back().header("Authorization"), c.sent) << c.authorization;
    }
    sign_in("session");
    stub_.push(StubReply{200, "{}"});
    EXPECT_EQ(list({{"Authorization", "Bearer mine"}}).status(), 200);
    // The caller still sends "Bearer mine"; a stored session takes precedence over it.
    EXPECT_EQ(stub_.requests().back().header("Authorization"), "Bearer session");

    // The organisation's id is one segment of the gateway's path.
    set_org("o/1?x");
    stub_.push(StubReply{200, "{}"});
    EXPECT_EQ(list().status(), 200);
    // The slash and the question mark are percent-encoded; left raw, they would add a path segment
    // and start a query.
    EXPECT_EQ(stub_.requests().back().path, "/v1/orgs/o%2F1%3Fx/projects");
    EXPECT_EQ(stub_.requests().back().query, "");

    // Remembered so that the three refusals below can be shown to send nothing to the gateway.
    const std::size_t sent = stub_.request_count();
    EXPECT_EQ(list({}).http.body, error("UNAUTHORIZED", "missing or invalid Authorization header"));
    set_org(std::nullopt);
    EXPECT_EQ(list().http.body, error("FORBIDDEN", "no active organization"));
    set_org("o1");
    // This plain http address of another host is treated like an unset variable and gets the same
    // answer.
    home_.env().set("KESTRUNE_GATEWAY_URL", "http://gateway.example.com");
    EXPECT_EQ(list().http.body, error("SERVICE_UNAVAILABLE", "gateway URL not configured"));
    EXPECT_EQ(stub_.request_count(), sent);
}

TEST_F(SyncJoinRoutesTest, TheOrganisationContextIsTheRegistrysCache) {
    // Sends neither a bearer nor the capability; the local token added by send is enough for this
    // route.
    auto context = [&] { return send("GET", "/org-context", {}); };
    set_org(std::nullopt);
    EXPECT_EQ(context().http.body, R"({"org":null,"user_id":null})");

    set_org("o1");
    std::string updated_at;
    {
        // The time is set when the context is written, so the expected value is read back. The
        // block frees the registry lock before the route is called.
        auto guard = state_->registry->lock();
        auto stored = db::registry::read_org_context(***guard);
        // Checks both that the read succeeded and that it found a context, before the value is
        // used.
        ASSERT_TRUE(stored && *stored);
        updated_at = (*stored)->updated_at;
    }
    Response unsigned_in = context();
    EXPECT_EQ(unsigned_in.status(), 200);
    EXPECT_EQ(unsigned_in.http.body,
              R"({"org":{"org_id":"o1","org_role":"admin","updated_at":")" + updated_at + R"("},"user_id":null})");
    // Signing in and the page's identity read record the user the gateway accepted; the gateway's
    // organisation is the cache's from then on.
    sign_in("eyJhbGciOiJSUzI1NiJ9." + util::base64url::encode(R"({"sub":"user_1"})") + ".c2ln");
    stub_.push(StubReply{200, R"({"org":{"id":"o1","role":"admin"}})"});
    ASSERT_EQ(send("GET", "/account/me", {{"X-Kestrune-UI-Capability", state_->ui_capability}}).status(), 200);
    {
        auto guard = state_->registry->lock();
        auto stored = db::registry::read_org_context(***guard);
        ASSERT_TRUE(stored && *stored);
        // Read again, because the identity request may have rewritten the cached context with a
        // new time.
        updated_at = (*stored)->updated_at;
    }
    EXPECT_EQ(context().http.body,
              R"({"org":{"org_id":"o1","org_role":"admin","updated_at":")" + updated_at + R"("},"user_id":"user_1"})");
    // Clearing the organisation leaves the recorded user in place, so the two are kept
    // independently.
    set_org(std::nullopt);
    EXPECT_EQ(context().http.body, R"({"org":null,"user_id":"user_1"})");

    // Without a registry this route still answers 200 with nulls, whereas a join is refused as
    // unavailable.
    state_->registry.reset();
    Response without = context();
    EXPECT_EQ(without.status(), 200);
    EXPECT_EQ(without.http.body, R"({"org":null,"user_id":null})");
}

}  // namespace sync_join_routes_test
}  // namespace kestrune::api::handlers
