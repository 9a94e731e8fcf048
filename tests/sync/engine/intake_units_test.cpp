// The receiving side's small guards, each on a real database: the room watermark that moves only
// across unbroken runs, the seq guard, the epoch reset of the local position, unsent updates laid
// over a remote change (and an unreadable one quarantined), and which project ids a room
// operation may name.
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/queries/sync_ops.hpp"
#include "db/queries/sync_state.hpp"
#include "logging/log.hpp"
#include "sync/engine/adoption.hpp"
#include "sync/engine/intake_op.hpp"
#include "sync/engine/reconnect.hpp"
#include "sync/engine/signals.hpp"
#include "sync/engine/epoch_reset.hpp"
#include "sync/engine/live_context.hpp"
#include "sync/engine/pending_updates.hpp"
#include "sync/sync_fixture.hpp"
#include "support/kernel_wait.hpp"

namespace kestrune::sync::engine {
namespace {

using nlohmann::json;

class IntakeUnitsTest : public testing::SyncDbTest {
protected:
    void outbox(std::string op_id, std::int64_t counter, std::optional<std::int64_t> seq, std::string payload,
                std::string entity = "task", std::string entity_id = "T1", std::string kind = "update") {
        auto done = main().execute(
            "INSERT INTO sync_op (op_id, project_id, device_id, counter, seq, kind, entity, entity_id, payload, actor, "
            "created_at, dek_v, nonce, prev_hash, op_hash, sig) VALUES (?1, 'P', 'me', ?2, ?3, ?4, ?5, ?6, ?7, 'user', "
            "'2031-05-06T07:08:09.000Z', 1, 'n', 'p', 'h', 's')",
            op_id, counter, seq, kind, entity, entity_id, payload);
        ASSERT_TRUE(done) << done.error();
    }
    std::vector<std::string> events;
    EventEmitter emitter = [this](std::string_view name, std::string payload) { events.push_back(std::string(name) + " " + payload); };
};

TEST_F(IntakeUnitsTest, TheWatermarkMovesOnlyAcrossUnbrokenRuns) {
    share("P", "editor", "connected");
    exec("UPDATE sync_state SET last_seq = 4 WHERE project_id = 'P'");
    struct Step {
        std::int64_t seq;
        std::int64_t stored_after;
    };
    // 5 moves it; 7 waits beyond the gap; 6 fills it and both land in one write; old numbers do nothing.
    const std::vector<Step> steps{{5, 5}, {7, 5}, {6, 7}, {3, 7}, {7, 7}, {9, 7}, {8, 9}};
    Watermark watermark;
    for (const auto& step : steps) {
        ASSERT_TRUE(advance_watermark(main(), "P", watermark, step.seq));
        EXPECT_EQ(db::queries::read_last_seq(main(), "P").value(), step.stored_after) << "after seq " << step.seq;
    }
    EXPECT_TRUE(watermark.parked_seqs.empty());

    // A stored value above what the phase knows is never lowered.
    exec("UPDATE sync_state SET last_seq = 100 WHERE project_id = 'P'");
    ASSERT_TRUE(advance_watermark(main(), "P", watermark, 10));
    EXPECT_EQ(db::queries::read_last_seq(main(), "P").value(), 100);

    Watermark full;
    full.known_last_seq = 0;
    for (std::int64_t seq = 2; seq < 2 + static_cast<std::int64_t>(kMaxParkedSeqs) + 10; ++seq) {
        ASSERT_TRUE(advance_watermark(main(), "P", full, seq));
    }
    EXPECT_EQ(full.parked_seqs.size(), kMaxParkedSeqs);
}

TEST_F(IntakeUnitsTest, ARemoteOpWithoutAPositiveSeqEndsTheSession) {
    struct Case {
        std::optional<std::int64_t> seq;
        std::string error;  // empty: accepted
    };
    const std::vector<Case> cases{
        {1, ""},
        {0, "sync engine: protocol error: remote op d:1 from room C carries seq 0 (must be positive)"},
        {-5, "sync engine: protocol error: remote op d:1 from room C carries seq -5 (must be positive)"},
        {std::nullopt, "sync engine: protocol error: remote op d:1 from room C carries no seq (must be positive)"},
    };
    for (const auto& c : cases) {
        wire::WireOp op;
        op.op_id = "d:1";
        op.seq = c.seq;
        auto checked = check_remote_op_seq(op, "C", "P");
        EXPECT_EQ(checked ? std::string() : checked.error().to_string(), c.error);
    }
}

TEST_F(IntakeUnitsTest, AnEpochResetRetiresTheOldSequenceAndKeepsDeadLetters) {
    share("P", "editor", "connected");
    exec("UPDATE sync_state SET last_seq = 9 WHERE project_id = 'P'");
    outbox("me:1", 1, std::nullopt, "{}");
    outbox("me:2", 2, 7, "{}");
    outbox("me:3", 3, -1, "{}");
    outbox("me:4", 4, -2, "{}");
    exec("INSERT INTO sync_chain_head (project_id, device_id, op_hash, seq, verified_at) VALUES ('P', 'other', 'h', 3, 'now'), "
         "('Q', 'other', 'h', 3, 'now')");

    ASSERT_TRUE(reset_local_sync_state(main(), &emitter, "P", 4));
    EXPECT_EQ(rows("SELECT op_id, IFNULL(seq, 'NULL'), IFNULL(op_hash, 'unsealed') FROM sync_op ORDER BY counter"),
              (std::vector<std::string>{"me:1|NULL|unsealed", "me:2|-1|unsealed", "me:3|-1|unsealed", "me:4|-2|h"}));
    EXPECT_EQ(rows("SELECT project_id FROM sync_chain_head"), std::vector<std::string>{"Q"});
    EXPECT_EQ(db::queries::read_last_seq(main(), "P").value(), 0);
    EXPECT_EQ(events, std::vector<std::string>{R"(sync-room-reset {"project_id":"P"})"});

    // Without an emitter (a device that never held a position in the room) the window is not told.
    events.clear();
    ASSERT_TRUE(reset_local_sync_state(main(), nullptr, "P", 5));
    EXPECT_TRUE(events.empty());
}

TEST_F(IntakeUnitsTest, UnsentUpdatesAreLaidOverTheFieldsARemoteUpdateChanged) {
    struct Case {
        std::string name;
        std::vector<std::string> pending;  // payloads of unsent updates of T1, in counter order
        json remote;                       // the remote operation's payload
        std::string kind = "update";
        std::string row_after;  // name|status|updated_at of T1
    };
    const std::string t1 = "2031-05-06T07:08:09.000Z";
    const std::vector<Case> cases{
        {"the unsent name wins back", {R"({"patch":{"name":"A"}})"}, json{{"patch", {{"name", "B"}}}}, "update", "A|pending|" + t1},
        {"an unsent status is not touched", {R"({"patch":{"status":"done"}})"}, json{{"patch", {{"name", "B"}}}}, "update",
         "B|pending|remote"},
        {"the later unsent update wins", {R"({"patch":{"name":"A"}})", R"({"patch":{"name":"C"}})"},
         json{{"patch", {{"name", "B"}}}}, "update", "C|pending|" + t1},
        {"a name that is no column is not written", {R"({"patch":{"name":"A","nope":1}})"}, json{{"patch", {{"name", "B"}, {"nope", 2}}}},
         "update", "A|pending|" + t1},
        {"a remote create lays nothing over", {R"({"patch":{"name":"A"}})"}, json{{"row", {{"name", "B"}}}}, "create", "B|pending|remote"},
        {"a remote update without a patch object lays nothing over", {R"({"patch":{"name":"A"}})"}, json{{"patch", 3}}, "update",
         "B|pending|remote"},
    };
    for (const auto& c : cases) {
        exec("DELETE FROM sync_op; UPDATE task SET name = 'B', status = 'pending', updated_at = 'remote' WHERE id = 'T1'");
        for (std::size_t i = 0; i < c.pending.size(); ++i) outbox("me:" + std::to_string(i + 5), i + 5, std::nullopt, c.pending[i]);
        auto remote = received("r:1", c.kind == "update" ? OpKind::Update : OpKind::Create, "task", "T1", c.remote);
        auto settled = settle_pending_updates(context(), remote);
        ASSERT_TRUE(settled) << c.name << ": " << settled.error();
        EXPECT_EQ(text("SELECT name || '|' || status || '|' || updated_at FROM task WHERE id = 'T1'"), c.row_after) << c.name;
        EXPECT_EQ(count("sync_op"), static_cast<std::int64_t>(c.pending.size())) << c.name << ": the outbox stays";
    }
}

// The newest unsent update changed another field than the remote one: only the earlier one's name
// is laid over, yet the row keeps the newest one's stamp, as the room will once both are pushed.
TEST_F(IntakeUnitsTest, LaidOverFieldsLeaveTheRowStampedByTheNewestUnsentUpdate) {
    const std::string newest = "2031-05-06T07:08:10.000Z";
    exec("UPDATE task SET name = 'B', status = 'done', updated_at = '" + newest + "' WHERE id = 'T1'");
    outbox("me:5", 5, std::nullopt, R"({"patch":{"name":"A"}})");
    outbox("me:6", 6, std::nullopt, R"({"patch":{"status":"done"}})");
    exec("UPDATE sync_op SET created_at = '" + newest + "' WHERE op_id = 'me:6'");
    auto remote = received("r:1", OpKind::Update, "task", "T1", json{{"patch", {{"name", "B"}}}});
    ASSERT_TRUE(settle_pending_updates(context(), remote));
    EXPECT_EQ(text("SELECT name || '|' || status || '|' || updated_at FROM task WHERE id = 'T1'"), "A|done|" + newest);
}

TEST_F(IntakeUnitsTest, AFieldConflictOfALaidOverColumnIsDroppedBecauseTheUnsentValueStands) {
    // The remote update of name and status recorded a conflict for each; this device's unsent
    // update of name is laid back over it, so only the status really lost here.
    exec("UPDATE task SET name = 'B', status = 'done' WHERE id = 'T1';"
         "INSERT INTO sync_conflict (project_id, op_id, kind, entity, entity_id, field, losing_value, winning_value, "
         "losing_actor, winning_actor) VALUES "
         "('P', 'r:1', 'field', 'task', 'T1', 'name', 'A', 'B', 'local', 'user'),"
         "('P', 'r:1', 'field', 'task', 'T1', 'status', 'review', 'done', 'local', 'user'),"
         "('P', 'r:0', 'field', 'task', 'T1', 'name', 'A0', 'B0', 'local', 'user')");
    outbox("me:5", 5, std::nullopt, R"({"patch":{"name":"A"}})");
    auto remote = received("r:1", OpKind::Update, "task", "T1", json{{"patch", {{"name", "B"}, {"status", "done"}}}});
    ASSERT_TRUE(settle_pending_updates(context(), remote));
    EXPECT_EQ(text("SELECT name FROM task WHERE id = 'T1'"), "A");
    EXPECT_EQ(rows("SELECT op_id || '/' || field FROM sync_conflict ORDER BY op_id, field"),
              (std::vector<std::string>{"r:0/name", "r:1/status"}));
}

TEST_F(IntakeUnitsTest, AnUnreadableUnsentUpdateIsDeadLetteredWithAConflictAndTheRestStillSettles) {
    outbox("me:5", 5, std::nullopt, "{not json");
    outbox("me:6", 6, std::nullopt, R"({"patch":{"name":"A"}})");
    auto remote = received("r:2", OpKind::Update, "task", "T1", json{{"patch", {{"name", "B"}}}});
    auto settled = settle_pending_updates(context(), remote, &emitter);
    ASSERT_TRUE(settled) << settled.error();
    EXPECT_EQ(text("SELECT name FROM task WHERE id = 'T1'"), "A");
    EXPECT_EQ(text("SELECT seq FROM sync_op WHERE op_id = 'me:5'"), "-2");
    const auto recorded = rows("SELECT kind, op_id, field, winning_value IS NULL, losing_actor FROM sync_conflict");
    EXPECT_EQ(recorded, std::vector<std::string>{"integrity|me:5|UNREADABLE|1|local"});
    EXPECT_TRUE(text("SELECT losing_value FROM sync_conflict").starts_with("serialization error: ")) << text("SELECT losing_value FROM sync_conflict");
    EXPECT_EQ(events, std::vector<std::string>{R"(sync-applied {"entities":["task"],"project_id":"P"})"});

    // A second pass finds it out of the outbox and records nothing more.
    ASSERT_TRUE(settle_pending_updates(context(), remote, &emitter));
    EXPECT_EQ(count("sync_conflict"), 1);
}

TEST_F(IntakeUnitsTest, ARoomOpMayNameAnotherProjectOnlyWhileAJoinIsNotYetAdopted) {
    share("Q", "editor", "connected");  // Q: shared here already
    exec("INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('TOKENED', 'x', 'g', 'abc')");
    exec("UPDATE project SET mcp_token = '' WHERE id = 'P'");
    struct Case {
        std::string session, op_project;
        bool allowed;
    };
    const std::vector<Case> cases{
        {"P", "P", true},               // the same project
        {"cloud", "NEW", true},         // a join meets the sharer's id, unknown here
        {"cloud", "P", true},           // a local row with neither sync state nor a token
        {"cloud", "Q", false},          // another shared project
        {"cloud", "TOKENED", false},    // a local project agents already use
        {"P", "NEW", false},            // after adoption every other id is refused
        {"P", "Q", false},
    };
    for (const auto& c : cases) {
        auto refusal = foreign_project_refusal(main(), c.session, "cloud", c.op_project);
        ASSERT_TRUE(refusal) << refusal.error();
        EXPECT_EQ(!refusal->has_value(), c.allowed) << c.session << " -> " << c.op_project;
    }
}

TEST_F(IntakeUnitsTest, AdoptionReKeysTheJoinAndCompletesTheProjectOnce) {
    exec("UPDATE project SET mcp_token = '' WHERE id = 'P'");
    exec("INSERT INTO sync_state (project_id, cloud_project_id, org_id, local_path) VALUES ('cloud', 'cloud', 'org', '/home/me/joined')");
    std::string session = "cloud";
    ASSERT_TRUE(adopt_project_id(main(), session, "P"));
    EXPECT_EQ(session, "P");
    EXPECT_EQ(rows("SELECT project_id FROM sync_state"), std::vector<std::string>{"P"});
    const std::string token = text("SELECT mcp_token FROM project WHERE id = 'P'");
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    EXPECT_EQ(rows("SELECT path FROM repo_connection WHERE project_id = 'P'"), std::vector<std::string>{"/home/me/joined"});

    // Completing again keeps the token and the one connection.
    ASSERT_TRUE(complete_local_project(main(), "P"));
    EXPECT_EQ(text("SELECT mcp_token FROM project WHERE id = 'P'"), token);
    EXPECT_EQ(count("repo_connection"), 1);
    // A project whose row has not arrived yet is left for the next "ready".
    EXPECT_TRUE(complete_local_project(main(), "NOT-YET"));
}

TEST_F(IntakeUnitsTest, AReceivedOpWaitsForAPageWriteInsteadOfFailingOnAStaleRead) {
    // The page holds the write lock; the engine's apply, on its own connection, must wait its busy
    // timeout for it. The page commits once the apply sleeps in that wait, and the apply then
    // goes on with what the page wrote.
    auto page = db::Connection::open(main_path()).value();
    ASSERT_TRUE(page.execute_batch("BEGIN IMMEDIATE; UPDATE task SET status = 'done' WHERE id = 'T1'"));
    auto op = received("r:busy", OpKind::Update, "task", "T1", json{{"base", {{"name", "First"}}}, {"patch", {{"name", "B"}}}});
    std::promise<pid_t> applier_id;
    std::optional<Result<sync::ApplyOutcome>> applied;
    std::thread applier([&] {
        applier_id.set_value(testing::kernel_thread_id());
        applied = apply_local_op(context(), op, true);
    });
    const bool waited = testing::eventually_sleeping(applier_id.get_future().get());
    (void)page.execute_batch("COMMIT");
    applier.join();
    EXPECT_TRUE(waited) << "the apply never waited for the page's write lock";
    ASSERT_TRUE(applied && *applied) << (applied ? applied->error().to_string() : "not run");
    EXPECT_EQ(text("SELECT name || '|' || status FROM task WHERE id = 'T1'"), "B|done");
}

TEST_F(IntakeUnitsTest, AnOpenedOpIsAppliedRepairedOrRefusedAndItsDevicesChainMovesOnEitherWay) {
    share("P", "editor", "connected");
    EngineConfig config{"P", "cloud", "http://127.0.0.1:9", "me", std::nullopt};
    EngineEnvironment environment;
    environment.data_dir = context().data_dir;
    EngineSignals signals;
    ReconnectState reconnect;
    std::string project_id = "P";
    SessionContext session{config, environment, project_id, main(), &version(), signals, reconnect};

    const auto opened_of = [](const LocalOp& op, bool known) {
        seal::VerifiedOp opened;
        opened.seq = op.seq;
        opened.op_id = op.op_id;
        opened.project_id = op.project_id;
        opened.device_id = op.device_id;
        opened.counter = op.counter;
        opened.kind = op.kind;
        opened.entity = op.entity;
        opened.entity_id = op.entity_id;
        opened.actor = op.actor;
        opened.actor_detail = op.actor_detail;
        opened.created_at = op.created_at;
        opened.payload = op.payload;
        opened.op_hash = std::string(32, '\x05');
        opened.known = known;
        return opened;
    };
    const auto wire_of = [](const LocalOp& op) {
        wire::WireOp w;
        w.op_id = op.op_id;
        w.project_id = op.project_id;
        w.device_id = op.device_id;
        w.seq = op.seq;
        w.enc.dek_v = 1;
        w.enc.nonce = "bm9uY2U=";
        w.prev_hash = "cHJldg==";
        w.sig = "c2ln";
        return w;
    };
    const std::string hash_b64 = "BQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQU=";

    // Another device's update: applied, its seal stored, its chain head moved.
    auto update = received("other:1", OpKind::Update, "task", "T1", json{{"base", {{"name", "First"}}}, {"patch", {{"name", "B"}}}});
    update.device_id = "other";
    auto applied = take_in_opened_op(session, wire_of(update), opened_of(update, false));
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(*applied, IntakeResult::Applied);
    EXPECT_EQ(text("SELECT name FROM task WHERE id = 'T1'"), "B");
    EXPECT_EQ(text("SELECT op_hash || '|' || sig || '|' || (verified_at IS NOT NULL) FROM sync_op WHERE op_id = 'other:1'"),
              hash_b64 + "|c2ln|1");
    EXPECT_EQ(text("SELECT op_hash FROM sync_chain_head WHERE device_id = 'other'"), hash_b64);

    // An update of an append-only comment: refused as one integrity conflict, nothing applied, but
    // the device's chain still continues there.
    exec("INSERT INTO task_comment (id, task_id, body, author_kind) VALUES ('C1', 'T1', 'hi', 'human')");
    auto comment = received("other:2", OpKind::Update, "task_comment", "C1", json{{"base", json::object()}, {"patch", {{"body", "x"}}}});
    comment.device_id = "other";
    auto refused = take_in_opened_op(session, wire_of(comment), opened_of(comment, false));
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(*refused, IntakeResult::Refused);
    EXPECT_EQ(text("SELECT body FROM task_comment WHERE id = 'C1'"), "hi");
    EXPECT_EQ(rows("SELECT kind, op_id, winning_value IS NULL, losing_actor, winning_actor FROM sync_conflict"),
              std::vector<std::string>{"integrity|other:2|1||remote"});
    EXPECT_EQ(text("SELECT seq FROM sync_chain_head WHERE device_id = 'other'"), std::to_string(*comment.seq));

    // An update of another project's task, refused inside the apply's own transaction: the chain
    // head still moves to it.
    auto foreign = received("other:3", OpKind::Update, "task", "QT", json{{"base", {{"name", "Other"}}}, {"patch", {{"name", "x"}}}});
    foreign.device_id = "other";
    foreign.seq = 30;
    auto refused_row = take_in_opened_op(session, wire_of(foreign), opened_of(foreign, false));
    ASSERT_TRUE(refused_row) << refused_row.error();
    EXPECT_EQ(*refused_row, IntakeResult::Refused);
    EXPECT_EQ(text("SELECT name FROM task WHERE id = 'QT'"), "Other");
    EXPECT_EQ(text("SELECT seq FROM sync_chain_head WHERE device_id = 'other'"), "30");

    // The row, the log entry and the verified seal stand or fall together: a seal store that the
    // database refuses leaves neither the row change nor the log entry (a refusal like any other).
    exec("CREATE TEMP TRIGGER no_seal BEFORE UPDATE OF op_hash ON sync_op BEGIN SELECT RAISE(ABORT, 'no seal'); END");
    auto unsealed = received("other:4", OpKind::Update, "task", "T2", json{{"base", {{"name", "Second"}}}, {"patch", {{"name", "y"}}}});
    unsealed.device_id = "other";
    unsealed.seq = 31;
    auto kept_out = take_in_opened_op(session, wire_of(unsealed), opened_of(unsealed, false));
    exec("DROP TRIGGER no_seal");
    ASSERT_TRUE(kept_out) << kept_out.error();
    EXPECT_EQ(*kept_out, IntakeResult::Refused);
    EXPECT_EQ(text("SELECT name FROM task WHERE id = 'T2'"), "Second");
    EXPECT_EQ(text("SELECT COUNT(*) FROM sync_op WHERE op_id = 'other:4'"), "0");
    EXPECT_EQ(text("SELECT seq FROM sync_chain_head WHERE device_id = 'other'"), "31");

    // This device's own operation redelivered with a seq while its acknowledgement was lost.
    outbox("me:9", 9, std::nullopt, R"({"patch":{"status":"done"},"base":{}})");
    auto own = received("me:9", OpKind::Update, "task", "T1", json{{"base", json::object()}, {"patch", {{"status", "done"}}}});
    own.device_id = "me";
    own.seq = 42;
    logging::Capture capture;
    auto repaired = take_in_opened_op(session, wire_of(own), opened_of(own, true));
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_EQ(*repaired, IntakeResult::Skipped);
    EXPECT_EQ(text("SELECT seq FROM sync_op WHERE op_id = 'me:9'"), "42");
    EXPECT_EQ(capture.find("lost ack repaired from own-op redelivery").size(), 1u);
    EXPECT_EQ(text("SELECT COUNT(*) FROM sync_chain_head WHERE device_id = 'me'"), "0");
}

}  // namespace
}  // namespace kestrune::sync::engine
