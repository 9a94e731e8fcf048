// The version-history routes through the real router: an entity's events on the page's route
// (with the verified mark) and an agent's (confined to its project), the snapshot list, and a
// snapshot handed in by the page, refused before it is stored when no rollback could read it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "api/api_test_support.hpp"
#include "api/records/version_responses.hpp"
#include "db/queries/spec_snapshots.hpp"
#include "support/temp_folder.hpp"
#include "api/routes.hpp"
#include "db/connection.hpp"
#include "db/schema/version_schema.hpp"

namespace kestrune::api {
namespace {

using nlohmann::json;
using testing::kTestToken;

// The two tokens fill the mcp_token column of P and Q, so the token sent is what decides which
// project an agent request speaks for.
const std::string kTokenP(64, 'a');
const std::string kTokenQ(64, 'b');

// The body an empty plan captures to.
constexpr std::string_view kEmptyState =
    R"({"projects":[],"phases":[],"tasks":[],"decisions":[],"hooks":[],"context_nodes":[],"context_edges":[],"file_mappings":[]})";

// The fixture keeps two databases: the main one holds the entities and sync_op, the version one
// holds spec_event and spec_snapshot. The op_id of an event is what ties it to an operation in the
// other database. Both are built anew for each test, so ids start at 1 and tests may name them
// outright.
class VersionRoutesTest : public ::testing::Test {
protected:
    // The version database is opened, migrated and filled before it is handed to state_, and
    // requests go out only after that. A failed assertion here ends the setup, and the test body
    // is then not run.
    void SetUp() override {
        // The edge and the mapping carry no inactive flag of their own. They point at the node
        // 'retired', whose active is 0, and that is what the agent cases for them rest on.
        state_ = testing::test_state_with_main_db(
            "INSERT INTO project (id, name, goal_statement, mcp_token) VALUES "
            "('P', 'Project', '', '" + kTokenP + "'), ('Q', 'Other', '', '" + kTokenQ + "');"
            "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1), ('QH', 'Q', 'q', 1);"
            "INSERT INTO task (id, phase_id, name, status) VALUES ('T', 'PH', 'mine', 'pending'), ('QT', 'QH', 'theirs', 'pending');"
            "INSERT INTO context_node (id, project_id, name, type, scope_level, content, active) VALUES "
            "('live', 'P', 'live', 'rule', 'project', 'x', 1), ('retired', 'P', 'old', 'rule', 'project', 'x', 0);"
            "INSERT INTO context_edge (id, source_node_id, target_node_id, relationship, origin) VALUES "
            "('to-retired', 'live', 'retired', 'related_to', 'manual');"
            "INSERT INTO file_mapping (id, project_id, glob_pattern, context_node_id) VALUES "
            "('fm-retired', 'P', 'src/*.rs', 'retired');"
            // o1 arrived verified from another device; o2 is this device's own operation.
            "INSERT INTO sync_op (op_id, project_id, device_id, counter, entity, entity_id, kind, actor, verified_at) VALUES "
            "('o1', 'P', 'd2', 1, 'task', 'T', 'update', 'user', '2026-01-01T00:00:00.000Z'),"
            "('o2', 'P', 'd1', 1, 'task', 'T', 'update', 'user', NULL);");
        auto conn = db::Connection::open(folder_ / "kestrune.version.db");
        // The rows below take the ids 1 to 8 in the order they are written, and the expected event
        // ids in the tests refer to them: T has 1 to 4, the project event is 5, the constraint
        // event 6, the deleted task 7 and the retired node 8. Add new rows at the end, or those
        // lists shift.
        ASSERT_TRUE(conn && db::schema::migrate_version_db(*conn));
        // Three events of T share one instant: the order is by id alone.
        ASSERT_TRUE(conn->execute_batch(
            "INSERT INTO spec_event (timestamp, entity_type, entity_id, event_type, field_changed, old_value, new_value, "
            "actor, op_id) VALUES "
            "('2026-01-01T00:00:00.000Z', 'task', 'T', 'create', NULL, NULL, NULL, 'user', NULL),"
            "('2026-01-01T00:00:01.000Z', 'task', 'T', 'update', 'name', 'a', 'b', 'user', 'o1'),"
            "('2026-01-01T00:00:01.000Z', 'task', 'T', 'update', 'status', 'todo', 'doing', 'user', 'o2'),"
            "('2026-01-01T00:00:01.000Z', 'task', 'T', 'update', 'spec', '', 'x', 'user', 'o1'),"
            "('2026-01-01T00:00:02.000Z', 'project', 'P', 'update', 'name', 'p', 'Project', 'agent', NULL),"
            "('2026-01-01T00:00:02.000Z', 'constraint', 'P', 'update', NULL, NULL, NULL, 'user', NULL),"
            "('2026-01-01T00:00:03.000Z', 'task', 'gone', 'delete', NULL, '{\"phase_id\":\"PH\"}', NULL, 'user', NULL),"
            "('2026-01-01T00:00:03.000Z', 'context_node', 'retired', 'update', 'active', '1', '0', 'user', NULL);"));
        // From here on the connection belongs to state_ and is reached through its lock.
        state_->version_db = std::make_unique<app::GuardedConnection>(std::make_unique<db::Connection>(std::move(*conn)));
    }

