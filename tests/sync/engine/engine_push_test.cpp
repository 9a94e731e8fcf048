// A real engine pushing to the fake room: a local write wakes it and the room receives a push it
// opens with the organisation key and the device's key; the room's ack, its final refusal, its
// chain and key refusals; and a maintainer re-seeding a room that was reset.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/queries/sync_chain_heads.hpp"
#include "db/queries/sync_ops.hpp"
#include "db/queries/sync_state.hpp"
#include "logging/log.hpp"
#include "sync/apply_notify.hpp"
#include "sync/engine/engine.hpp"
#include "sync/engine/reconnect.hpp"
#include "sync/engine_registry.hpp"
#include "sync/op_builders.hpp"
#include "sync/seal/op_seal.hpp"
#include "sync/wire/wire_records.hpp"
#include "support/eventually.hpp"
#include "support/fake_room_server.hpp"
#include "support/isolated_home.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"
#include "util/base64.hpp"
#include "util/json/reader.hpp"

namespace kestrune::sync::engine {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// Drives a real engine through its outbox: a task is written to the device's database, the engine
// seals and pushes it, and the room's scripted answers decide what happens to the stored row. A
// test builds a PushRoom, scripts the room if needed, and calls start(), which returns once the
// engine shows "connected". From then on the engine runs on its own, so tests poll the database,
// the recorded frames or the captured log. Counts are taken before an answer is sent, because a
// push may follow at once.
const std::string kDeviceSeed(32, '\x07');

// Owns the room, the device's database and the registry for one test. The folder is declared first
// and so is destroyed last, after what was opened inside it.
struct PushRoom {
    testing::TempFolder folder{"engine-push"};
    testing::ScopedEnv env;
    testing::FakeRoomServer room;
    std::shared_ptr<EngineRegistry> registry = std::make_shared<EngineRegistry>();
    seal::SigningKey signing = seal::SigningKey::from_seed(kDeviceSeed).value();
    std::string device_id;

    // The role is written to the cached role and also served as the room's capability, so the two
    // agree from the first session on.
    explicit PushRoom(std::string_view role = "editor") {
        // Divides the engine's waiting times, so a 300 s wait would last 0.3 s. It is set before
        // an engine exists, because the engine is what reads it.
        env.set(std::string(kDelayDivisorVariable), "1000");
        auto db = testing::migrated_main_db(folder.path() / "kestrune.db");
        EXPECT_TRUE(db.execute_batch(
            "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Project P', 'goal');"
            "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH1', 'P', 'One', 1);"));
        EXPECT_TRUE(db.execute("INSERT INTO sync_state (project_id, cloud_project_id, org_id, role_cache) VALUES ('P', 'C', 'O', ?1)",
                               role));
        device_id = db::queries::ensure_device_id(db).value();
        // The roster publishes the public half of the key that the engine signs with, which is
        // made from the same seed in start().
        room.set_roster({{device_id, util::base64::encode(signing.public_key())}});
        room.set_capability(std::string(role));
        // The nudger is global to the process. create_task() relies on it to wake the engine, and
        // the destructor takes it out again so that later tests do not reach this registry.
        install_engine_nudger(registry);
    }
    ~PushRoom() {
        // Engines stop first, while the folder, the room and the registry they use still exist.
        stop_all_engines(*registry);
        install_engine_nudger({});
    }

    // Returns void because it uses ASSERT. A failed ASSERT leaves this function but not the
    // calling test, which then goes on against an engine that is not connected.
    void start() {
        EngineEnvironment e;
        e.data_dir = folder.path();
        e.bearer = [] { return std::optional<std::string>("tok-1"); };
        e.registry = registry;
        e.connect_timeout = 300ms;
        // Builds the key anew from the seed at each call, so every load yields the signing key
        // whose public half is in the roster.
        e.device_keys = [] {
            auto key = seal::SigningKey::from_seed(kDeviceSeed);
            return Result<seal::DeviceKeys>(seal::DeviceKeys{std::string(43, 'S') + "=", std::string(43, 'K') + "=", key.value()});
        };
        EngineConfig config{"P", "C", room.url(), device_id, std::nullopt};
        ASSERT_TRUE(registry->start_engine("P", [&] { return launch_engine(config, e); }));
        ASSERT_TRUE(eventually([&] { return status() == "connected"; }));
    }

