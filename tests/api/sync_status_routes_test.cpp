// The sync badge and the conflict list through the real router: the status shown with and without
// a running engine, the counters under the project's two ids, the members in their order, and
// the refusals in the database's own words.
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "support/query_rows.hpp"
#include "sync/engine_registry.hpp"

namespace kestrune::api {
namespace {

using nlohmann::json;
using testing::kTestToken;

// P is shared as cP and has operations and conflicts under both ids; N exists but is not shared.
constexpr const char* kBadgeSeed = R"sql(
INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', ''), ('N', 'N', '');
INSERT INTO sync_state (project_id, cloud_project_id, org_id, last_seq, role_cache, status) VALUES
    ('P', 'cP', 'o1', 12, 'maintainer', 'connected');
INSERT INTO sync_op (op_id, project_id, device_id, counter, seq, kind, entity, entity_id, actor) VALUES
    ('d:1', 'P', 'd', 1, NULL, 'update', 'task', 't1', 'user'),
    ('d:2', 'P', 'd', 2, NULL, 'update', 'task', 't1', 'user'),
    ('d:3', 'cP', 'd', 3, NULL, 'create', 'task', 't2', 'user'),
    ('d:4', 'P', 'd', 4, -1, 'update', 'task', 't1', 'user'),
    ('d:5', 'P', 'd', 5, -2, 'update', 'task', 't1', 'user'),
    ('d:6', 'P', 'd', 6, 7, 'update', 'task', 't1', 'user'),
    ('d:7', 'N', 'd', 7, NULL, 'update', 'task', 't1', 'user');
INSERT INTO sync_conflict (id, project_id, op_id, kind, entity, entity_id, field, losing_value, winning_value,
                           losing_actor, winning_actor, status, created_at) VALUES
    ('old', 'P', 'd:1', 'field', 'task', 't1', 'name', 'a', 'b', 'local', 'user', 'pending', '2026-01-01T00:00:00.000Z'),
    ('new', 'P', 'd:2', 'delete', 'task', 't2', NULL, NULL, NULL, 'user', 'local', 'pending', '2026-01-02T00:00:00.000Z'),
    ('shut', 'P', 'd:3', 'field', 'task', 't1', 'name', 'a', 'b', 'local', 'user', 'resolved', '2026-01-03T00:00:00.000Z'),
    ('cloud', 'cP', 'd:4', 'field', 'task', 't1', 'name', 'a', 'b', 'local', 'user', 'pending', '2026-01-04T00:00:00.000Z');
)sql";

struct BadgeEngine : sync::EngineHandle {
    bool stopped() const override { return false; }
    void request_stop() override {}
    void wake() override {}
    void join() override {}
};

class SyncStatusRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = testing::test_state_with_main_db(kBadgeSeed);
        router_ = build_router(state_);
    }
    Response get(const std::string& path) {
        return testing::run(router_, testing::make_request("GET", "/api/v1/internal" + path,
                                                           {{"X-Kestrune-Local-Token", kTestToken}}));
    }
    void exec(const std::string& sql) {
        auto held = db::db_lock_guard(*state_->db, "test::exec");
        ASSERT_TRUE(held.guard->execute_batch(sql));
    }
    void run_engine_under(const std::string& id) {
        ASSERT_TRUE(state_->sync_engines->start_engine(id, [] () -> Result<std::unique_ptr<sync::EngineHandle>> {
            return std::make_unique<BadgeEngine>();
        }));
    }

    std::shared_ptr<app::AppState> state_;
    Router router_;
};

TEST_F(SyncStatusRoutesTest, TheBadgeCountsBothIdsAndShowsAStoppedEngineOffline) {
    const Response badge = get("/sync/status/P");
    ASSERT_EQ(badge.status(), 200) << badge.http.body;
    // Waiting operations under the local and the cloud id; pending conflicts under the local id.
    EXPECT_EQ(badge.http.body,
              R"({"status":"offline","last_seq":12,"pending_ops":3,"conflict_count":2,"held_ops":0,"held_reason":null,)"
              R"("role_cache":"maintainer",)"
              R"("cloud_project_id":"cP","next_retry_at":null,"in_step":false,"out_of_step":[],"offline_reason":null})");

    const Response unshared = get("/sync/status/N");
    EXPECT_EQ(unshared.status(), 404);
    EXPECT_EQ(unshared.http.body,
              R"x({"error":{"code":"NOT_FOUND","message":"project N is not synced (no sync_state row)"}})x");
    EXPECT_EQ(get("/sync/conflicts/N").http.body, R"({"conflicts":[]})");
}

