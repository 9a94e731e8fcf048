// A real engine and the fake room on loopback: the room points the engine to a snapshot sealed by
// another member's device and the engine rebuilds the project from it before going live; a
// gateway that keeps serving another snapshot ends the phase after the retry budget; a room's
// request during the live phase is answered with a snapshot the room's members can open.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/queries/sync_ops.hpp"
#include "db/queries/sync_state.hpp"
#include "logging/log.hpp"
#include "support/eventually.hpp"
#include "support/fake_room_server.hpp"
#include "support/isolated_home.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"
#include "sync/engine/engine.hpp"
#include "sync/engine/reconnect.hpp"
#include "sync/engine/snapshot_answer.hpp"
#include "sync/engine_registry.hpp"
#include "sync/seal/snapshot_seal.hpp"
#include "util/base64.hpp"

namespace kestrune::sync::engine {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// Runs an engine from the registry against a fake room, with a database file on disk that both the
// engine and the test open. Answers are queued before the engine starts, because it connects on
// its own from then on; the test then polls the stored status, the log or the room's frames until
// the outcome shows. The two seeds give fixed key pairs, so either side's signing key can be
// rebuilt wherever a signature has to be made or checked.
constexpr char kOwnSeed = '\x07';
constexpr char kMemberSeed = '\x09';

struct SnapshotRoom {
    testing::TempFolder folder{"snapshot-room"};
    testing::ScopedEnv env;
    testing::FakeRoomServer room;
    std::shared_ptr<EngineRegistry> registry = std::make_shared<EngineRegistry>();
    std::string device_id;
    std::mutex mutex;
    std::vector<std::string> statuses;

    SnapshotRoom() {
        // This has to be set before an engine starts. Dividing the delays by 1000 lets repeated
        // hellos fit into the 10-second waits below.
        env.set(std::string(kDelayDivisorVariable), "1000");
        auto db = testing::migrated_main_db(folder.path() / "kestrune.db");
        EXPECT_TRUE(db.execute_batch(
            "INSERT INTO sync_state (project_id, cloud_project_id, org_id, status) VALUES ('P', 'C', 'O', 'offline');"
            "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Project P', 'goal');"
            "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH1', 'P', 'One', 1);"
            "INSERT INTO task (id, phase_id, name, status, task_order) VALUES ('T1', 'PH1', 'First', 'pending', 1),"
            " ('T2', 'PH1', 'Second', 'pending', 2), ('T3', 'PH1', 'Third', 'pending', 3);"));
        // The id comes from the database, so the tests must use this field instead of a literal
        // when they name the engine's device.
        device_id = db::queries::ensure_device_id(db).value();
        // The roster is what lets the engine verify dev-b's signature. Each call of member()
        // derives the same key pair from the seed, so the key published here fits the snapshots
        // sealed later.
        room.set_roster({{"dev-b", util::base64::encode(member().signing_key.public_key())}});
    }
    // The engines must stop before the members go away: the emitter captures this object and uses
    // its mutex and status list.
    ~SnapshotRoom() { stop_all_engines(*registry); }

    // The ring holds one key under version 1. The caller passes the room's own org key, since a
    // snapshot sealed under another key could not be opened on the other side.
    static seal::CryptoContext context(std::string device, char seed, const std::string& org_key) {
        seal::CryptoContext c;
        c.device_id = std::move(device);
        c.signing_key = seal::SigningKey::from_seed(std::string(32, seed)).value();
        std::map<std::uint32_t, seal::SecretBytes> keys;
        keys.emplace(1, seal::SecretBytes(org_key));
        c.key_ring = keyring::OrgKeyRing(std::move(keys), 1);
        return c;
    }
    seal::CryptoContext member() { return context("dev-b", kMemberSeed, room.org_key()); }