    // Builds a new router over the shared state_ for each request, so what one request stores is
    // there for the next. The content type is added only when there is a body, which is why the
    // headers are taken by value.
    Response send(const std::string& method, const std::string& target,
                  std::vector<std::pair<std::string, std::string>> headers, std::string body = {}) {
        const Router router = build_router(state_);
        if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
        return testing::run(router, testing::make_request(method, target, std::move(headers)), std::move(body));
    }
    // Sends the local token without the UI capability. That is enough for the event history, and
    // it lets a test show that another route refuses the same caller.
    Response internal(const std::string& method, const std::string& path, std::string body = {}) {
        return send(method, "/api/v1/internal" + path, {{"X-Kestrune-Local-Token", kTestToken}}, std::move(body));
    }
    // As the page sends it: the local token and the page's UI capability.
    Response page(const std::string& method, const std::string& path, std::string body = {}) {
        return send(method, "/api/v1/internal" + path,
                    {{"X-Kestrune-Local-Token", kTestToken}, {"X-Kestrune-UI-Capability", state_->ui_capability}},
                    std::move(body));
    }
    // The query is appended as it stands, with no encoding, so callers must pass text that is
    // already fit for a URL.
    Response mcp(const std::string& token, const std::string& query) {
        return send("GET", "/api/v1/mcp/version/events?" + query, {{"X-Kestrune-Project-Token", token}});
    }

    // A streamed answer's body, read to its end as a client would.
    static std::string body_of(const Response& response) {
        // An answer without a stream already has its whole body in place.
        if (!response.http.stream) return response.http.body;
        std::string body;
        bool closed = false;
        // The deadline keeps a stream that never closes from hanging the run: after ten seconds
        // the part read so far is returned, and the caller's own checks have to notice that it is
        // short.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!closed && std::chrono::steady_clock::now() < until) {
            // The chunks are added before closed is looked at again, so those handed over in the
            // round that reports the end are not lost.
            for (auto& chunk : response.http.stream->drain(closed)) body += chunk;
            if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return body;
    }

    // Counts the stored rows directly in the database, so a refused request is judged by what it
    // left behind and not by its answer. A failed query gives -1, which matches no expected count.
    std::int64_t snapshot_count() {
        auto conn = state_->version_db->lock();
        auto value = (**conn)->query_value("SELECT COUNT(*) FROM spec_snapshot");
        return value && *value ? std::get<std::int64_t>(**value) : -1;
    }

    // Keeps the order of the array, so comparing the result checks the sorting as well as the
    // selection. It serves events and snapshots alike, since both carry a numeric id.
    static std::vector<std::int64_t> ids(const json& events) {
        std::vector<std::int64_t> out;
        for (const auto& event : events) out.push_back(event["id"].get<std::int64_t>());
        return out;
    }

