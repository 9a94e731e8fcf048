// The real program on a shared project: a task created through the page's task route wakes the
// project's engine, the room receives the sealed push and can open it with the organisation key
// and the device's enrolled key, and the room's acknowledgement takes the operation out of the
// outbox and moves the room position.
#include <chrono>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/queries/sync_chain_heads.hpp"
#include "support/eventually.hpp"
#include "support/fake_room_server.hpp"
#include "support/main_db.hpp"
#include "support/program_seed.hpp"
#include "support/running_program.hpp"
#include "sync/keyring/org_keys.hpp"
#include "sync/seal/op_seal.hpp"
#include "sync/wire/wire_records.hpp"
#include "util/base64.hpp"
#include "util/json/reader.hpp"

namespace kestrune::e2e {
namespace {

using namespace std::chrono_literals;
using namespace kestrune::testing;

// The first push frame's operations; empty while none came.
std::vector<sync::wire::WireOp> first_push(const FakeRoomServer& room) {
    for (const auto& frame : room.frames()) {
        auto parsed = nlohmann::json::parse(frame);
        if (parsed["kind"] != "push") continue;
        std::vector<sync::wire::WireOp> ops;
        for (const auto& op : parsed["ops"]) {
            const std::string text = op.dump();
            util::json::Parser parser(text);
            if (auto read = sync::wire::read_wire_op(parser, "")) ops.push_back(std::move(*read));
        }
        return ops;
    }
    return {};
}

// How many times the room received each operation, by op id.
std::map<std::string, int> pushes_by_op(const FakeRoomServer& room) {
    std::map<std::string, int> pushes;
    for (const auto& frame : room.frames()) {
        auto parsed = nlohmann::json::parse(frame);
        if (parsed["kind"] != "push") continue;
        for (const auto& op : parsed["ops"]) ++pushes[op["op_id"].get<std::string>()];
    }
    return pushes;
}

TEST(SyncPushE2eTest, ATaskCreatedOnASharedProjectIsPushedSealedAndAcknowledged) {
    FakeRoomServer room;
    ProgramHome home;
    const std::map<std::string, std::string> env{{"KESTRUNE_GATEWAY_URL", room.url()}, {"KESTRUNE_SYNC_DELAY_DIVISOR", "1000"}};
    ASSERT_NO_FATAL_FAILURE(first_start(
        home, {.env = env,
               .main_db_seed = "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Shared', 'goal');"
                               "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'One', 1);"
                               "INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('P', 'C', 'O');"}));

    RunningProgram app(home, ProgramOptions::with_env(env));
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    ASSERT_TRUE(eventually([&] { return main_db_text(home, "SELECT status FROM sync_state") == "connected"; }, 10s));
    const auto enrolment = nlohmann::json::parse(room.rest_requests().at(0).body);
    const std::string device_id = enrolment["device_id"];

    const std::string capability = fetch_ui_capability(app);
    ASSERT_FALSE(capability.empty());
    const auto headers = page_request_headers(app, {.capability = capability, .json_body = true});
    auto created = app.request("POST", "/api/v1/internal/task", headers, R"({"phase_id":"PH","name":"Shared task"})");
    ASSERT_TRUE(created && created->status / 100 == 2) << (created ? created->body : "no answer");

    ASSERT_TRUE(eventually([&] { return !first_push(room).empty(); }, 10s));
    const auto ops = first_push(room);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].entity, "task");
    EXPECT_EQ(ops[0].device_id, device_id);
    EXPECT_EQ(ops[0].prev_hash, util::base64::encode(db::queries::zero_head()));

    // The room opens it with the organisation's key and the key the device enrolled with.
    sync::seal::CryptoContext room_side;
    room_side.device_id = "the-room";
    room_side.signing_key = sync::seal::SigningKey::from_seed(std::string(32, '\x01')).value();
    room_side.key_ring = sync::keyring::fetch_org_keys({room.url(), "session-abc", {}, 5000ms, {}}, "O").value();
    ASSERT_TRUE(sync::keyring::insert_roster_device(room_side.roster, device_id, enrolment["sign_pubkey"].get<std::string>()));
    TempFolder scratch("push-e2e-room");
    auto room_db = migrated_main_db(scratch / "room.db");
    auto opened = sync::seal::unseal_op(room_db, room_side, ops[0]);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(opened->payload["row"]["name"], "Shared task");

    // More edits while the room answers nothing, each waking a drain: every operation reaches the
    // room once, the first not again with each later one.
    for (int i = 0; i < 3; ++i) {
        auto more = app.request("POST", "/api/v1/internal/task", headers, R"({"phase_id":"PH","name":"Another"})");
        ASSERT_TRUE(more && more->status / 100 == 2) << (more ? more->body : "no answer");
    }
    ASSERT_TRUE(eventually([&] { return pushes_by_op(room).size() == 4u; }, 10s)) << pushes_by_op(room).size();
    for (const auto& [op_id, pushes] : pushes_by_op(room)) EXPECT_EQ(pushes, 1) << op_id;

    room.send_to_all(R"({"kind":"ack","op_id":")" + ops[0].op_id + R"(","seq":1})");
    ASSERT_TRUE(eventually([&] {
        return main_db_text(home, "SELECT seq FROM sync_op WHERE op_id = '" + ops[0].op_id + "'") == "1";
    }, 10s));
    ASSERT_TRUE(eventually([&] { return main_db_text(home, "SELECT last_seq FROM sync_state") == "1"; }, 10s));
    app.stop();
}

}  // namespace
}  // namespace kestrune::e2e