    void start() {
        EngineEnvironment e;
        e.data_dir = folder.path();
        e.bearer = [] { return std::optional<std::string>("tok-1"); };
        // The engine may emit while the test reads the list, so both sides take the mutex.
        e.emitter = std::make_shared<const EventEmitter>([this](std::string_view name, std::string payload) {
            std::lock_guard lock(mutex);
            if (name == kSyncStatusChanged) statuses.push_back(nlohmann::json::parse(payload)["status"]);
        });
        e.registry = registry;
        e.connect_timeout = 2s;
        // The signing key is derived from the fixed seed so that the last test can rebuild its
        // verifier. The other text is only 44 characters long, the length of 32 bytes in base64,
        // and is not derived from a key.
        e.device_keys = [] {
            auto signing = seal::SigningKey::from_seed(std::string(32, kOwnSeed)).value();
            return Result<seal::DeviceKeys>(seal::DeviceKeys{util::base64::encode(signing.public_key()),
                                                             std::string(43, 'K') + "=", signing});
        };
        EngineConfig config{"P", "C", room.url(), device_id, std::nullopt};
        // A failed ASSERT returns from this helper only, not from the calling test, which would go
        // on to its wait and fail there too.
        ASSERT_TRUE(registry->start_engine("P", [&] { return launch_engine(config, e); }));
    }
    // Each call opens a new connection, so a poll sees what the engine has committed. Tests also
    // write through it before the engine starts.
    db::Connection reader() { return db::Connection::open(folder.path() / "kestrune.db").value(); }
    std::string status() {
        auto db = reader();
        return db::queries::read_sync_status(db, "P").value().value_or("(none)");
    }
    // Only the first column is returned, so queries that need several values join them with ||.
    std::vector<std::string> column(db::Connection& db, std::string_view sql) {
        std::vector<std::string> out;
        auto statement = db.prepare(sql).value();
        while (statement.step().value()) out.push_back(statement.column_text(0));
        return out;
    }
    int hellos() {
        const auto frames = room.frames();
        // The match is on the start of the raw text and therefore relies on kind being the first
        // key of the frame.
        return static_cast<int>(std::count_if(frames.begin(), frames.end(),
                                              [](const std::string& f) { return f.starts_with(R"({"kind":"hello")"); }));
    }
};

TEST(SnapshotRoom, BackfillSnapshotRebuildsTheProjectBeforeGoingLive) {
    SnapshotRoom fixture;
    std::string state_json;
    {
        auto db = fixture.reader();
        // This device's unsent edit of T3 keeps no row the snapshot lacks (the room deleted it; the edit
        // then settles against that deletion on every member); the room sequenced T5's creation after the snapshot.
        ASSERT_TRUE(db.execute_batch(
            "INSERT INTO sync_op (op_id, project_id, device_id, counter, seq, kind, entity, entity_id, payload, actor) VALUES "
            "('mine:1', 'P', 'me', 1, NULL, 'update', 'task', 'T3', '{\"base\":{},\"patch\":{\"name\":\"Mine\"}}', 'user'),"
            "('dev-b:9', 'P', 'dev-b', 9, 12, 'create', 'task', 'T5', "
            "'{\"row\":{\"id\":\"T5\",\"phase_id\":\"PH1\",\"name\":\"Fifth\",\"status\":\"pending\",\"task_order\":5}}', 'user')"));
        // The snapshot starts as a copy of the local rows and is then made to differ: T2 and T3
        // are dropped and T1 is renamed.
        auto state = read_project_snapshot(db, "P", "nobody").value();
        auto& tasks = state.tables["task"];
        std::erase_if(tasks, [](const nlohmann::json& row) { return row["id"] != "T1"; });
        tasks[0]["name"] = "Renamed by the room";
        // The number 10 must agree in three places: the seal, the answer's header and the floor in
        // the hello answer. A different header would lead to another hello, and a different seal
        // would fail to verify.
        auto envelope = seal::seal_snapshot(fixture.member(), "C", 10, state).value();
        state_json = wire::snapshot_envelope_json(envelope);
    }
    fixture.room.queue_snapshot_answer({"10", state_json, 200, "maintainer"});
    fixture.room.queue_hello_answer({{R"({"kind":"backfill_snapshot","floor":10})"}, true});
    logging::Capture capture;
    fixture.start();
    ASSERT_TRUE(eventually([&] { return fixture.status() == "connected"; }, 10s));

    auto db = fixture.reader();
    EXPECT_EQ(fixture.column(db, "SELECT id || ':' || name FROM task ORDER BY id"),
              (std::vector<std::string>{"T1:Renamed by the room", "T5:Fifth"}));
    // T5's operation carries 12, yet the stored number stays at the snapshot's 10: replaying a
    // logged operation onto the rebuilt rows does not advance it.
    EXPECT_EQ(db::queries::read_last_seq(db, "P").value(), 10);
    auto version = db::Connection::open(fixture.folder.path() / "kestrune.version.db").value();
    // T5 is listed as created although the snapshot lacks it, so the comparison covers the rows
    // after the logged operations were replayed, not the bare snapshot.
    EXPECT_EQ(fixture.column(version, "SELECT entity_id || ' ' || event_type FROM spec_event "
                                      "WHERE actor_detail = 'snapshot-bootstrap' ORDER BY id"),
              (std::vector<std::string>{"T1 update", "T2 delete", "T3 delete", "T5 create"}));
    EXPECT_EQ(capture.find("sync engine: local state rebuilt from room snapshot").size(), 1u);
    // The window is told a status after its commit: the last may come just after the row was read.
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(fixture.mutex);
        // The second search starts from the first "syncing", so a "connected" that came earlier
        // does not count, while other statuses in between are allowed.
        const auto syncing = std::find(fixture.statuses.begin(), fixture.statuses.end(), "syncing");
        return syncing != fixture.statuses.end() &&
               std::find(syncing, fixture.statuses.end(), "connected") != fixture.statuses.end();
    })) << "syncing, then connected";
}