    // A new connection for each use keeps the test off the connections the engine works with, and
    // each read sees what has been committed by then.
    db::Connection db() { return db::Connection::open(folder.path() / "kestrune.db").value(); }
    std::string status() {
        auto c = db();
        return db::queries::read_sync_status(c, "P").value().value_or("(none)");
    }
    std::string text(std::string_view sql) {
        auto c = db();
        auto value = c.query_value(sql);
        if (!value || !*value) return "<none>";
        if (auto* t = std::get_if<std::string>(&**value)) return *t;
        if (auto* i = std::get_if<std::int64_t>(&**value)) return std::to_string(*i);
        return "NULL";
    }

    // A task created the way this device's writers create one: applied, recorded, then the nudge.
    std::string create_task(const std::string& id) {
        auto c = db();
        nlohmann::json row = {{"id", id}, {"phase_id", "PH1"}, {"name", "Task " + id}, {"status", "pending"}, {"task_order", 1}};
        // Building the operation fixes its id, which is returned to the caller so that it can
        // address the room's ack or refusal to it.
        auto op = build_create_op(c, "P", "task", row, "user", "ui");
        EXPECT_TRUE(op) << op.error();
        auto applied = apply_and_notify(ApplyContext{folder.path(), c}, *op, nullptr);
        EXPECT_TRUE(applied) << applied.error();
        return op->op_id;
    }

    // Every push frame the room received, each as its operations.
    std::vector<std::vector<wire::WireOp>> pushes() const {
        std::vector<std::vector<wire::WireOp>> out;
        for (const auto& frame : room.frames()) {
            auto parsed = nlohmann::json::parse(frame);
            // The room records the hello as well, so frames of other kinds are skipped.
            if (parsed["kind"] != "push") continue;
            std::vector<wire::WireOp> ops;
            for (const auto& op : parsed["ops"]) {
                // The operation is turned back into text so that the engine's own wire reader
                // parses it, which checks the format along the way. An operation that cannot be
                // read is reported and left out, making its frame shorter.
                const std::string text = op.dump();
                util::json::Parser parser(text);
                auto read = wire::read_wire_op(parser, "");
                EXPECT_TRUE(read);
                if (read) ops.push_back(std::move(*read));
            }
            out.push_back(std::move(ops));
        }
        return out;
    }
    // Counts frames, not operations: a frame with three operations adds one.
    std::size_t push_count() const { return pushes().size(); }

    // What the room can read of an operation: opened with the ring it serves and the roster's key.
    std::expected<seal::VerifiedOp, seal::UnsealError> open(const wire::WireOp& op) {
        // The reader acts as another device with a signing key of its own, so the operation can be
        // verified through the roster alone, as on any other member's machine.
        seal::CryptoContext context;
        context.device_id = "the-room";
        context.signing_key = seal::SigningKey::from_seed(std::string(32, '\x01')).value();
        keyring::GatewayCall call{room.url(), "tok-1", {}, 5000ms, {}};
        // Fetched from the room on each call, so after a key rotation this ring holds the new
        // version too.
        context.key_ring = keyring::fetch_org_keys(call, "O").value();
        EXPECT_TRUE(keyring::insert_roster_device(context.roster, device_id, util::base64::encode(signing.public_key())));
        // A separate database keeps the pushing device's stored chain and outbox out of the
        // verification.
        auto opener = testing::migrated_main_db(folder.path() / "room.db");
        return seal::unseal_op(opener, context, op);
    }
};

TEST(EnginePush, ALocalWriteIsPushedSealedAndTheAckTakesItOutOfTheOutbox) {
    PushRoom fixture;
    fixture.start();
    const std::size_t before = fixture.push_count();
    const std::string op_id = fixture.create_task("T1");
    ASSERT_TRUE(eventually([&] { return fixture.push_count() > before; }));
    const auto pushed = fixture.pushes().back();
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0].op_id, op_id);
    // Nothing was pushed before on this device, so its chain starts from the zero head.
    EXPECT_EQ(pushed[0].prev_hash, util::base64::encode(db::queries::zero_head()));
    auto opened = fixture.open(pushed[0]);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(opened->payload["row"]["name"], "Task T1");

    // The raw string is closed and reopened around the id, giving
    // {"kind":"ack","op_id":"…","seq":1}.
    fixture.room.send_to_all(R"({"kind":"ack","op_id":")" + op_id + R"(","seq":1})");
    ASSERT_TRUE(eventually([&] { return fixture.text("SELECT seq FROM sync_op WHERE op_id = '" + op_id + "'") == "1"; }));
    // The position moves from 0 to 1 because the acknowledged number directly follows it. It is
    // waited for separately, as the test does not assume that both values appear at the same
    // instant.
    ASSERT_TRUE(eventually([&] { return fixture.text("SELECT last_seq FROM sync_state") == "1"; }));

    // The next operation continues the acknowledged one's chain.
    const std::string next = fixture.create_task("T2");
    // Polls the first operation of the newest frame, since the frame count alone would not tell
    // which operation arrived.
    ASSERT_TRUE(eventually([&] { return fixture.pushes().back().front().op_id == next; }));
    EXPECT_EQ(fixture.pushes().back().front().prev_hash,
              fixture.text("SELECT op_hash FROM sync_op WHERE op_id = '" + op_id + "'"));
}