    // Members are destroyed in reverse order, so state_ gives up its hold on the open database
    // before the folder object goes. Keep this one declared first.
    kestrune::testing::TempFolder folder_{"version-routes"};
    std::shared_ptr<app::AppState> state_;
};

TEST_F(VersionRoutesTest, PageHistoryIsNewestFirstCutByTheLimitAsGiven) {
    struct Case {
        const char* query;
        std::vector<std::int64_t> ids;
    };
    // Events 2, 3 and 4 share one second, so the higher id comes first among them and event 1, a
    // second older, comes last. A limit of 2 therefore gives 4 and 3. A limit of 0 is taken
    // literally and gives nothing, while -1 cuts nothing off, as a negative LIMIT does in SQLite.
    const Case cases[] = {
        {"entity_type=task&entity_id=T", {4, 3, 2, 1}},
        {"entity_type=task&entity_id=T&limit=2", {4, 3}},
        {"entity_type=task&entity_id=T&limit=0", {}},
        {"entity_type=task&entity_id=T&limit=-1", {4, 3, 2, 1}},
        // A deleted entity keeps its history; an unknown kind or id has none.
        {"entity_type=task&entity_id=gone", {7}},
        {"entity_type=nonsense&entity_id=T", {}},
        {"entity_type=task&entity_id=nobody", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const Response answer = internal("GET", std::string("/version/events?") + c.query);
        ASSERT_EQ(answer.status(), 200) << answer.http.body;
        EXPECT_EQ(ids(json::parse(answer.http.body)), c.ids);
    }
    // A query that cannot be read is refused with plain text, not with the JSON error object, and
    // the wording is compared in full. A limit of 1.5 fails in the same way because it is no whole
    // number.
    const Response missing = internal("GET", "/version/events?entity_type=task");
    EXPECT_EQ(missing.status(), 400);
    EXPECT_EQ(missing.http.body, "Failed to deserialize query string: missing field `entity_id`");
    EXPECT_EQ(internal("GET", "/version/events?entity_type=task&entity_id=T&limit=1.5").status(), 400);
}

TEST_F(VersionRoutesTest, PageHistoryMarksEventsWhoseOperationArrivedVerified) {
    const Response answer = internal("GET", "/version/events?entity_type=task&entity_id=T");
    ASSERT_EQ(answer.status(), 200) << answer.http.body;
    const json events = json::parse(answer.http.body);
    // Events sharing o1 read the same; this device's own o2 and an event without operation read false.
    std::vector<bool> verified;
    // From id 4 down to id 1 the operations are o1, o2, o1 and none. A row in sync_op is not
    // enough to be marked: o2 has one, but its verified_at is NULL.
    for (const auto& event : events) verified.push_back(event["verified"].get<bool>());
    EXPECT_EQ(verified, (std::vector<bool>{true, false, true, false}));
    // Cuts the text after the first event's closing brace to pin its field order and its nulls,
    // which parsing would hide. This needs at least two events: with one, find gives npos, adding
    // 1 wraps to 0, and an empty text is compared.
    EXPECT_EQ(answer.http.body.substr(0, answer.http.body.find("},") + 1),
              R"([{"id":4,"timestamp":"2026-01-01T00:00:01.000Z","entity_type":"task","entity_id":"T",)"
              R"("event_type":"update","field_changed":"spec","old_value":"","new_value":"x","actor":"user",)"
              R"("actor_detail":"","snapshot_id":null,"op_id":"o1","verified":true})");
}

// More operations than one lookup binds: the marks come out as one lookup would give them.
TEST_F(VersionRoutesTest, VerifiedMarksHoldAcrossLookupGroups) {
    {
        // The braces end each lock once its rows are in, so the test holds none while the request
        // runs. The recursion starts at 0 and stops at 1000, which makes 1001 operations. Those
        // divisible by 7 are verified, 143 in all, and the CASE without an ELSE leaves the others
        // NULL.
        auto held = db::db_lock_guard(*state_->db, "test::seed");
        ASSERT_TRUE(held.guard->execute_batch(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
            "INSERT INTO sync_op (op_id, project_id, device_id, counter, entity, entity_id, kind, actor, verified_at) "
            "SELECT printf('bulk-%04d', i), 'P', 'd2', i, 'phase', 'PH', 'update', 'user', "
            "CASE WHEN i % 7 = 0 THEN '2026-01-01T00:00:00.000Z' END FROM n;"));
    }
    {
        auto conn = state_->version_db->lock();
        // Writes one event for each operation under the same op_id text. No timestamp is given,
        // and the check below reads the number from op_id, so it does not depend on the order of
        // the answer.
        ASSERT_TRUE((**conn)->execute_batch(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
            "INSERT INTO spec_event (entity_type, entity_id, event_type, actor, op_id) "
            "SELECT 'phase', 'PH', 'update', 'user', printf('bulk-%04d', i) FROM n;"));
    }
    const Response answer = internal("GET", "/version/events?entity_type=phase&entity_id=PH");
    ASSERT_EQ(answer.status(), 200) << answer.http.body.substr(0, 200);
    const json events = json::parse(answer.http.body);
    // No limit was asked for, so all 1001 events must come back; a hidden cap would show here.
    ASSERT_EQ(events.size(), 1001u);
    for (const auto& event : events) {
        // Skips the five characters of "bulk-" and reads the rest as decimal: "bulk-0014" gives
        // 14, which is divisible by 7 and so must be marked.
        const int number = std::stoi(event["op_id"].get<std::string>().substr(5));
        ASSERT_EQ(event["verified"].get<bool>(), number % 7 == 0) << event["op_id"];
    }
}

TEST_F(VersionRoutesTest, AgentsReadTheHistoryOfTheirOwnProjectOnly) {
    struct Case {
        const char* token_of;
        const char* type;
        const char* id;
        int status;
        std::vector<std::int64_t> ids;  // when 200
    };
    // Access is decided by the entity and not by its events. The deleted task and the retired node
    // both have an event stored, 7 and 8, and still give 404, while the node 'live' has none and
    // gives 200 with an empty list. A constraint history is asked for under the project's own id.
    const Case cases[] = {
        {"P", "project", "P", 200, {5}},
        {"P", "constraint", "P", 200, {6}},
        {"P", "task", "T", 200, {4, 3, 2, 1}},
        {"Q", "project", "P", 404, {}},
        {"Q", "constraint", "P", 404, {}},
        {"P", "task", "QT", 404, {}},
        {"P", "task", "gone", 404, {}},  // deleted: its history stays out of agents' reach
        {"P", "nonsense", "T", 404, {}},
        {"P", "context_node", "retired", 404, {}},
        {"P", "context_edge", "to-retired", 404, {}},
        {"P", "file_mapping", "fm-retired", 404, {}},
        {"P", "context_node", "live", 200, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.token_of) + " " + c.type + " " + c.id);
        const std::string& token = std::string(c.token_of) == "P" ? kTokenP : kTokenQ;
        const Response answer = mcp(token, std::string("entity_type=") + c.type + "&entity_id=" + c.id);
        ASSERT_EQ(answer.status(), c.status) << answer.http.body;
        if (c.status == 404) {
            // The message only repeats the type and id that were asked for. A task of another
            // project thus reads the same as one that does not exist, and the agent cannot tell
            // the two apart.
            EXPECT_EQ(answer.http.body, R"({"error":{"code":"NOT_FOUND","message":")" + std::string(c.type) + " " +
                                            c.id + R"( not found"}})");
            // A refusal is an error object, not a list, so the event checks below do not apply to
            // it.
            continue;
        }
        const json events = json::parse(answer.http.body);
        EXPECT_EQ(ids(events), c.ids);
        // The mark must be missing altogether, not merely false: it belongs to the page's route.
        for (const auto& event : events) EXPECT_FALSE(event.contains("verified"));
    }
    EXPECT_EQ(mcp(kTokenP, "entity_type=task&entity_id=T&limit=0").http.body, "[]");
}

