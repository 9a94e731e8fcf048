// Sharing a project through the real router against the loopback stub gateway: what the gateway
// is asked and what the project's bookkeeping becomes; every refusal before the gateway call, with
// nothing sent; the gateway's refusals and malformed answers, with nothing recorded; a second share
// while the first waits on the gateway; and the withdrawal of the cloud project when the local
// record fails after the gateway created it.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "db/connection.hpp"
#include "db/databases.hpp"
#include "db/registry/registry_identity.hpp"
#include "db/registry/registry_queries.hpp"
#include "logging/log.hpp"
#include "support/isolated_home.hpp"
#include "support/stub_gateway.hpp"

namespace kestrune::api::handlers {
namespace share_project_routes_test {

using kestrune::testing::StubGateway;
using kestrune::testing::StubReply;

// A local project with a phase and a task, and its operation log: two operations recorded while
// it was local (seq NULL), one a room had accepted (5) and one a room had refused (-2).
constexpr const char* kSeed = R"sql(
INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Project', 'g'), ('Q', 'Other', 'g');
INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph', 'P', 'Phase', 1);
INSERT INTO task (id, phase_id, name) VALUES ('t1', 'ph', 'Login form');
INSERT INTO sync_op (op_id, project_id, device_id, counter, seq, entity, entity_id, kind, payload, actor, created_at)
VALUES ('old:1', 'P', 'old', 1, NULL, 'task', 't1', 'create', '{}', 'user', '2025-01-01T00:00:01.000Z'),
       ('old:2', 'P', 'old', 2, NULL, 'task', 't1', 'update', '{}', 'user', '2025-01-01T00:00:02.000Z'),
       ('old:3', 'P', 'old', 3, 5, 'task', 't1', 'update', '{}', 'user', '2025-01-01T00:00:03.000Z'),
       ('old:4', 'P', 'old', 4, -2, 'task', 't1', 'update', '{}', 'user', '2025-01-01T00:00:04.000Z'),
       ('q:1', 'Q', 'old', 5, NULL, 'task', 'tq', 'create', '{}', 'user', '2025-01-01T00:00:05.000Z');
)sql";

// Serves both as the gateway's reply and as the exact body the caller is expected to get back.
const std::string kShared = R"({"cloud_project_id":"c1","org_id":"o1"})";

// Sets up the state that a successful share needs: a reachable gateway, a registry with an active
// organisation and the seeded projects. Each test then spoils one of these, or scripts the stub's
// replies, and compares the answer, the requests the stub saw and the rows left in the database.
class ShareProjectRoutesTest : public ::testing::Test {
protected:
    ShareProjectRoutesTest() {
        // Must point at the stub before a share is sent. A later test changes the variable after
        // the router is built and expects a different answer, so the value counts at the time of
        // the share.
        home_.env().set("KESTRUNE_GATEWAY_URL", stub_.url());
        state_ = testing::test_state_with_main_db(kSeed);
        auto registry = db::open_registry_db(home_.root() / "registry.db");
        // ASSERT macros return from the function and cannot be used in a constructor, hence
        // EXPECT.
        EXPECT_TRUE(registry) << registry.error();
        // The registry is a separate database from the one holding the projects. It is put into
        // the state before the active organisation is written, since that helper goes through
        // state_->registry.
        state_->registry = std::make_shared<app::GuardedConnection>(std::make_unique<db::Connection>(std::move(*registry)));
        set_active_org("o1");
        router_ = build_router(state_);
    }

    void set_active_org(const std::string& org_id) {
        auto guard = state_->registry->lock();
        ASSERT_TRUE(db::registry::write_org_context(***guard, org_id, "admin"));
    }
    void clear_active_org() {
        auto guard = state_->registry->lock();
        ASSERT_TRUE(db::registry::clear_org_context(***guard));
    }
    void exec(const std::string& sql) {
        auto held = db::db_lock_guard(*state_->db, "test::exec");
        ASSERT_TRUE(held.guard->execute_batch(sql)) << sql;
    }
    std::string text(const std::string& sql) { return testing::query_text(*state_, sql); }