TEST(SnapshotRoom, FourthSnapshotOfAnotherNumberEndsThePhase) {
    SnapshotRoom fixture;
    // The body is no envelope, but with 11 in the header against a floor of 10 it is never read;
    // otherwise the error below would be a different one.
    fixture.room.queue_snapshot_answer({"11", "{}"});
    // Three mismatches each lead to a new hello and the fourth ends the phase, so four hello
    // answers are needed.
    for (int i = 0; i < 4; ++i) fixture.room.queue_hello_answer({{R"({"kind":"backfill_snapshot","floor":10})"}, false});
    logging::Capture capture;
    fixture.start();
    ASSERT_TRUE(eventually([&] { return !capture.find("sync engine: bootstrap failed").empty(); }, 10s));
    const auto failed = capture.find("sync engine: bootstrap failed");
    EXPECT_EQ(std::get<std::string>(*logging::find_field(failed[0], "error")),
              "sync bootstrap: X-Sync-Snapshot-Seq mismatch exceeded retry budget");
    // This is a lower bound, as the check leaves room for further hellos after the failure.
    EXPECT_GE(fixture.hellos(), 4);
    auto db = fixture.reader();
    EXPECT_EQ(fixture.column(db, "SELECT id FROM task ORDER BY id"), (std::vector<std::string>{"T1", "T2", "T3"}));
}

TEST(SnapshotRoom, SnapshotOfAnotherLocalProjectIsRefusedAndChangesNothing) {
    SnapshotRoom fixture;
    std::string state_json;
    {
        auto db = fixture.reader();
        ASSERT_TRUE(db.execute_batch("INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('Q', 'Q', 'g', 'tok')"));
        // This snapshot is validly sealed for room C by a device on the roster, so its signature
        // gives no ground for refusal. What is wrong is the project inside: Q, while the room is
        // bound to P here.
        auto state = read_project_snapshot(db, "Q", "nobody").value();
        state_json = wire::snapshot_envelope_json(seal::seal_snapshot(fixture.member(), "C", 10, state).value());
    }
    fixture.room.queue_snapshot_answer({"10", state_json, 200, "maintainer"});
    fixture.room.queue_hello_answer({{R"({"kind":"backfill_snapshot","floor":10})"}, false});
    logging::Capture capture;
    fixture.start();
    ASSERT_TRUE(eventually([&] { return !capture.find("sync engine: bootstrap failed").empty(); }, 10s));
    auto db = fixture.reader();
    // The refusal is kept as a conflict row whose op_id is built from the snapshot's number, 10.
    EXPECT_EQ(fixture.column(db, "SELECT op_id || ' ' || kind || ' ' || losing_value FROM sync_conflict"),
              (std::vector<std::string>{"snapshot:10 integrity snapshot for project Q refused for room keyed P: "
                                        "this device is already bound to a different project"}));
    EXPECT_EQ(fixture.column(db, "SELECT id FROM task ORDER BY id"), (std::vector<std::string>{"T1", "T2", "T3"}));
}

TEST(SnapshotRoom, LiveSnapshotRequestIsAnsweredForTheRoomsMembers) {
    SnapshotRoom fixture;
    // The member stands at the number the room asks for: it has taken every operation up to it.
    ASSERT_TRUE(fixture.reader().execute_batch("UPDATE sync_state SET last_seq = 5"));
    fixture.start();
    ASSERT_TRUE(eventually([&] { return fixture.status() == "connected"; }, 10s));
    // The request is sent only after the status is connected, because the engine answers it in its
    // live phase.
    fixture.room.send_to_all(R"({"kind":"snapshot_request","upto_seq":5})");
    std::string frame;
    ASSERT_TRUE(eventually([&] {
        for (const auto& f : fixture.room.frames()) {
            // The prefix fixes the key order as well as the number, so a snapshot for a number
            // other than 5 would leave the wait to time out.
            if (f.starts_with(R"({"kind":"snapshot","upto_seq":5,"state":)")) frame = f;
        }
        return !frame.empty();
    }, 10s));
    // The state is a nested object in the frame, while the envelope reader takes text, so it is
    // written out again first.
    auto envelope = wire::read_snapshot_envelope(nlohmann::json::parse(frame)["state"].dump());
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->device_id, fixture.device_id);
    auto reader = fixture.member();
    // The member's context starts with an empty roster. Without this entry the signer would be
    // unknown and the snapshot could not be opened.
    reader.roster.emplace(fixture.device_id, seal::SigningKey::from_seed(std::string(32, kOwnSeed)).value().verifier());
    // The room id and number must be the ones it was sealed for, so opening it also proves that
    // the engine sealed it for C at 5.
    auto opened = seal::open_snapshot(reader, "C", 5, *envelope);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(opened->tables.at("task").size(), 3u);
    EXPECT_EQ(opened->tables.at("project")[0]["id"], "P");
}

}  // namespace
}  // namespace kestrune::sync::engine