TEST_F(VersionRoutesTest, SnapshotsAreStoredAsSentAndListedNewestFirst) {
    // The state goes in as a string that holds JSON, so its quotes are escaped once more inside
    // the request body.
    const std::string body = json{{"project_state", kEmptyState}, {"trigger", "manual"}}.dump();
    const Response first = page("POST", "/version/snapshot", body);
    ASSERT_EQ(first.status(), 201) << first.http.body;
    const json stored = json::parse(first.http.body);
    EXPECT_EQ(stored["id"], 1);
    EXPECT_TRUE(stored["timestamp"].is_string());
    EXPECT_EQ(stored["project_state"], kEmptyState);
    EXPECT_EQ(stored["trigger"], "manual");
    EXPECT_TRUE(stored["label"].is_null());
    // Checks on the raw text that id and timestamp come first. The parsed object cannot show this,
    // because nlohmann::json sorts its keys.
    EXPECT_EQ(first.http.body.find(R"({"id":1,"timestamp":")"), 0u);

    const Response second = page(
        "POST", "/version/snapshot",
        json{{"project_state", kEmptyState}, {"trigger", "milestone"}, {"label", "phase done"}}.dump());
    ASSERT_EQ(second.status(), 201) << second.http.body;
    // An explicit null label must be stored like the one left out of the first request: both read
    // back as null.
    const Response third = page("POST", "/version/snapshot",
                                json{{"project_state", kEmptyState}, {"trigger", "auto"}, {"label", nullptr}}.dump());
    ASSERT_EQ(third.status(), 201) << third.http.body;

    const Response listed = page("GET", "/version/snapshots");
    ASSERT_EQ(listed.status(), 200) << listed.http.body;
    // The list may arrive as a stream, so it is gathered through body_of and not read from
    // http.body.
    const std::string listed_body = body_of(listed);
    const json snapshots = json::parse(listed_body);
    EXPECT_EQ(ids(snapshots), (std::vector<std::int64_t>{3, 2, 1}));
    EXPECT_EQ(snapshots[1]["label"], "phase done");
    // The body goes out as one string, its quotes escaped, not as a nested object.
    EXPECT_NE(listed_body.find(R"("project_state":"{\"projects\":[],)"), std::string::npos);
    EXPECT_TRUE(snapshots[0]["label"].is_null());
    // Byte for byte the compact array of the stored rows, each as storing it answered.
    EXPECT_EQ(listed_body, "[" + third.http.body + "," + second.http.body + "," + first.http.body + "]");
}

// "Take snapshot" in the page: the plan as it is now, read by the page alone and handed back as a
// manual snapshot that a rollback can read.
TEST_F(VersionRoutesTest, ThePlanAsItIsNowGoesBackAsAManualSnapshot) {
    // The local token alone is refused here, although it is enough for the event history. The next
    // request adds the capability and passes.
    EXPECT_EQ(internal("GET", "/version/plan").status(), 403);
    const Response plan = page("GET", "/version/plan");
    ASSERT_EQ(plan.status(), 200) << plan.http.body;
    // The plan is a string inside the answer, so it takes a second parse to look into it. The
    // string itself is kept, because it is what gets sent back.
    const std::string state = json::parse(plan.http.body).at("project_state").get<std::string>();
    const json parsed = json::parse(state);
    // Both P and Q are in it: the plan covers the whole database and not a single project.
    ASSERT_EQ(parsed.at("projects").size(), 2u) << state;
    EXPECT_NE(state.find("\"mine\""), std::string::npos) << state;

    const Response stored = page("POST", "/version/snapshot",
                                 json{{"project_state", state}, {"trigger", "manual"}, {"label", "before the agent"}}.dump());
    ASSERT_EQ(stored.status(), 201) << stored.http.body;
    // Compared as text, so storing the plan may not reformat it.
    EXPECT_EQ(json::parse(stored.http.body)["project_state"], state);
    EXPECT_EQ(snapshot_count(), 1);
}

TEST_F(VersionRoutesTest, TheSnapshotListIsWalkedWithoutTheVersionLockAndAsTheClientReads) {
    // Bodies of about 600 kB, so that a few fill the answer's queue.
    const std::string big = std::string(R"({"projects":[],"note":")") + std::string(600'000, 'x') + "\"}";
    {
        auto conn = state_->version_db->lock();
        // Inserted through the query function and not the route, because these bodies lack
        // file_mappings and the route would refuse them. The six rows take the ids 1 to 6.
        for (int i = 0; i < 6; ++i) ASSERT_TRUE(db::queries::insert_spec_snapshot(***conn, big, "manual", std::nullopt));
    }
    const Response listed = page("GET", "/version/snapshots");
    ASSERT_EQ(listed.status(), 200);
    // Must hold before the stream is used below; the rest of the test makes sense only for an
    // answer sent in parts.
    ASSERT_TRUE(listed.http.stream);
    std::string body;
    {
        // Held by a writer for the whole walk, and a snapshot stored meanwhile: the list goes on
        // and shows the rows as they were when it was asked for.
        auto conn = state_->version_db->lock();
        // This row would get id 7. It must not appear in the list, which was asked for before it
        // was stored.
        ASSERT_TRUE(db::queries::insert_spec_snapshot(***conn, kEmptyState, "manual", std::nullopt));
        // A client that reads nothing yet: the answer waits with about two bodies queued, not six.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // time for the writer to fill what nobody reads
        bool closed = false;
        // Takes what is queued at this moment, without waiting for the end.
        for (auto& chunk : listed.http.stream->drain(closed)) body += chunk;
        EXPECT_FALSE(closed);
        // Six bodies come to about 3.6 MB. Anything under three of them, about 1.8 MB, shows that
        // the writer paused for the reader, with some room above the two it is meant to queue.
        EXPECT_LT(body.size(), 3 * big.size());
        // Must stay inside this block: the lock is still held while the rest is read, so a walk
        // that needed it would stall until the deadline and leave the JSON cut short.
        body += body_of(listed);
    }
    const json snapshots = json::parse(body);
    EXPECT_EQ(ids(snapshots), (std::vector<std::int64_t>{6, 5, 4, 3, 2, 1}));
    // The last entry is the oldest row and the last to be sent, so its full body shows that the
    // pause lost nothing.
    EXPECT_EQ(snapshots[5]["project_state"], big);
}

TEST_F(VersionRoutesTest, RefusedSnapshotsStoreNothing) {
    // Equal to the empty plan except that the last list is left out, so the refusal can only be
    // about that field.
    const std::string without_mappings =
        R"({"projects":[],"phases":[],"tasks":[],"decisions":[],"hooks":[],"context_nodes":[],"context_edges":[]})";
    struct Case {
        const char* name;
        std::string body;
        int status;
        std::string message;  // the start of the error message
    };
    const Case cases[] = {
        {"an unknown trigger", json{{"project_state", kEmptyState}, {"trigger", "weekly"}}.dump(), 400,
         R"(snapshot trigger 'weekly' is not accepted: use "manual", "auto" or "milestone")"},
        {"a body without file_mappings", json{{"project_state", without_mappings}, {"trigger", "manual"}}.dump(), 400,
         "missing field `file_mappings` at line 1 column "},
        {"a body that is no JSON", json{{"project_state", "{"}, {"trigger", "manual"}}.dump(), 400, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Response answer = page("POST", "/version/snapshot", c.body);
        ASSERT_EQ(answer.status(), c.status) << answer.http.body;
        const json error = json::parse(answer.http.body)["error"];
        EXPECT_EQ(error["code"], "VALIDATION_ERROR");
        // Only the start is compared. The text about file_mappings ends just before the column
        // number, which is thereby left open.
        EXPECT_EQ(error["message"].get<std::string>().substr(0, c.message.size()), c.message);
        // Counted after each case, so a row stored by mistake is reported under the name of the
        // case that caused it.
        EXPECT_EQ(snapshot_count(), 0);
    }
    // The state must arrive as a string: an embedded object is the body reader's refusal.
    const Response embedded = page("POST", "/version/snapshot", R"({"project_state":{},"trigger":"manual"})");
    // The body is valid JSON of the wrong shape, so it is turned away with 422 before the
    // snapshot's own checks, which answer 400 in the cases above.
    EXPECT_EQ(embedded.status(), 422);
    EXPECT_EQ(snapshot_count(), 0);
}

}  // namespace
}  // namespace kestrune::api