TEST(EnginePush, AFinalRefusalDeadLettersWithItsConflictRow) {
    PushRoom fixture;
    fixture.start();
    const std::string op_id = fixture.create_task("T1");
    ASSERT_TRUE(eventually([&] { return fixture.push_count() > 0; }));
    fixture.room.send_to_all(R"({"kind":"reject","op_id":")" + op_id + R"(","code":"NOT_PERMITTED"})");
    // -2 marks a finally refused operation. It is no longer NULL, so it has left the outbox and is
    // not sent again.
    ASSERT_TRUE(eventually([&] { return fixture.text("SELECT seq FROM sync_op WHERE op_id = '" + op_id + "'") == "-2"; }));
    // Read without waiting: the conflict row must already be there when the -2 becomes visible.
    EXPECT_EQ(fixture.text("SELECT kind || '|' || field || '|' || losing_actor || '|' || winning_actor FROM sync_conflict"),
              "rejected|NOT_PERMITTED|local|server");
    // The local change stays.
    EXPECT_EQ(fixture.text("SELECT name FROM task WHERE id = 'T1'"), "Task T1");
}

TEST(EnginePush, ChainRefusalsRedrainAtOnceAtMostThreeTimes) {
    PushRoom fixture;
    fixture.start();
    const std::string op_id = fixture.create_task("T1");
    ASSERT_TRUE(eventually([&] { return fixture.push_count() > 0; }));
    const std::size_t before = fixture.push_count();
    logging::Capture capture;
    // Four refusals against a limit of three: the first three each cause a push, the fourth causes
    // the log line awaited below.
    for (int i = 0; i < 4; ++i) {
        fixture.room.send_to_all(R"({"kind":"reject","op_id":")" + op_id + R"(","code":"BAD_CHAIN"})");
    }
    ASSERT_TRUE(eventually([&] {
        return !capture.find("sync live: immediate-redrain cap reached, deferring to the next notify/refresh-tick drain").empty();
    }));
    // The room records frames as they arrive, which may trail the engine's log.
    ASSERT_TRUE(eventually([&] { return fixture.push_count() == before + 3; }));
    std::this_thread::sleep_for(200ms);  // time for a fourth push, which must not come
    EXPECT_EQ(fixture.push_count(), before + 3);
    const auto pushes = fixture.pushes();
    // before - 1 is the index of the last frame sent ahead of the refusals. With one such frame,
    // index 0 is compared with index 3.
    EXPECT_EQ(pushes.back(), pushes[before - 1]);  // the same bytes again
    // The operation is still unsequenced, so reaching the limit postpones it and does not lose it.
    EXPECT_EQ(fixture.text("SELECT ifnull(seq, 'pending') FROM sync_op WHERE op_id = '" + op_id + "'"), "pending");
}

