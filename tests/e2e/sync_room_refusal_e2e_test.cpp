// Real programs in one fake room (as a relay) where the room refuses an operation for good: the
// room's log never holds it, so its author goes back to the room's value (the "rejected" conflict
// keeps both), stays in step with the other member through its later edits, and the snapshot the
// author seals at the head carries the value before it: a newcomer served that snapshot holds
// what the other member holds.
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

TEST(SyncRoomRefusalE2eTest, AChangeTheRoomRefusedIsInNoSnapshotItsAuthorSeals) {
    FakeRoomServer room;
    room.relay_pushes();
    RoomMember a(room), b(room);
    ASSERT_TRUE(eventually([&] { return connected_at_head(room, {&a, &b}); }, 20s));

    a.edit("PUT", "/api/v1/internal/task/T0", R"({"name":"kept by the room"})");
    ASSERT_TRUE(eventually([&] { return connected_at_head(room, {&a, &b}) && room.sequenced_ops().size() == 1u; }, 10s));
    // A's next edit is refused for good: a dead letter and a "rejected" conflict on A.
    room.refuse_next_from(a.device_id, "NOT_PERMITTED");
    a.edit("PUT", "/api/v1/internal/task/T0", R"({"name":"refused by the room"})");
    ASSERT_TRUE(eventually([&] { return a.value("SELECT COUNT(*) FROM sync_conflict WHERE kind = 'rejected'") == "1"; }, 10s));
    EXPECT_EQ(a.value("SELECT seq FROM sync_op WHERE seq = -2"), "-2");
    EXPECT_EQ(room.sequenced_ops().size(), 1u);
    EXPECT_EQ(a.value("SELECT name FROM task WHERE id = 'T0'"), "kept by the room");
    EXPECT_NE(a.value("SELECT winning_value FROM sync_conflict WHERE kind = 'rejected'").find(R"("name":"kept by the room")"), std::string::npos)
        << a.value("SELECT winning_value FROM sync_conflict WHERE kind = 'rejected'");

    // The room asks A, at its head, for a snapshot, and serves it to a newcomer.
    room.request_snapshot(a.device_id);
    ASSERT_TRUE(eventually([&] { return room.collected_snapshot().has_value(); }, 20s));
    const auto snapshot = *room.collected_snapshot();
    EXPECT_EQ(snapshot.upto_seq, 1);
    RoomMember c(room, {.seed = kRoomNewcomerSeed, .before_start = [&](const std::string& device) {
                            room.serve_snapshot_to(device, snapshot.upto_seq, snapshot.state, "maintainer", true);
                        }});
    ASSERT_TRUE(eventually([&] { return c.status() == "connected" && c.value("SELECT last_seq FROM sync_state") == "1"; }, 30s))
        << c.status();
    EXPECT_EQ(c.value("SELECT name FROM task WHERE id = 'T0'"), "kept by the room");
    EXPECT_EQ(c.shared_rows(), b.shared_rows()) << "B: " << json(b.shared_rows()).dump() << "\nC: " << json(c.shared_rows()).dump();

    // A edits on: in step only with the rows the other member holds.
    a.edit("POST", "/api/v1/internal/task", R"({"phase_id":"PH","name":"after the refusal"})");
    ASSERT_TRUE(eventually([&] { return connected_at_head(room, {&a, &b}) && room.sequenced_ops().size() == 2u; }, 10s));
    ASSERT_TRUE(eventually([&] { return a.status_view().value("in_step", false); }, 10s)) << a.status_view().dump();
    EXPECT_EQ(a.shared_rows(), b.shared_rows()) << "A: " << json(a.shared_rows()).dump() << "\nB: " << json(b.shared_rows()).dump();
}

}  // namespace
}  // namespace kestrune::e2e
