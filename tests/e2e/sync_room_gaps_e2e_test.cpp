// Real programs in one fake room (as a relay) through holes the room leaves in a member's sequence:
// a live frame lost on the way and then left out of every backfill, with only other members'
// operations or only the member's own above it; and the room's snapshot request reaching a member
// whose live frames were lost or delayed. A member never counts itself past an operation it has not
// taken: it says which one it misses, asks again from below it, and every member ends equal.
#include <chrono>
#include <string>

#include <fmt/format.h>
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

bool names_missing(const json& view, std::int64_t seq) {
    if (!view.is_object() || !view.contains("out_of_step")) return false;
    for (const auto& cause : view["out_of_step"]) {
        if (cause.value("text", "") == fmt::format("missing room operation {}", seq)) return true;
    }
    return false;
}

struct HoleCase {
    const char* name;
    bool own_ops_above;  // only the member's own operations come above the hole
};

TEST(SyncRoomGapsE2eTest, AnOperationTheRoomLeavesOutIsNamedAsMissingUntilItComesThenEveryMemberIsEqual) {
    for (const HoleCase& hole : {HoleCase{"another member's operations above the hole", false},
                                 HoleCase{"only its own operations above the hole", true}}) {
        SCOPED_TRACE(hole.name);
        FakeRoomServer room;
        room.relay_pushes();
        RoomMember a(room), b(room);
        ASSERT_TRUE(eventually([&] { return connected_at_head(room, {&a, &b}); }, 20s));

        // A's rename is lost on its way to B, and every backfill leaves it out.
        room.lose_next_for(b.device_id);
        room.leave_out_of_backfill(1, true);
        a.edit("PUT", "/api/v1/internal/task/T0", R"({"name":"renamed by A"})");
        ASSERT_TRUE(eventually([&] { return room.sequenced_ops().size() == 1u; }, 10s));
        RoomMember& above = hole.own_ops_above ? b : a;
        for (int i = 0; i < 3; ++i) above.edit("POST", "/api/v1/internal/task", json{{"phase_id", "PH"}, {"name", fmt::format("above {}", i)}}.dump());
        ASSERT_TRUE(eventually([&] { return room.sequenced_ops().size() == 4u && above.unsent() == "0"; }, 10s));

        // After its gap ends B asks again from below the hole; the backfill still lacks it.
        const int hellos = room.upgrades_from(b.device_id);
        json view;
        ASSERT_TRUE(eventually([&] {
            view = b.status_view();
            return room.upgrades_from(b.device_id) > hellos && b.status() == "connected" && names_missing(view, 1);
        }, 30s)) << view.dump() << " hellos " << room.upgrades_from(b.device_id);
        EXPECT_FALSE(view.value("in_step", true)) << view.dump();
        EXPECT_EQ(b.value("SELECT last_seq FROM sync_state"), "0");
        EXPECT_NE(b.value("SELECT name FROM task WHERE id = 'T0'"), "renamed by A");

        // The room has it again: the next ask brings it, and every member is equal and in step.
        room.leave_out_of_backfill(1, false);
        ASSERT_TRUE(eventually([&] {
            view = b.status_view();
            return connected_at_head(room, {&a, &b}) && view.value("in_step", false);
        }, 30s)) << view.dump() << " last_seq " << b.value("SELECT last_seq FROM sync_state");
        EXPECT_EQ(b.value("SELECT name FROM task WHERE id = 'T0'"), "renamed by A");
        EXPECT_EQ(b.shared_rows(), a.shared_rows());
        EXPECT_TRUE(a.status_view().value("in_step", false));
    }
}

struct BehindCase {
    const char* name;
    bool delayed;  // B's live frames are delayed (released later), else the first one is lost
};

TEST(SyncRoomGapsE2eTest, ASnapshotRequestToAMemberBehindIsAnsweredOnlyOnceItHasEveryOperationUpToIt) {
    for (const BehindCase& behind : {BehindCase{"a live frame lost", false}, BehindCase{"live frames delayed", true}}) {
        SCOPED_TRACE(behind.name);
        FakeRoomServer room;
        room.relay_pushes();
        RoomMember a(room), b(room);
        ASSERT_TRUE(eventually([&] { return connected_at_head(room, {&a, &b}); }, 20s));

        if (behind.delayed) {
            room.reorder_for(b.device_id, 1000);
        } else {
            room.lose_next_for(b.device_id);
        }
        a.edit("POST", "/api/v1/internal/task", R"({"phase_id":"PH","name":"X"})");
        a.edit("PUT", "/api/v1/internal/task/T0", R"({"name":"renamed by A"})");
        ASSERT_TRUE(eventually([&] { return room.sequenced_ops().size() == 2u && a.unsent() == "0"; }, 10s));

        // The room asks B at its head while B lacks what lies below it.
        room.request_snapshot(b.device_id);
        ASSERT_TRUE(eventually([&] {
            return room.collected_snapshot().has_value() ||
                   !b.home.log_records_with_message("sync live: snapshot request deferred until this member reaches it").empty();
        }, 10s));
        if (behind.delayed) room.reorder_for(b.device_id, 0);
        ASSERT_TRUE(eventually([&] { return room.collected_snapshot().has_value(); }, 30s));
        const auto snapshot = *room.collected_snapshot();
        EXPECT_EQ(snapshot.upto_seq, 2);

        // A newcomer served B's snapshot holds every operation of the room, as A and B do.
        RoomMember c(room, {.seed = kRoomNewcomerSeed, .before_start = [&](const std::string& device) {
                                room.serve_snapshot_to(device, snapshot.upto_seq, snapshot.state, "editor", true);
                            }});
        ASSERT_TRUE(eventually([&] { return c.shared_rows() == a.shared_rows() && b.shared_rows() == a.shared_rows(); }, 30s))
            << "A: " << json(a.shared_rows()).dump() << "\nB: " << json(b.shared_rows()).dump()
            << "\nC: " << json(c.shared_rows()).dump();
        EXPECT_EQ(c.value("SELECT name FROM task WHERE id = 'T0'"), "renamed by A");
        EXPECT_EQ(c.value("SELECT COUNT(*) FROM task WHERE name = 'X'"), "1");
    }
}

}  // namespace
}  // namespace kestrune::e2e
