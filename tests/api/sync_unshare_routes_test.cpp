// The routes that end or revive a shared project's link on this computer, through the real router:
// DELETE /project/:id/share (answer, rows, the "unshared" event, refusals), POST
// /sync/reconnect/:project_id (wake or start, each refusal), and the deletion of a shared project,
// which unlinks it first and fails with the unlink.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "ipc/sync_engine_start.hpp"
#include "support/fake_room_server.hpp"
#include "support/isolated_home.hpp"
#include "support/query_rows.hpp"
#include "sync/engine_registry.hpp"

namespace kestrune::api {
namespace {

using nlohmann::json;
using testing::kTestToken;

// An engine that stands in the registry; whether it was woken, and whether it has ended.
struct StandInEngine : sync::EngineHandle {
    explicit StandInEngine(std::shared_ptr<std::atomic<int>> wakes, bool ended = false)
        : wakes_(std::move(wakes)), ended_(ended) {}
    bool stopped() const override { return ended_.load(); }
    // Stopping takes effect at once because no thread runs behind the handle; that is why join()
    // has nothing to wait for.
    void request_stop() override { ended_.store(true); }
    void wake() override { ++*wakes_; }
    void join() override {}

private:
    std::shared_ptr<std::atomic<int>> wakes_;
    std::atomic<bool> ended_;
};

// Fixture with a database file on disk, one shared project P and one local project L, and a
// recorder for the window events. Tests act through call(), then compare the answer with rows(),
// events() and the state of the engine registry.
class SyncUnshareRoutesTest : public ::testing::Test {
protected:
    // The order matters: SQLite creates a missing database file but not its parent folder, so the
    // directory comes first, and the services are attached once state_->db already points at the
    // file.
    void SetUp() override {
        // The database where an engine started here opens it: it sees the rows seeded below.
        state_ = testing::test_state();
        state_->app_data_dir = home_.root();
        std::filesystem::create_directories(home_.root() / ".kestrune");
        state_->db = std::make_shared<db::DbMutex>(
            kestrune::testing::migrated_main_db(home_.root() / ".kestrune" / "kestrune.db"));
        // The seed covers the three forms of `seq` in sync_op: 'a' holds a positive number (4),
        // 'b' and 'c' hold NULL, 'e' is already negative (-2). The counts and markers checked
        // after an unshare follow from these four rows.
        app::attach_services(*state_);
        exec("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Shared', ''), ('L', 'Local', '');"
             "INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('P', 'cP', 'o');"
             "INSERT INTO sync_chain_head (project_id, device_id, op_hash, verified_at) VALUES ('P', 'd', 'h', 'now');"
             "INSERT INTO sync_conflict (project_id, op_id, kind, entity, entity_id) VALUES ('P', 'x', 'field', 'task', 't');"
             "INSERT INTO sync_op (op_id, project_id, device_id, counter, seq, kind, entity, entity_id, actor) VALUES "
             "('a', 'P', 'd', 1, 4, 'update', 'task', 't', 'user'), ('b', 'P', 'd', 2, NULL, 'update', 'task', 't', 'user'),"
             "('c', 'P', 'd', 3, NULL, 'update', 'task', 't', 'user'), ('e', 'P', 'd', 4, -2, 'update', 'task', 't', 'user');");
        *state_->sync_event_emitter.lock_ignoring_poison() = std::make_shared<const app::WindowEmitter>(
            [this](std::string_view event, std::string payload) {
                // The emitter can be called from another thread while the test reads the list, so
                // both sides take this mutex.
                std::lock_guard hold(events_mutex_);
                events_.push_back(std::string(event) + " " + payload);
            });
    }
    // Engines are stopped while the fixture's members still exist. The emitter captures `this`, so
    // an engine outliving the fixture could write into a destroyed events_.
    void TearDown() override { ipc::stop_sync_engines(*state_); }