TEST_F(SyncStatusRoutesTest, TheStatusShownFollowsTheEngine) {
    struct Case {
        std::string stored;
        std::string engine_under;  // empty: no engine runs
        std::string shown;
    };
    const Case cases[] = {
        {"connected", "", "offline"},        {"syncing", "", "offline"},
        {"offline", "", "offline"},          {"revoked", "", "revoked"},
        {"update_required", "", "update_required"},
        {"syncing", "P", "syncing"},         {"connected", "cP", "connected"},
        {"revoked", "P", "revoked"},
    };
    for (const Case& c : cases) {
        exec("UPDATE sync_state SET status = '" + c.stored + "' WHERE project_id = 'P'");
        if (!c.engine_under.empty()) run_engine_under(c.engine_under);
        const Response badge = get("/sync/status/P");
        ASSERT_EQ(badge.status(), 200) << badge.http.body;
        EXPECT_EQ(json::parse(badge.http.body)["status"], c.shown) << c.stored << " engine under " << c.engine_under;
        for (const std::string id : {"P", "cP"}) state_->sync_engines->take_engine(id);
    }
}

// Connected is in step only while nothing keeps the project from its room; each cause is named in
// words with the action that cures it.
TEST_F(SyncStatusRoutesTest, ConnectedIsInStepOnlyWithNothingHeldNoRefusedSnapshotAndNoStrandedOutbox) {
    struct Case {
        const char* what;
        std::string sql;
        std::string cause;  // empty: in step
        std::string action;
        std::string words;
        bool held_within_round = false;  // not in step, though no cause is named yet
    };
    // A refused operation of this device on task tR, of `kind`, and its conflict with `winning` (SQL).
    const auto refused = [](const std::string& kind, const std::string& winning) {
        return "INSERT OR IGNORE INTO phase (id, project_id, name, phase_order) VALUES ('PHr', 'P', 'R', 1);"
               "INSERT OR IGNORE INTO task (id, phase_id, name, status, task_order) VALUES ('tR', 'PHr', 'R', 'pending', 1);"
               "INSERT INTO sync_op (op_id, project_id, device_id, counter, seq, kind, entity, entity_id, actor) "
               "VALUES ('d:9', 'P', 'd', 9, -2, '" + kind + "', 'task', 'tR', 'user');"
               "INSERT INTO sync_conflict (project_id, op_id, kind, entity, entity_id, field, losing_value, winning_value, "
               "winning_actor) VALUES ('P', 'd:9', 'rejected', 'task', 'tR', 'TOO_LARGE', '{}', " + winning + ", 'server')";
    };
    const std::string held = "INSERT INTO sync_held_op (room_id, op_id, seq, device_id, entity, entity_id, reason, wire_op, held_at) "
                             "VALUES ('cP', 'dev-new:1', 20, 'dev-new', 'task', 't9', ";
    const Case cases[] = {
        {"nothing waits", "", "", "", ""},
        {"a hold within its round", held + "'unknown_device', '{}', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))", "", "", "", true},
        {"a hold past its round", held + "'unknown_device', '{}', '2020-01-01T00:00:00.000Z')", "held", "ask_again",
         "1 change from the room held back past a refetch: signed by a device the organisation's device list does not name yet"},
        {"a hold past its round among later ones",
         held + "'missing_predecessor', '{}', '2020-01-01T00:00:00.000Z');" +
             "INSERT INTO sync_held_op (room_id, op_id, seq, device_id, entity, entity_id, reason, wire_op) VALUES "
             "('cP', 'dev-new:2', 21, 'dev-new', 'task', 't9', 'missing_predecessor', '{}'), "
             "('cP', 'dev-new:3', 22, 'dev-new', 'task', 't9', 'missing_predecessor', '{}')",
         "held", "ask_again",
         "3 changes from the room held back, 1 of them past a refetch: waiting for an earlier operation of the same device"},
        {"a hold the room's copy did not cure", held + "'damaged_predecessor', '{}', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
         "held", "ask_again", "waiting for an earlier operation of device dev-new that arrived damaged"},
        {"a refused snapshot",
         "INSERT INTO sync_conflict (project_id, op_id, kind, entity, entity_id, losing_value, winning_actor) VALUES "
         "('P', 'snapshot:30', 'integrity', 'snapshot', '30', 'snapshot at seq 30 leaves out 1 rows', 'remote')",
         "snapshot_refused", "take_snapshot", "the room's snapshot was refused: snapshot at seq 30 leaves out 1 rows"},
        {"a refused snapshot the member has since passed (a later snapshot, or the operations up to it)",
         "INSERT INTO sync_conflict (project_id, op_id, kind, entity, entity_id, losing_value, winning_actor) VALUES "
         "('P', 'snapshot:30', 'integrity', 'snapshot', '30', 'snapshot at seq 30 leaves out 1 rows', 'remote');"
         "UPDATE sync_state SET last_seq = 30 WHERE project_id = 'P'",
         "", "", ""},
        // A room may name no sealer's role, a maintainer's own snapshot's too: the words call it no editor's.
        {"rows left out of a snapshot the room did not name a maintainer's",
         "INSERT INTO sync_conflict (project_id, op_id, kind, entity, entity_id, field, losing_value, winning_actor) VALUES "
         "('P', 'snapshot:30', 'integrity', 'snapshot', '30', 'awaits_maintainer_rows', '[[\"hook\",\"HK\"]]', 'remote')",
         "awaits_maintainers_snapshot", "take_snapshot",
         "1 row older than the room's log, left out of a snapshot the room did not name a maintainer's, as only a maintainer "
         "may write them, or taken from it on its sealer's word: waiting for a maintainer's snapshot"},
        {"a stranded outbox", "UPDATE sync_op SET created_at = '2020-01-01T00:00:00.000Z' WHERE op_id = 'd:1'",
         "outbox_stranded", "send_again", "3 changes not sent to the room for"},
        // This device's changes the room refused: one taken back keeps nothing out of step, one that
        // stands here does until it is undone here, with nothing the engine could do about it.
        {"a refused update taken back", refused("update", "'{\"name\":\"room\"}'"), "", "", ""},
        {"a refused create whose row is here", refused("create", "NULL"), "refused_change", "",
         "1 change of this member the room refused for good stands here only, the first the create of task tR "
         "(TOO_LARGE): the other members do not have it; undo it here to be in step again"},
        {"a refused create whose row is gone", refused("create", "NULL") + "; DELETE FROM task WHERE id = 'tR'", "", "", ""},
        {"a refused delete whose row is gone", refused("delete", "NULL") + "; DELETE FROM task WHERE id = 'tR'",
         "refused_change", "", "the first the delete of task tR (TOO_LARGE)"},
    };
    run_engine_under("P");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM sync_held_op; DELETE FROM sync_conflict WHERE entity = 'snapshot' OR kind = 'rejected'; "
             "DELETE FROM sync_op WHERE op_id = 'd:9'; "
             "UPDATE sync_state SET last_seq = 12 WHERE project_id = 'P'; UPDATE sync_op SET created_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now');" + c.sql);
        const Response badge = get("/sync/status/P");
        ASSERT_EQ(badge.status(), 200) << badge.http.body;
        const json body = json::parse(badge.http.body);
        EXPECT_EQ(body["status"], "connected");
        EXPECT_EQ(body["in_step"], c.cause.empty() && !c.held_within_round) << body.dump();
        if (c.cause.empty()) {
            EXPECT_EQ(body["out_of_step"], json::array()) << body.dump();
            continue;
        }
        ASSERT_EQ(body["out_of_step"].size(), 1u) << body.dump();
        const json& cause = body["out_of_step"][0];
        EXPECT_EQ(cause["cause"], c.cause);
        EXPECT_EQ(cause["action"], c.action);
        EXPECT_NE(cause["text"].get<std::string>().find(c.words), std::string::npos) << cause.dump();
    }
}