TEST(EnginePush, AKeyRefusalResealsUnderTheNewKey) {
    PushRoom fixture;
    fixture.start();
    const std::string op_id = fixture.create_task("T1");
    ASSERT_TRUE(eventually([&] { return fixture.push_count() > 0; }));
    EXPECT_EQ(fixture.pushes().back()[0].enc.dek_v, 1u);
    const std::string old_nonce = fixture.pushes().back()[0].enc.nonce;

    // Version 2 becomes current while version 1 stays in the ring. This has to happen before the
    // refusal, because the engine's answer to it is to fetch the ring.
    fixture.room.set_org_keys({{1, "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE="}, {2, util::base64::encode(std::string(32, '\x22'))}}, 2);
    const std::size_t before = fixture.push_count();
    fixture.room.send_to_all(R"({"kind":"reject","op_id":")" + op_id + R"(","code":"KEY_RETIRED"})");
    ASSERT_TRUE(eventually([&] { return fixture.push_count() > before; }));
    const auto resealed = fixture.pushes().back()[0];
    EXPECT_EQ(resealed.op_id, op_id);
    EXPECT_EQ(resealed.enc.dek_v, 2u);
    // A repeated nonce would mean the old sealing was reused; a new key calls for a new sealing
    // under the same operation id.
    EXPECT_NE(resealed.enc.nonce, old_nonce);
    auto opened = fixture.open(resealed);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(fixture.text("SELECT dek_v FROM sync_op WHERE op_id = '" + op_id + "'"), "2");
}

TEST(EnginePush, AWholeFrameKeyRefusalRefetchesTheRingAtMostThreeTimes) {
    PushRoom fixture;
    fixture.start();
    // Counts requests for the key ring from the room's own record. Connecting already made some,
    // which is why the test compares with a count taken after start().
    auto key_fetches = [&] {
        int count = 0;
        for (const auto& request : fixture.room.rest_requests()) count += request.target == "/v1/orgs/O/keys";
        return count;
    };
    const int before = key_fetches();
    logging::Capture capture;
    // An empty op_id refuses the frame as a whole, not one operation. The fourth refusal exceeds
    // the limit, so the total grows by three.
    for (int i = 0; i < 4; ++i) fixture.room.send_to_all(R"({"kind":"reject","op_id":"","code":"KEY_RETIRED"})");
    ASSERT_TRUE(eventually([&] {
        return !capture.find("sync live: snapshot re-answer cap reached, deferring to the room's own retry policy").empty();
    }));
    EXPECT_EQ(key_fetches(), before + 3);
    // Nothing was pending, so nothing was pushed or dead-lettered.
    EXPECT_EQ(fixture.push_count(), 0u);
    EXPECT_EQ(fixture.text("SELECT COUNT(*) FROM sync_conflict"), "0");
}

TEST(EnginePush, AMaintainerReseedsAResetRoomWithoutMirrorNodes) {
    PushRoom fixture("maintainer");
    {
        auto db = fixture.db();
        // Written before the engine starts, so the re-seed finds it all. The old operation has seq
        // 9 and is therefore not pending, and the stored epoch 1 is what the announced epoch 2
        // replaces.
        ASSERT_TRUE(db.execute_batch(
            "INSERT INTO context_node (id, project_id, name, type, scope_level, content) VALUES "
            "('N-arch', 'P', '__kestrune_architecture_overview', 'spec', 'project', 'a'), "
            "('N-tech', 'P', 'Tech Stack', 'spec', 'project', 'c');"
            "INSERT INTO sync_op (op_id, project_id, device_id, counter, seq, kind, entity, entity_id, actor) "
            "VALUES ('old:1', 'P', 'old', 1, 9, 'delete', 'task', 'X', 'user');"
            "UPDATE sync_state SET last_seq = 9, room_epoch = 1;"));
    }
    // The reset's own bookkeeping (retiring the old sequence) is the bootstrap's; here the room
    // announces the reset and a ready with nothing in it.
    fixture.room.set_before_ready({R"({"kind":"epoch_reset","epoch":2})"});
    // The head is 0 and the epoch 2, matching the announcement queued above: the room is empty
    // after its reset.
    fixture.room.set_ready(0, 2);
    fixture.start();
    ASSERT_TRUE(eventually([&] { return fixture.push_count() > 0; }));
    std::vector<std::string> entities;
    const auto pushes = fixture.pushes();
    for (const auto& op : pushes.front()) {
        EXPECT_EQ(op.actor_detail, "reseed-baseline");
        entities.push_back(op.entity + "/" + op.entity_id);
    }
    // The whole baseline arrives in one frame, parents first. 'Tech Stack' is missing although it
    // was in the database.
    EXPECT_EQ(entities, (std::vector<std::string>{"project/P", "phase/PH1", "context_node/N-arch"}));
    EXPECT_EQ(fixture.text("SELECT room_epoch FROM sync_state"), "2");
}

}  // namespace
}  // namespace kestrune::sync::engine
