// A real engine taking in what a room sends: a backfill sealed by a second device (one of its
// operations forged), a live operation afterwards, an epoch reset of the room, and a joined
// project that adopts the sharer's project id and then refuses an operation naming another one.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/queries/sync_ops.hpp"
#include "db/queries/sync_state.hpp"
#include "sync/engine/engine.hpp"
#include "sync/engine/reconnect.hpp"
#include "sync/engine_registry.hpp"
#include "support/eventually.hpp"
#include "support/fake_room_server.hpp"
#include "support/isolated_home.hpp"
#include "support/main_db.hpp"
#include "support/room_sealer.hpp"
#include "support/temp_folder.hpp"
#include "util/base64.hpp"

namespace kestrune::sync::engine {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::eventually;
using testing::RoomSealer;

// Each test seeds a migrated database, scripts what the fake room sends before and with its
// "ready", and only then starts a real engine against it. The engine works on its own, so the
// tests poll the database until the status is "connected" before they check rows. What the engine
// emits is collected in a list that the tests read under a mutex. The row helpers build the
// payloads that a second device seals into operations, and their ids must fit together, a task's
// phase and a phase's project.
json phase_row(const std::string& id, const std::string& project) {
    return json{{"row", {{"id", id}, {"project_id", project}, {"name", "Phase " + id}, {"phase_order", 1}}}};
}
json task_row(const std::string& id, const std::string& phase) {
    return json{{"row", {{"id", id}, {"phase_id", phase}, {"name", "Task " + id}, {"status", "pending"}, {"task_order", 1}}}};
}

// Holds all that one engine run needs: folder, database, room, second device and registry. Tests
// change its members or seed rows before start(), because the engine's configuration is built
// there.
struct IntakeRoom {
    testing::TempFolder folder{"intake-room"};
    testing::ScopedEnv env;
    testing::FakeRoomServer room;
    RoomSealer second{"dev-2"};
    std::shared_ptr<EngineRegistry> registry = std::make_shared<EngineRegistry>();
    std::string device_id;
    // Serves both as the registry key and as the project id in the engine's configuration. A join
    // sets it to the cloud id before start().
    std::string engine_id = "P";
    // Mutable so that the const saw() can lock it.
    mutable std::mutex mutex;
    std::vector<std::string> events;
    // The fixed seed gives the same signing key in every run. The two key strings are 44
    // characters long, the length of 32 bytes in padded base64.
    DeviceKeyLoader keys = [] {
        auto signing = seal::SigningKey::from_seed(std::string(32, '\x07'));
        return Result<seal::DeviceKeys>(seal::DeviceKeys{std::string(43, 'S') + "=", std::string(43, 'K') + "=", signing.value()});
    };

    IntakeRoom() {
        env.set(std::string(kDelayDivisorVariable), "1000");
        // The room's roster names the second device's real public key, the one that signatures
        // under "dev-2" are checked against.
        room.set_roster({{"dev-2", second.sign_pubkey()}});
        auto db = testing::migrated_main_db(folder.path() / "kestrune.db");
        // Taken from the database itself, so the engine's configuration and rows seeded with this
        // id agree on which device is the local one.
        device_id = db::queries::ensure_device_id(db).value();
    }
    // The destructor body runs before any member is destroyed. The emitter writes to events and
    // mutex through this object, so the engines have to be stopped first.
    ~IntakeRoom() { stop_all_engines(*registry); }

