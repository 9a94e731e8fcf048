// Real programs in one fake room (as a relay) through faults of the room itself: a quiet reset
// that an editor reaches before the maintainer, and acknowledgements held back while later
// operations flow. Once the fault clears, every member's shared tables are equal row for row.
#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/eventually.hpp"
#include "support/fake_room_server.hpp"
#include "support/room_member.hpp"

namespace kestrune::e2e {
namespace {

using namespace std::chrono_literals;
using namespace kestrune::testing;
using nlohmann::json;

constexpr const char* kMaintainer = "UPDATE sync_state SET role_cache = 'maintainer';";

// Fault: the room is reset to a new epoch, and an editor reaches it (and writes to it) first.
TEST(SyncRoomFaultsE2eTest, AResetRoomAnEditorReachedFirstIsStillSeededByTheMaintainerForANewcomer) {
    FakeRoomServer room;
    room.relay_pushes();
    room.set_capability(std::nullopt);  // each member keeps the role its home holds
    RoomMember maintainer(room, {.extra_seed = kMaintainer});
    RoomMember editor(room);
    ASSERT_TRUE(eventually([&] { return maintainer.status() == "connected" && editor.status() == "connected"; }, 20s));

    room.hold_device(maintainer.device_id, true);
    ASSERT_TRUE(eventually([&] { return maintainer.status() == "offline"; }, 10s));
    room.reset_relay_room(1);
    room.close_all(1012, "room reset");
    ASSERT_TRUE(eventually([&] { return editor.value("SELECT room_epoch FROM sync_state") == "1" && editor.status() == "connected"; }, 20s))
        << editor.status();
    auto created = editor.send("POST", "/api/v1/internal/task", R"({"phase_id":"PH","name":"First in the reset room"})");
    ASSERT_TRUE(created && created->status == 201) << (created ? created->body : "no answer");
    ASSERT_TRUE(eventually([&] { return room.sequenced_ops().size() == 1u; }, 10s));

    room.hold_device(maintainer.device_id, false);
    ASSERT_TRUE(eventually([&] { return maintainer.value("SELECT room_epoch FROM sync_state") == "1" && maintainer.unsent() == "0"; }, 20s))
        << maintainer.status() << ", unsent " << maintainer.unsent();
    EXPECT_GT(room.sequenced_ops().size(), 1u) << "the maintainer did not seed the reset room";

    RoomMember newcomer(room, {.seed = kRoomNewcomerSeed});
    ASSERT_TRUE(eventually([&] { return newcomer.shared_rows() == maintainer.shared_rows(); }, 20s))
        << "newcomer: " << json(newcomer.shared_rows()).dump() << "\nheld " << newcomer.held() << ", conflicts "
        << newcomer.value("SELECT group_concat(losing_value) FROM sync_conflict");
    EXPECT_TRUE(eventually([&] { return newcomer.held() == "0"; }, 10s))
        << newcomer.value("SELECT group_concat(op_id || ':' || entity || ':' || reason) FROM sync_held_op");
    EXPECT_EQ(newcomer.value("SELECT COUNT(*) FROM sync_conflict WHERE kind = 'integrity'"), "0");
    EXPECT_EQ(editor.shared_rows(), maintainer.shared_rows());
}

// Fault: A's acknowledgements wait while B's later rename of the same field is relayed to A; the
// room sequenced A's rename first, so B's is the one every member must end with.
TEST(SyncRoomFaultsE2eTest, ALateAcknowledgementLetsTheRoomsLaterUpdateWinTheField) {
    FakeRoomServer room;
    room.relay_pushes();
    RoomMember a(room);
    RoomMember b(room);
    ASSERT_TRUE(eventually([&] { return a.status() == "connected" && b.status() == "connected"; }, 20s));
    const std::string name = "SELECT name FROM task WHERE id = 'T0'";

    room.hold_acks(a.device_id, true);
    a.edit("PUT", "/api/v1/internal/task/T0", R"({"name":"A first"})");
    ASSERT_TRUE(eventually([&] { return b.value(name) == "A first"; }, 10s)) << b.value(name);
    b.edit("PUT", "/api/v1/internal/task/T0", R"({"name":"B later"})");
    ASSERT_TRUE(eventually([&] { return room.sequenced_ops().size() == 2u && b.unsent() == "0"; }, 10s));
    // B's rename waits at A for A's own acknowledgement: the room sequenced A's rename first, and
    // A takes the room's operations in the room's order.
    EXPECT_EQ(a.unsent(), "1");
    EXPECT_EQ(a.value(name), "A first");

    room.hold_acks(a.device_id, false);
    ASSERT_TRUE(eventually([&] { return a.unsent() == "0"; }, 10s));
    EXPECT_TRUE(eventually([&] { return a.value(name) == "B later"; }, 10s)) << a.value(name);
    EXPECT_EQ(b.value(name), "B later");
    EXPECT_EQ(a.shared_rows(), b.shared_rows());
}

}  // namespace
}  // namespace kestrune::e2e