TEST_F(SyncStatusRoutesTest, AnUnreadableSyncStateIsAnInternalErrorInTheDatabasesWords) {
    exec("UPDATE sync_state SET last_seq = 'many' WHERE project_id = 'P'");
    const Response badge = get("/sync/status/P");
    EXPECT_EQ(badge.status(), 500);
    const json body = json::parse(badge.http.body);
    EXPECT_EQ(body["error"]["code"], "INTERNAL_ERROR");
    const std::string message = body["error"]["message"];
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(message.find("database error: "), std::string::npos) << message;
}

TEST_F(SyncStatusRoutesTest, TheListHoldsPendingConflictsNewestFirstWithEveryMember) {
    const Response list = get("/sync/conflicts/P");
    ASSERT_EQ(list.status(), 200) << list.http.body;
    EXPECT_EQ(list.http.body,
              R"({"conflicts":[)"
              R"({"id":"new","op_id":"d:2","kind":"delete","entity":"task","entity_id":"t2","field":null,)"
              R"("losing_value":null,"winning_value":null,"losing_actor":"user","winning_actor":"local",)"
              R"("created_at":"2026-01-02T00:00:00.000Z","can_resolve":true,"resolvable_by":"maintainer"},)"
              R"({"id":"old","op_id":"d:1","kind":"field","entity":"task","entity_id":"t1","field":"name",)"
              R"("losing_value":"a","winning_value":"b","losing_actor":"local","winning_actor":"user",)"
              R"("created_at":"2026-01-01T00:00:00.000Z","can_resolve":true,"resolvable_by":"maintainer"}]})");
    // A required member the database cannot give fails the whole list.
    exec("UPDATE sync_conflict SET created_at = x'31' WHERE id = 'old'");
    const Response broken = get("/sync/conflicts/P");
    EXPECT_EQ(broken.status(), 500) << broken.http.body;
}