    // A failed ASSERT here leaves only this helper; the test itself runs on with the failure
    // recorded.
    void exec(std::string_view sql) {
        auto db = reader();
        auto done = db.execute_batch(sql);
        ASSERT_TRUE(done) << done.error();
    }
    void start() {
        EngineEnvironment e;
        e.data_dir = folder.path();
        e.bearer = [] { return std::optional<std::string>("tok-1"); };
        // Name and payload are joined by one space, and saw() compares the whole string, so an
        // expected event must match the payload's text exactly, member order included.
        e.emitter = std::make_shared<const EventEmitter>([this](std::string_view name, std::string payload) {
            std::lock_guard lock(mutex);
            events.push_back(std::string(name) + " " + payload);
        });
        e.registry = registry;
        e.connect_timeout = 2s;
        e.device_keys = keys;
        EngineConfig config{engine_id, "C", room.url(), device_id, std::nullopt};
        ASSERT_TRUE(registry->start_engine(engine_id, [&] { return launch_engine(config, e); }));
    }
    db::Connection reader() { return db::Connection::open(folder.path() / "kestrune.db").value(); }
    std::string text(std::string_view sql) {
        auto db = reader();
        auto value = db.query_value(sql).value();
        if (!value) return "<none>";
        if (auto* t = std::get_if<std::string>(&*value)) return *t;
        if (auto* i = std::get_if<std::int64_t>(&*value)) return std::to_string(*i);
        return "NULL";
    }
    bool saw(const std::string& event) const {
        std::lock_guard lock(mutex);
        return std::find(events.begin(), events.end(), event) != events.end();
    }
};

TEST(IntakeRoom, ABackfillFromAnotherDeviceIsAppliedAForgedOpIsOneConflictAndLiveOpsFollow) {
    IntakeRoom fixture;
    fixture.exec("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Shared', 'g');"
                 "INSERT INTO sync_state (project_id, cloud_project_id, org_id, status) VALUES ('P', 'C', 'O', 'offline')");
    auto& dev2 = fixture.second;
    std::vector<wire::WireOp> ops{dev2.seal("P", OpKind::Create, "phase", "PH1", phase_row("PH1", "P"), 1),
                                  dev2.seal("P", OpKind::Create, "task", "T1", task_row("T1", "PH1"), 2)};
    // Same device id, another key: the signature cannot verify against the roster.
    RoomSealer forger{"dev-2", '\x0b', 90};
    // The forged operation takes room position 3, between two genuine ones, so the test also shows
    // that T2 behind it still gets in.
    ops.push_back(forger.seal("P", OpKind::Create, "task", "TX", task_row("TX", "PH1"), 3));
    ops.push_back(dev2.seal("P", OpKind::Create, "task", "T2", task_row("T2", "PH1"), 4));
    // Saved now because sealing T3 further down moves the device's head on.
    const std::string head_after_t2 = dev2.head_b64();
    fixture.room.set_before_ready({RoomSealer::backfill_frame(ops)});
    fixture.room.set_ready(4, 1);
    fixture.start();

    ASSERT_TRUE(eventually([&] { return fixture.text("SELECT status FROM sync_state") == "connected"; }));
    EXPECT_EQ(fixture.text("SELECT group_concat(id, ',') FROM (SELECT id FROM task ORDER BY id)"), "T1,T2");
    // The position reaches 4 although operation 3 was refused: a refused operation does not hold
    // the watermark back.
    EXPECT_EQ(fixture.text("SELECT last_seq FROM sync_state"), "4");
    EXPECT_EQ(fixture.text("SELECT op_hash || '|' || seq FROM sync_chain_head WHERE project_id = 'P' AND device_id = 'dev-2'"),
              head_after_t2 + "|4");
    EXPECT_EQ(fixture.text("SELECT COUNT(*) FROM sync_conflict"), "1");
    // The empty part between two bars is the losing actor, stored as an empty string. A NULL there
    // would turn the whole concatenation into NULL, which is why field is wrapped in IFNULL.
    EXPECT_EQ(fixture.text("SELECT kind || '|' || op_id || '|' || losing_value || '|' || winning_value || '|' || losing_actor || '|' "
                           "|| winning_actor || '|' || IFNULL(field, 'NULL') FROM sync_conflict"),
              "integrity|dev-2:90|BAD_SIG|sync unseal: signature does not verify||remote|NULL");
    // The three are PH1, T1 and T2; the forged TX is not among them.
    EXPECT_EQ(fixture.text("SELECT COUNT(*) FROM sync_op WHERE verified_at IS NOT NULL"), "3");
    // The forged operation may be a copy damaged in transit: the room is asked for it once more (a
    // second session whose hello starts just below it), each session fetching the roster once for
    // it beyond its own fetch; the second copy fails alike and the one conflict stays.
    int device_fetches = 0;
    for (const auto& request : fixture.room.rest_requests()) device_fetches += request.target == "/v1/orgs/O/devices";
    // Two sessions, each with its own fetch and one more for the forged operation, make 4.
    EXPECT_EQ(device_fetches, 4);
    std::vector<std::int64_t> hellos;
    for (const auto& frame : fixture.room.frames()) {
        // Parsing without exceptions yields a discarded value for a bad frame, which the
        // is_object() check then skips.
        const auto parsed = nlohmann::json::parse(frame, nullptr, false);
        if (parsed.is_object() && parsed.value("kind", "") == "hello") hellos.push_back(parsed.value("last_seq", std::int64_t{-1}));
    }
    EXPECT_EQ(hellos, (std::vector<std::int64_t>{0, 2}));

    fixture.room.send_to_all(RoomSealer::op_frame(dev2.seal("P", OpKind::Create, "task", "T3", task_row("T3", "PH1"), 5)));
    // Row, event and position are polled one by one, so the test does not depend on their becoming
    // visible together.
    ASSERT_TRUE(eventually([&] { return fixture.text("SELECT COUNT(*) FROM task WHERE id = 'T3'") == "1"; }));
    EXPECT_TRUE(eventually([&] { return fixture.saw(R"(sync-applied {"entities":["task"],"project_id":"P"})"); }));
    EXPECT_TRUE(eventually([&] { return fixture.text("SELECT last_seq FROM sync_state") == "5"; }));
}

TEST(IntakeRoom, AnEpochResetRetiresTheSequencedOpsAndTellsTheWindowWhenAPositionWasHeld) {
    struct Case {
        std::int64_t last_seq, room_epoch;
        bool announced;
    };
    // Either a position above 0 or a known epoch above 0 counts as having been in the room. Only
    // the case with both at 0 stays unannounced.
    for (const Case c : {Case{3, 0, true}, Case{0, 1, true}, Case{0, 0, false}}) {
        IntakeRoom fixture;
        fixture.exec("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Shared', 'g')");
        auto db = fixture.reader();
        ASSERT_TRUE(db.execute("INSERT INTO sync_state (project_id, cloud_project_id, org_id, status, last_seq, room_epoch) "
                               "VALUES ('P', 'C', 'O', 'offline', ?1, ?2)",
                               c.last_seq, c.room_epoch));
        // This device's own operation was already sequenced as 3 and sealed with a hash. After the
        // reset its seq must be -1 and its hash gone.
        ASSERT_TRUE(db.execute("INSERT INTO sync_op (op_id, project_id, device_id, counter, seq, kind, entity, entity_id, actor, "
                               "op_hash) VALUES ('mine:1', 'P', ?1, 1, 3, 'create', 'task', 'T9', 'user', 'h')",
                               fixture.device_id));
        fixture.room.set_before_ready({R"({"kind":"epoch_reset","epoch":2})"});
        fixture.room.set_ready(0, 2);
        fixture.start();
        ASSERT_TRUE(eventually([&] { return fixture.text("SELECT status FROM sync_state") == "connected"; }));
        EXPECT_EQ(fixture.text("SELECT seq || '|' || IFNULL(op_hash, 'unsealed') FROM sync_op WHERE op_id = 'mine:1'"), "-1|unsealed");
        EXPECT_EQ(fixture.text("SELECT last_seq FROM sync_state"), "0");
        // The new epoch comes with the room's re-seed (whatever the role), not with the ready.
        EXPECT_EQ(fixture.text("SELECT room_epoch FROM sync_state"), "2");
        EXPECT_EQ(fixture.saw(R"(sync-room-reset {"project_id":"P"})"), c.announced) << c.last_seq << "/" << c.room_epoch;
        // The first frame is the hello, sent before the reset arrives, so it still carries the old
        // position, for example 3 in the first case.
        const auto hello = nlohmann::json::parse(fixture.room.frames().at(0));
        EXPECT_EQ(hello["last_seq"], c.last_seq);
    }
}

TEST(IntakeRoom, AJoinedProjectAdoptsTheSharersIdAndThenRefusesOpsNamingAnotherProject) {
    IntakeRoom fixture;
    // Until the sharer's project id is known, the join runs under the cloud id, in the registry as
    // well as in sync_state.
    fixture.engine_id = "C";
    fixture.exec("INSERT INTO sync_state (project_id, cloud_project_id, org_id, status, local_path) "
                 "VALUES ('C', 'C', 'O', 'offline', '/home/me/joined');"
                 "INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('MINE', 'Mine', 'g', 'tok');"
                 "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('MPH', 'MINE', 'Mine one', 1)");
    auto& dev2 = fixture.second;
    const json project{{"row", {{"id", "P"}, {"name", "Shared"}, {"goal_statement", "g"}}}};
    // The project row comes first and brings the id P that the session adopts. EVIL is sealed by
    // the genuine second device and its phase MPH exists here, so neither a bad signature nor a
    // missing parent explains the refusal; the project it names does.
    std::vector<wire::WireOp> ops{dev2.seal("P", OpKind::Create, "project", "P", project, 1),
                                  dev2.seal("P", OpKind::Create, "phase", "PH1", phase_row("PH1", "P"), 2),
                                  dev2.seal("MINE", OpKind::Create, "task", "EVIL", task_row("EVIL", "MPH"), 3),
                                  dev2.seal("P", OpKind::Create, "task", "T1", task_row("T1", "PH1"), 4)};
    fixture.room.set_before_ready({RoomSealer::backfill_frame(ops)});
    fixture.room.set_ready(4, 1);
    fixture.start();

    ASSERT_TRUE(eventually([&] { return fixture.text("SELECT status FROM sync_state") == "connected"; }));
    EXPECT_EQ(fixture.text("SELECT project_id FROM sync_state"), "P");
    const std::string token = fixture.text("SELECT mcp_token FROM project WHERE id = 'P'");
    // 64 characters from the lower-case hex digits, as 32 bytes would give.
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    // The folder chosen at the join, kept in local_path, has become the project's repository
    // connection.
    EXPECT_EQ(fixture.text("SELECT path FROM repo_connection WHERE project_id = 'P'"), "/home/me/joined");
    EXPECT_EQ(fixture.text("SELECT COUNT(*) FROM task WHERE id = 'T1'"), "1");
    // The running engine has moved to the new key, and the cloud id no longer finds one.
    EXPECT_TRUE(fixture.registry->engine_running("P"));
    EXPECT_FALSE(fixture.registry->engine_running("C"));

    // The operation naming another local project changed nothing there and is kept as a conflict.
    EXPECT_EQ(fixture.text("SELECT COUNT(*) FROM task WHERE id = 'EVIL'"), "0");
    // The conflict is filed under MINE, the project the operation named, not under the session's
    // P.
    EXPECT_EQ(fixture.text("SELECT kind || '|' || op_id || '|' || project_id FROM sync_conflict"), "integrity|dev-2:3|MINE");
    EXPECT_EQ(fixture.text("SELECT losing_value FROM sync_conflict"),
              "sync engine: operation names project MINE but this room's project here is P; not applied");
}

TEST(IntakeRoom, LiveFramesAnnounceEveryCapabilityAndPresenceAndIgnoreConnectPhaseFrames) {
    IntakeRoom fixture;
    fixture.exec("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Shared', 'g');"
                 "INSERT INTO sync_state (project_id, cloud_project_id, org_id, status, last_seq) VALUES ('P', 'C', 'O', 'offline', 3)");
    // The room's position equals the stored 3, so there is nothing to catch up on.
    fixture.room.set_ready(3, 1);
    fixture.start();
    ASSERT_TRUE(eventually([&] { return fixture.text("SELECT status FROM sync_state") == "connected"; }));
    const auto count = [&](const std::string& event) {
        std::lock_guard lock(fixture.mutex);
        return std::count(fixture.events.begin(), fixture.events.end(), event);
    };
    const std::string viewer = R"(sync-capability-changed {"capability":"viewer","project_id":"P"})";
    fixture.room.send_to_all(R"({"kind":"capability","value":"viewer"})");
    fixture.room.send_to_all(R"({"kind":"epoch_reset","epoch":9})");
    fixture.room.send_to_all(R"({"kind":"capability","value":"viewer"})");
    // Presence is sent last, so once its event is seen the frames before it have been taken in and
    // the counts below need no polling.
    fixture.room.send_to_all(R"({"kind":"presence","users":["a","b"]})");
    ASSERT_TRUE(eventually([&] { return fixture.saw(R"(sync-presence {"project_id":"P","users":["a","b"]})"); }));
    // The second frame repeats the same value and is announced again; repeats are not folded into
    // one.
    EXPECT_EQ(count(viewer), 2);
    EXPECT_EQ(fixture.text("SELECT role_cache FROM sync_state"), "viewer");
    // The reset belongs to the CONNECT phase: the position stays.
    EXPECT_EQ(fixture.text("SELECT last_seq || '|' || room_epoch FROM sync_state"), "3|1");
    EXPECT_FALSE(fixture.saw(R"(sync-room-reset {"project_id":"P"})"));
}

}  // namespace
}  // namespace kestrune::sync::engine