    // The token, capability and content type are sent on every call, so a refusal comes from what
    // the test varied. For authorization, nullopt sends no header at all, while an empty string
    // sends the header with an empty value; the two are answered differently.
    Response share(const std::string& project_id, const std::string& body,
                   std::optional<std::string> authorization = "Bearer tok") {
        std::vector<std::pair<std::string, std::string>> headers = {
            {"X-Kestrune-Local-Token", testing::kTestToken},
            {"X-Kestrune-UI-Capability", state_->ui_capability},
            {"Content-Type", "application/json"}};
        if (authorization) headers.emplace_back("Authorization", *authorization);
        return testing::run(router_,
                            testing::make_request("POST", "/api/v1/internal/project/" + project_id + "/share",
                                                  std::move(headers)),
                            body);
    }

    // Nothing of a share is left: the project's unsent operations wait again, no baseline, no row.
    void expect_unshared() {
        EXPECT_EQ(text("SELECT COUNT(*) FROM sync_state"), "0");
        // The inner ORDER BY fixes the order of the joined text. Without ifnull, a NULL seq would
        // make the whole item NULL and group_concat would drop it, hiding the rows that matter
        // most here. A leftover baseline operation would show up as an additional item.
        EXPECT_EQ(text("SELECT group_concat(op_id || '=' || ifnull(seq, 'NULL'), ',') FROM "
                       "(SELECT op_id, seq FROM sync_op ORDER BY op_id)"),
                  "old:1=NULL,old:2=NULL,old:3=5,old:4=-2,q:1=NULL");
    }