// A member whose role cannot resolve a conflict is told which role can, on every entry.
TEST_F(SyncStatusRoutesTest, EachConflictSaysWhetherThisMemberMayResolveItAndWhoMay) {
    for (const auto& [role, can] : {std::pair{"maintainer", true}, {"editor", false}, {"viewer", false}}) {
        SCOPED_TRACE(role);
        exec(std::string("UPDATE sync_state SET role_cache = '") + role + "' WHERE project_id = 'P'");
        const Response list = get("/sync/conflicts/P");
        ASSERT_EQ(list.status(), 200) << list.http.body;
        const json conflicts = json::parse(list.http.body)["conflicts"];
        ASSERT_EQ(conflicts.size(), 2u);
        for (const auto& conflict : conflicts) {
            EXPECT_EQ(conflict["can_resolve"], can);
            EXPECT_EQ(conflict["resolvable_by"], "maintainer");
        }
    }
}

// The badge is read on every page refresh while the operation log grows without bound: its count
// must seek the project's waiting operations, never walk the log. SQLite serves it from the
// partial outbox index or, as it prefers today, from the covering (project_id, seq) index with
// `seq IS NULL` as part of the key; both touch only the waiting rows.
TEST_F(SyncStatusRoutesTest, TheOutboxCountSeeksTheWaitingOperations) {
    auto held = db::db_lock_guard(*state_->db, "test::plan");
    // The count the badge runs, as the status read sends it.
    const auto plan = kestrune::testing::query_rows(
        *held.guard, "EXPLAIN QUERY PLAN SELECT COUNT(*) FROM sync_op WHERE project_id IN (?1, ?2) AND seq IS NULL");
    std::string joined;
    for (const auto& line : plan) joined += line + "\n";
    EXPECT_EQ(joined.find("SCAN"), std::string::npos) << joined;
    const bool outbox = joined.find("USING INDEX idx_sync_op_outbox (project_id=?)") != std::string::npos;
    const bool keyed = joined.find("idx_sync_op_project_seq (project_id=? AND seq=?)") != std::string::npos;
    EXPECT_TRUE(outbox || keyed) << joined;
}

}  // namespace
}  // namespace kestrune::api