    // A failed ASSERT leaves this helper but not the calling test, which goes on with the failure
    // recorded. The lock is released on return, so a route called next can take it.
    void exec(const std::string& sql) {
        auto held = db::lock_db(*state_->db, "test");
        ASSERT_TRUE(held);
        auto done = (*held)->execute_batch(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }

    // Builds a new router over the current state for each call, so a test may change state_
    // between requests. With `page` false the request carries the local token but not the UI
    // capability, which the routes tested here answer with 403.
    Response call(std::string method, std::string path, bool page = true) {
        const Router router = build_router(state_);
        std::vector<std::pair<std::string, std::string>> headers = {{"X-Kestrune-Local-Token", kTestToken}};
        if (page) headers.emplace_back("X-Kestrune-UI-Capability", state_->ui_capability);
        return testing::run(router, testing::make_request(std::move(method), "/api/v1/internal" + path, headers));
    }
    // Joins code and message as "CODE text" so that one comparison checks both. Parsing does not
    // throw: an empty or non-JSON body yields a discarded value, which is no object, and the raw
    // body is returned. An object body has to carry an "error" member.
    static std::string message(const Response& answer) {
        const auto body = json::parse(answer.http.body, nullptr, false);
        return body.is_object() ? body["error"].value("code", "") + " " + body["error"].value("message", "") : answer.http.body;
    }
    // Queries that need two columns join them in SQL, as in 'a:-1', so that each row can be
    // compared as one string.
    std::vector<std::string> rows(const std::string& sql) {
        auto held = db::lock_db(*state_->db, "test");
        return kestrune::testing::query_rows(**held, sql);
    }
    std::vector<std::string> events() {
        std::lock_guard hold(events_mutex_);
        return events_;
    }
    void stand_in(const std::string& project_id, bool ended = false) {
        ASSERT_TRUE(state_->sync_engines->start_engine(project_id, [&]() -> Result<std::unique_ptr<sync::EngineHandle>> {
            return std::make_unique<StandInEngine>(wakes_, ended);
        }));
    }

    kestrune::testing::IsolatedHome home_;
    std::shared_ptr<app::AppState> state_;
    std::shared_ptr<std::atomic<int>> wakes_ = std::make_shared<std::atomic<int>>(0);
    std::mutex events_mutex_;
    std::vector<std::string> events_;
};

TEST_F(SyncUnshareRoutesTest, UnshareAnswersTheKeptCountThenAnnouncesTheUnlink) {
    stand_in("P");
    const Response answer = call("DELETE", "/project/P/share");
    ASSERT_EQ(answer.status(), 200) << answer.http.body;
    // Two operations are kept as pending: 'b' and 'c', whose seq is NULL. 'a' (4) and 'e' (-2) do
    // not count.
    EXPECT_EQ(answer.http.body, R"({"unshared":true,"pending_ops_kept":2})");
    // Comparing the whole list also proves that exactly one event was sent.
    EXPECT_EQ(events(), std::vector<std::string>{R"(sync-status-changed {"project_id":"P","status":"unshared"})"});
    EXPECT_FALSE(state_->sync_engines->engine_running("P"));
    // The unlink turns the positive seq 4 into -1, leaves the NULL rows as they are and does not
    // touch the -2 that was already negative.
    EXPECT_EQ(rows("SELECT op_id || ':' || ifnull(seq, 'NULL') FROM sync_op ORDER BY op_id"),
              (std::vector<std::string>{"a:-1", "b:NULL", "c:NULL", "e:-2"}));
    // The seed put rows for P alone into these tables, so an empty table means that P's rows were
    // deleted.
    for (const auto* table : {"sync_state", "sync_chain_head", "sync_conflict"}) {
        EXPECT_TRUE(rows(std::string("SELECT 1 FROM ") + table).empty()) << table;
    }
    EXPECT_EQ(rows("SELECT id FROM project ORDER BY id"), (std::vector<std::string>{"L", "P"}));
}

TEST_F(SyncUnshareRoutesTest, UnshareRefusalsChangeNothingAndSendNoEvent) {
    struct Case {
        std::string path;
        bool page;
        int status;
        std::string message;
    };
    // L has no sync_state row. 'cP' is P's cloud id, which the route does not accept in place of
    // the local id. The third case names a shared project and fails only for the missing UI
    // capability; its empty message means the text is not compared.
    const Case cases[] = {
        {"/project/L/share", true, 404, "NOT_FOUND project is not shared: L"},
        {"/project/cP/share", true, 404, "NOT_FOUND project is not shared: cP"},
        {"/project/P/share", false, 403, ""},
    };
    for (const auto& c : cases) {
        const Response answer = call("DELETE", c.path, c.page);
        EXPECT_EQ(answer.status(), c.status) << c.path << ": " << answer.http.body;
        if (!c.message.empty()) {
            EXPECT_EQ(message(answer), c.message);
        }
    }
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(rows("SELECT project_id FROM sync_state"), std::vector<std::string>{"P"});

    // Once unlinked, a second request finds nothing to unlink.
    ASSERT_EQ(call("DELETE", "/project/P/share").status(), 200);
    const Response again = call("DELETE", "/project/P/share");
    EXPECT_EQ(again.status(), 404);
    EXPECT_EQ(message(again), "NOT_FOUND project is not shared: P");
    // The one event comes from the successful unshare; the repeated request added none.
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(SyncUnshareRoutesTest, UnshareFailingInItsTransactionKeepsTheRowsAndSendsNoEvent) {
    // A TEMP trigger exists only on the connection that created it, so it fires because the route
    // deletes through the same state_->db. ABORT undoes just the failing statement and leaves an
    // open transaction open, so the checks on the other tables below show that no partial unlink
    // was kept.
    exec("CREATE TEMP TRIGGER refuse_unlink BEFORE DELETE ON sync_state BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    const Response answer = call("DELETE", "/project/P/share");
    EXPECT_EQ(answer.status(), 500);
    EXPECT_EQ(message(answer), "INTERNAL_ERROR database error: disk full");
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(rows("SELECT op_id || ':' || ifnull(seq, 'NULL') FROM sync_op WHERE op_id = 'a'"), std::vector<std::string>{"a:4"});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM sync_chain_head"), std::vector<std::string>{"1"});

    // Deleting the project fails with the same error and keeps the project.
    const Response deleted = call("DELETE", "/project/P");
    EXPECT_EQ(deleted.status(), 500);
    EXPECT_EQ(message(deleted), "INTERNAL_ERROR database error: disk full");
    // The project row survives because the unlink failure ends the deletion before it is
    // committed; otherwise a failed unlink could leave sync rows for a project that is gone.
    EXPECT_EQ(rows("SELECT id FROM project WHERE id = 'P'"), std::vector<std::string>{"P"});
    EXPECT_TRUE(events().empty());
}

TEST_F(SyncUnshareRoutesTest, DeletingASharedProjectUnlinksItFirst) {
    stand_in("P");
    const Response deleted = call("DELETE", "/project/P");
    ASSERT_EQ(deleted.status(), 204) << deleted.http.body;
    EXPECT_EQ(events(), std::vector<std::string>{R"(sync-status-changed {"project_id":"P","status":"unshared"})"});
    EXPECT_FALSE(state_->sync_engines->engine_running("P"));
    EXPECT_TRUE(rows("SELECT 1 FROM sync_state").empty());
    // The operation row outlives its project and carries the same -1 marker that a plain unshare
    // leaves.
    EXPECT_EQ(rows("SELECT op_id || ':' || ifnull(seq, 'NULL') FROM sync_op WHERE op_id = 'a'"), std::vector<std::string>{"a:-1"});

    // A local project is deleted without any unlink or event.
    ASSERT_EQ(call("DELETE", "/project/L").status(), 204);
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(SyncUnshareRoutesTest, ReconnectWakesARunningEngineAndRefusesWhatItCannotStart) {
    struct Case {
        std::string project;
        std::string gateway;  // empty: none configured
        int status;
        std::string body;
    };
    // L is given a gateway so that its 404 can come only from the missing sync_state row. P has
    // that row, so its 503 comes from the missing gateway.
    const Case cases[] = {
        {"L", "http://127.0.0.1:9", 404, "NOT_FOUND project L is not synced (no sync_state row)"},
        {"P", "", 503, "SYNC_RECONNECT_FAILED gateway URL is not configured; cannot reconnect"},
    };
    for (const auto& c : cases) {
        state_->gateway_url = c.gateway.empty() ? std::nullopt : std::optional<std::string>(c.gateway);
        const Response answer = call("POST", "/sync/reconnect/" + c.project);
        EXPECT_EQ(answer.status(), c.status) << c.project << ": " << answer.http.body;
        EXPECT_EQ(message(answer), c.body);
    }
    // A stopped engine's handle is no engine: without a gateway nothing can replace it.
    stand_in("P", true);
    EXPECT_EQ(call("POST", "/sync/reconnect/P").status(), 503);
    EXPECT_FALSE(state_->sync_engines->engine_running("P"));

    // The last case above left gateway_url empty, so this also shows that waking a running engine
    // needs no gateway.
    stand_in("P");
    const Response woken = call("POST", "/sync/reconnect/P");
    ASSERT_EQ(woken.status(), 200) << woken.http.body;
    EXPECT_EQ(woken.http.body, R"({"spawned":false})");
    EXPECT_EQ(wakes_->load(), 1);
    EXPECT_EQ(call("POST", "/sync/reconnect/P", false).status(), 403);
    // Still 1: the request without the UI capability was refused before it reached the engine.
    EXPECT_EQ(wakes_->load(), 1);
}

TEST_F(SyncUnshareRoutesTest, ReconnectStartsAnEngineOnceThenWakesIt) {
    kestrune::testing::FakeRoomServer room;
    // The silent room keeps the new engine waiting, so it is still running when the second
    // reconnect and the unshare arrive.
    room.set_silent(true);
    state_->gateway_url = room.url();
    // An engine that ended by itself leaves a handle behind; it is replaced, not woken.
    stand_in("P", true);
    const Response started = call("POST", "/sync/reconnect/P");
    ASSERT_EQ(started.status(), 200) << started.http.body;
    EXPECT_EQ(started.http.body, R"({"spawned":true})");
    EXPECT_TRUE(state_->sync_engines->engine_running("P"));
    const Response again = call("POST", "/sync/reconnect/P");
    EXPECT_EQ(again.http.body, R"({"spawned":false})");
    EXPECT_EQ(wakes_->load(), 0);

    // Unsharing stops the engine that is still waiting for the room.
    ASSERT_EQ(call("DELETE", "/project/P/share").status(), 200);
    // `room` is local to the test body and is destroyed before TearDown runs, so the engine has to
    // be gone by this point.
    EXPECT_FALSE(state_->sync_engines->engine_running("P"));
}

}  // namespace
}  // namespace kestrune::api