    // Members are destroyed in reverse order, so the router and the state, with its open registry
    // file, go before the stub and the home directory that holds the file.
    kestrune::testing::IsolatedHome home_;
    StubGateway stub_;
    std::shared_ptr<app::AppState> state_;
    Router router_;
};

TEST_F(ShareProjectRoutesTest, AShareAsksTheGatewayOnceAndRecordsTheRoomLocally) {
    // The reply has a third member, "created", which must be accepted but not passed on: the
    // caller gets exactly kShared.
    stub_.push(StubReply{201, R"({"cloud_project_id":"c1","org_id":"o1","created":true})"});
    Response answer = share("P", R"({"org_id":"o1","team_ids":["t1"]})");
    EXPECT_EQ(answer.status(), 201) << answer.http.body;
    EXPECT_EQ(answer.http.body, kShared);

    // Checked with ASSERT because the next line reads the first request.
    ASSERT_EQ(stub_.request_count(), 1u);
    const auto sent = stub_.requests().at(0);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/v1/orgs/o1/projects");
    EXPECT_EQ(sent.header("Authorization"), "Bearer tok");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    // The caller sent neither name nor project id in the body: the name is read from the project's
    // row, and the id comes from the path.
    EXPECT_EQ(sent.body, R"({"name":"Project","op_project_id":"P","team_ids":["t1"]})");

    // The new row starts at position 0 with the maintainer role and the status offline.
    EXPECT_EQ(text("SELECT project_id || '|' || cloud_project_id || '|' || org_id || '|' || last_seq || '|' || "
                   "role_cache || '|' || status FROM sync_state"),
              "P|c1|o1|0|maintainer|offline");
    // The local past is history; only rows without a room position were retired, and another
    // project's outbox is not touched.
    EXPECT_EQ(text("SELECT group_concat(op_id || '=' || seq, ',') FROM (SELECT op_id, seq FROM sync_op "
                   "WHERE op_id LIKE 'old:%' OR op_id = 'q:1' ORDER BY op_id)"),
              "old:1=-1,old:2=-1,old:3=5,old:4=-2");
    // The list above cannot show this row: 'q:1=' joined with NULL is NULL, which group_concat
    // skips. A separate query proves that the row still exists with no position.
    EXPECT_EQ(text("SELECT ifnull(seq, 'NULL') FROM sync_op WHERE op_id = 'q:1'"), "NULL");
    // The outbox holds exactly the baseline: the program's creates of the project's rows.
    EXPECT_EQ(text("SELECT group_concat(DISTINCT kind || '/' || actor || '/' || actor_detail) FROM sync_op "
                   "WHERE project_id = 'P' AND seq IS NULL"),
              "create/system/share-baseline");
    // One create each for the seeded project, phase and task. SQLite compares text by bytes by
    // default, so "P" sorts before "ph".
    EXPECT_EQ(text("SELECT group_concat(entity_id, ',') FROM (SELECT entity_id FROM sync_op WHERE project_id = 'P' "
                   "AND seq IS NULL AND entity IN ('project', 'phase', 'task') ORDER BY entity_id)"),
              "P,ph,t1");
    // The baseline must carry this installation's device id, not the "old" of the seeded
    // operations.
    EXPECT_EQ(text("SELECT COUNT(*) FROM sync_op WHERE project_id = 'P' AND seq IS NULL AND device_id <> "
                   "(SELECT device_id FROM device)"),
              "0");

    // Shared once: a second share is refused before the gateway is asked again.
    Response again = share("P", R"({"org_id":"o1"})");
    EXPECT_EQ(again.status(), 409);
    EXPECT_EQ(again.http.body, R"({"error":{"code":"ALREADY_SHARED","message":"project is already shared"}})");
    // The count is still 1, so the 409 was decided locally.
    EXPECT_EQ(stub_.request_count(), 1u);
}

TEST_F(ShareProjectRoutesTest, TheGatewayRequestCarriesTheBodysTeamsAndTheCallersToken) {
    // The org_id of a case is made the active organisation and is also what its body names, so the
    // share gets past the organisation check and the gateway request can be examined.
    struct Case {
        std::string org_id;
        std::string body;
        std::optional<std::string> authorization;
        std::string path;
        std::string sent_body;
        std::string bearer;
    };
    // Missing teams and null teams both leave team_ids out of the gateway request, but an empty
    // list is sent as an empty list. Merging these cases would change what the gateway is asked.
    const Case cases[] = {
        {"o1", R"({"org_id":"o1"})", "Bearer tok", "/v1/orgs/o1/projects", R"({"name":"Other","op_project_id":"Q"})",
         "Bearer tok"},
        {"o1", R"({"org_id":"o1","team_ids":null})", "Bearer tok", "/v1/orgs/o1/projects",
         R"({"name":"Other","op_project_id":"Q"})", "Bearer tok"},
        {"o1", R"({"org_id":"o1","team_ids":[]})", "Bearer tok", "/v1/orgs/o1/projects",
         R"({"name":"Other","op_project_id":"Q","team_ids":[]})", "Bearer tok"},
        // The organisation is one path segment whatever it holds.
        {"o/1?x#y", R"({"org_id":"o/1?x#y"})", "Bearer tok", "/v1/orgs/o%2F1%3Fx%23y/projects",
         R"({"name":"Other","op_project_id":"Q"})", "Bearer tok"},
        // Only "Bearer " exactly is the scheme word: anything else is the token itself.
        {"o1", R"({"org_id":"o1"})", "bearer low", "/v1/orgs/o1/projects", R"({"name":"Other","op_project_id":"Q"})",
         "Bearer bearer low"},
        {"o1", R"({"org_id":"o1"})", "bare", "/v1/orgs/o1/projects", R"({"name":"Other","op_project_id":"Q"})",
         "Bearer bare"},
        // An empty token passes the header check; the gateway is the one to refuse it.
        {"o1", R"({"org_id":"o1"})", "Bearer ", "/v1/orgs/o1/projects", R"({"name":"Other","op_project_id":"Q"})",
         "Bearer"},
        {"o1", R"({"org_id":"o1"})", "", "/v1/orgs/o1/projects", R"({"name":"Other","op_project_id":"Q"})", "Bearer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body + " " + c.authorization.value_or("<none>"));
        // A project can be shared only once, so each round removes the sync row and the baseline
        // of the round before. The filter on actor keeps the seeded operation, which was written
        // by 'user'.
        exec("DELETE FROM sync_state; DELETE FROM sync_op WHERE project_id = 'Q' AND actor = 'system';");
        set_active_org(c.org_id);
        // The stub counts across all rounds, so each round compares with the count it started
        // from.
        const std::size_t before = stub_.request_count();
        // The gateway says 200 here and 201 in the first test; the caller gets 201 in both cases.
        stub_.push(StubReply{200, R"({"cloud_project_id":"cq","org_id":")" + c.org_id + R"("})"});
        Response answer = share("Q", c.body, c.authorization);
        EXPECT_EQ(answer.status(), 201) << answer.http.body;
        ASSERT_EQ(stub_.request_count(), before + 1);
        const auto sent = stub_.requests().back();
        EXPECT_EQ(sent.path, c.path);
        EXPECT_EQ(sent.body, c.sent_body);
        // With an empty token the value would be "Bearer " with a trailing blank. HTTP does not
        // count blanks at the end as part of a header value, so the stub sees "Bearer".
        EXPECT_EQ(sent.header("Authorization"), c.bearer);
    }
}

TEST_F(ShareProjectRoutesTest, RefusalsBeforeTheGatewayCallSendAndRecordNothing) {
    struct Case {
        std::string name;
        std::string project_id;
        std::string body;
        std::optional<std::string> authorization;
        int status;
        std::string answer;
    };
    // Each row changes one thing from a request that would succeed. An absent header and one with
    // a control byte get the same 401, and the organisation is compared by exact case, so "O1"
    // does not match "o1".
    const Case cases[] = {
        {"no Authorization", "P", R"({"org_id":"o1"})", std::nullopt, 401,
         R"({"error":{"code":"UNAUTHORIZED","message":"missing or invalid Authorization header"}})"},
        {"control byte in Authorization", "P", R"({"org_id":"o1"})", std::string("Bearer a\x01", 9), 401,
         R"({"error":{"code":"UNAUTHORIZED","message":"missing or invalid Authorization header"}})"},
        {"another organisation", "P", R"({"org_id":"o2"})", "Bearer tok", 403,
         R"({"error":{"code":"FORBIDDEN","message":"organization mismatch"}})"},
        {"the organisation in another case", "P", R"({"org_id":"O1"})", "Bearer tok", 403,
         R"({"error":{"code":"FORBIDDEN","message":"organization mismatch"}})"},
        {"unknown project", "X", R"({"org_id":"o1"})", "Bearer tok", 404,
         R"({"error":{"code":"NOT_FOUND","message":"project not found: X"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Response answer = share(c.project_id, c.body, c.authorization);
        EXPECT_EQ(answer.status(), c.status);
        EXPECT_EQ(answer.http.body, c.answer);
    }
    // A body the record refuses never reaches the operation.
    Response missing = share("P", R"({"team_ids":["t1"]})");
    // The required org_id is missing, which gives 422 instead of one of the coded refusals above.
    EXPECT_EQ(missing.status(), 422);

    // The organisation is cleared for one request and then restored. Otherwise the gateway check
    // below would be hidden behind the organisation refusal.
    clear_active_org();
    Response no_org = share("P", R"({"org_id":"o1"})");
    EXPECT_EQ(no_org.http.body, R"({"error":{"code":"FORBIDDEN","message":"no active organization"}})");
    set_active_org("o1");

    // An address that is set but not accepted is answered like one that was never configured.
    home_.env().set("KESTRUNE_GATEWAY_URL", "http://gateway.example.com");
    Response untrusted = share("P", R"({"org_id":"o1"})");
    EXPECT_EQ(untrusted.http.body, R"({"error":{"code":"SERVICE_UNAVAILABLE","message":"gateway URL not configured"}})");

    // Checked once for all the refusals above: a single request sent, or a single row written, by
    // any of them fails the test here.
    EXPECT_EQ(stub_.request_count(), 0u);
    expect_unshared();
}

TEST_F(ShareProjectRoutesTest, GatewayRefusalsAreShareFailuresAndMalformedAnswersUnusableAndRecordNothing) {
    struct Case {
        StubReply reply;
        std::string message;
    };
    const std::string unusable = "gateway answer unusable: ";
    // The first rows are HTTP refusals, whose status, reason phrase and body are copied into the
    // message; 470 has no standard phrase and gets a placeholder. The others are 200 answers that
    // cannot be used. A repeated org_id is refused even though both values agree, and so is text
    // after a complete object.
    const Case cases[] = {
        {{409, "already there"}, "worker share failed: HTTP 409 Conflict: already there"},
        {{503, "busy"}, "worker share failed: HTTP 503 Service Unavailable: busy"},
        {{403, R"({"error":"no seat"})"}, R"(worker share failed: HTTP 403 Forbidden: {"error":"no seat"})"},
        {{401, R"({"error":{"message":"Token expired, sorry"}})"},
         R"(worker share failed: HTTP 401 Unauthorized: {"error":{"message":"Token expired, sorry"}})"},
        {{470, ""}, "worker share failed: HTTP 470 <unknown status code>: "},
        {{200, R"({"cloud_project_id":"c1"})"}, unusable + "invalid worker share response: missing field `org_id`"},
        {{200, R"({"cloud_project_id":"c1","org_id":7})"}, unusable + "invalid worker share response: org_id: invalid type"},
        {{200, R"({"cloud_project_id":"c1","org_id":"o1","org_id":"o1"})"},
         unusable + "invalid worker share response: duplicate field `org_id`"},
        {{200, R"({"cloud_project_id":"c1","org_id":"o1"} x)"}, unusable + "not JSON: trailing characters"},
        {{200, R"(["c1","o1"])"}, unusable + "invalid worker share response: invalid type: sequence"},
        {{200, "<html>"}, unusable + "not JSON: "},
        {{200, ""}, unusable + "empty body"},
        {{200, "{}"}, unusable + "invalid worker share response: missing field `cloud_project_id`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        stub_.push(c.reply);
        Response answer = share("P", R"({"org_id":"o1"})");
        // A refusal is the share's own failure; an answer that cannot be read is the gateway's.
        const bool refused = c.reply.status != 200;
        // The gateway's own status is not passed on: its 409, for instance, becomes a 500, so a
        // caller does not mistake it for the local ALREADY_SHARED.
        EXPECT_EQ(answer.status(), refused ? 500 : 502);
        const auto error = nlohmann::json::parse(answer.http.body).at("error");
        EXPECT_EQ(error.at("code"), refused ? "INTERNAL_ERROR" : "BAD_GATEWAY");
        // rfind with position 0 looks only at the start, so this is a prefix test. It leaves room
        // for the parser's own detail after "not JSON: ".
        EXPECT_EQ(error.at("message").get<std::string>().rfind(c.message, 0), 0u) << answer.http.body;
    }
    // Nothing was created at the gateway, so nothing is withdrawn.
    EXPECT_EQ(stub_.request_count(), std::size(cases));
    expect_unshared();
}

// JSON nested beyond the reader's limit is unusable as on every road that reads the gateway,
// whether the record would have refused it for its type or skipped it as an unknown member.
TEST_F(ShareProjectRoutesTest, AnAnswerNestedBeyondTheReadersLimitIsUnusableAndRecordsNothing) {
    // 100,000 brackets opened and closed make valid JSON, but a recursive reader without a depth
    // limit could run out of stack on it.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    // In the first body the nesting is the whole answer. In the second, both required members are
    // present and come first, yet the answer must still be refused for the depth of a member that
    // is otherwise ignored.
    for (const std::string& body : {deep, R"({"cloud_project_id":"c1","org_id":"o1","extra":)" + deep + "}"}) {
        stub_.push({200, body});
        Response answer = share("P", R"({"org_id":"o1"})");
        EXPECT_EQ(answer.status(), 502);
        const auto error = nlohmann::json::parse(answer.http.body).at("error");
        EXPECT_EQ(error.at("message").get<std::string>().rfind("gateway answer unusable: recursion limit exceeded", 0), 0u)
            << answer.http.body;
    }
    EXPECT_EQ(stub_.request_count(), 2u);
    expect_unshared();
}

TEST_F(ShareProjectRoutesTest, AGatewayOutOfReachIsAShareRequestFailure) {
    // Stopped before the share, so no HTTP answer can come back. That gives a 500 with a message
    // of its own, unlike the 502 for an answer that arrives but cannot be read.
    stub_.stop();
    Response answer = share("P", R"({"org_id":"o1"})");
    EXPECT_EQ(answer.status(), 500);
    EXPECT_EQ(answer.http.body.rfind(R"({"error":{"code":"INTERNAL_ERROR","message":"worker share request failed: )", 0), 0u)
        << answer.http.body;
    expect_unshared();
}

TEST_F(ShareProjectRoutesTest, AGatewayAnsweringPastTheAttemptLimitHasStalledAndIsNotRetried) {
    // The limit is 300 ms, the stub waits 10 seconds, and the test allows 5 seconds. Finishing
    // inside that bound therefore shows that the limit ended the call and not the reply.
    home_.env().set("KESTRUNE_ORG_CALL_LIMIT_MS", "300");
    StubReply slow{201, kShared};
    slow.delay = std::chrono::seconds(10);
    stub_.push(slow);
    const auto start = std::chrono::steady_clock::now();
    Response answer = share("P", R"({"org_id":"o1"})");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Frees the stub's delayed reply now, so that the end of the test does not have to sit out the
    // rest of the 10 seconds.
    stub_.release_waits();
    EXPECT_EQ(answer.status(), 504);
    EXPECT_EQ(answer.http.body.rfind(
                  R"({"error":{"code":"GATEWAY_TIMEOUT","message":"gateway stalled: the gateway took the request)", 0),
              0u)
        << answer.http.body;
    // A second request here would mean a retry, which could create another cloud project if the
    // gateway had carried out the first.
    EXPECT_EQ(stub_.request_count(), 1u);
    expect_unshared();
}

TEST_F(ShareProjectRoutesTest, ASecondShareWhileTheFirstWaitsOnTheGatewayIsRefusedWithoutAsking) {
    StubReply slow{201, kShared};
    slow.delay = std::chrono::seconds(10);
    stub_.push(slow);
    // Declared outside the thread because the lambda writes to it by reference; it may be read
    // only after the join.
    Response first;
    std::thread sharing([&] { first = share("P", R"({"org_id":"o1"})"); });
    // Only when the stub has received the first request is that share certain to be waiting.
    // Without this step the second call could overtake it and become the one that goes through.
    ASSERT_TRUE(stub_.wait_for_requests(1, std::chrono::seconds(5)));

    // The first share has no gateway answer yet, so no sync_state row can exist. The refusal must
    // come from a mark that a share is in progress, and getting an answer at all shows that the
    // waiting share does not block the other.
    Response second = share("P", R"({"org_id":"o1"})");
    EXPECT_EQ(second.status(), 409);
    EXPECT_EQ(second.http.body, R"({"error":{"code":"ALREADY_SHARED","message":"project is already shared"}})");
    EXPECT_EQ(stub_.request_count(), 1u);

    // Release before join; the other way round, the join would wait for the full delay.
    stub_.release_waits();
    sharing.join();
    // The refused second call must not disturb the first, which still completes and records its
    // cloud project.
    EXPECT_EQ(first.status(), 201) << first.http.body;
    EXPECT_EQ(text("SELECT cloud_project_id FROM sync_state WHERE project_id = 'P'"), "c1");
}

TEST_F(ShareProjectRoutesTest, ALocalRecordFailureWithdrawsTheNewCloudProjectAndLeavesNothing) {
    struct Case {
        std::string name;
        std::string trigger;  // makes one step of the local record fail
        StubReply withdrawal;
        bool warned;
    };
    // The first two rows fail at different steps of the local record, and the withdrawal succeeds.
    // The third repeats the second failure with a gateway that refuses the withdrawal, the one
    // case that expects a warning.
    const Case cases[] = {
        {"storing a baseline operation", "BEFORE INSERT ON sync_op", StubReply{200, R"({"archived":true})"}, false},
        {"inserting the sync state", "BEFORE INSERT ON sync_state", StubReply{200, "{}"}, false},
        {"withdrawal refused", "BEFORE INSERT ON sync_state", StubReply{500, "down"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A temporary trigger is seen only by the connection that created it, so it must be made
        // through the same state_->db the share writes with. RAISE(ABORT) undoes only the failing
        // statement; rows written earlier by the share disappear only if its transaction is rolled
        // back.
        exec("CREATE TEMP TRIGGER refuse_share " + c.trigger + " BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
        const std::size_t before = stub_.request_count();
        // Replies are bound to paths, so creation and withdrawal each get their own. The c1 in the
        // second path is the id from the first reply.
        stub_.push_for("/v1/orgs/o1/projects", StubReply{201, kShared});
        stub_.push_for("/v1/orgs/o1/projects/c1", c.withdrawal);
        logging::Capture capture;
        Response answer = share("P", R"({"org_id":"o1"})");
        EXPECT_EQ(answer.status(), 500);
        // The caller is told the local cause, also when the withdrawal fails after it.
        EXPECT_NE(answer.http.body.find("disk is full"), std::string::npos) << answer.http.body;
        // Two requests: the creation and one withdrawal, which is not repeated even when it is
        // refused with 500.
        ASSERT_EQ(stub_.request_count(), before + 2);
        const auto withdrawn = stub_.requests().back();
        EXPECT_EQ(withdrawn.method, "DELETE");
        // The withdrawal uses the caller's own token, the same one that created the project.
        EXPECT_EQ(withdrawn.header("Authorization"), "Bearer tok");
        // Counts the matching log records: one if the withdrawal was refused, none if it went
        // through.
        EXPECT_EQ(capture.find("could not withdraw the cloud project after the local share failed; the organisation "
                               "keeps it").size(),
                  c.warned ? 1u : 0u);
        // Dropped in every round, because the next one creates a trigger of the same name.
        exec("DROP TRIGGER refuse_share;");
        // Holds for the refused withdrawal too: the cloud project may remain at the gateway, but
        // locally the project is unshared.
        expect_unshared();
    }
}

}  // namespace share_project_routes_test
}  // namespace kestrune::api::handlers
