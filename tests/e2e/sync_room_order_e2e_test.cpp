// Three real programs in one fake room (as a relay) edit the same rows at once while the room
// hands each of them its live operations out of order (in threes, the latest first), with and
// without acknowledgements held back: once the room is quiet, every member's shared tables are
// equal row for row, `updated_at` included, because the room's order decides every field
// whatever order the frames arrive in.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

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

// One member's edit of one field: every member writes every field, so each field ends with the
// room-latest of several members' values.
struct FieldEdit {
    const char* path;
    const char* field;
};
constexpr FieldEdit kFields[] = {
    {"/api/v1/internal/task/T0", "name"},
    {"/api/v1/internal/task/T0", "spec"},
    {"/api/v1/internal/phase/PH", "name"},
    {"/api/v1/internal/phase/PH", "description"},
};

void edit_round(RoomMember& member, const std::string& who, int rounds, int first) {
    for (int round = first; round < first + rounds; ++round) {
        const FieldEdit& edit = kFields[static_cast<std::size_t>(round) % std::size(kFields)];
        member.edit("PUT", edit.path, json{{edit.field, fmt::format("{} {} {}", edit.field, who, round)}}.dump());
    }
}

// Every member's edits at once, each member from its own thread.
void edit_together(std::vector<RoomMember*>& members, int rounds, int first) {
    std::vector<std::jthread> writers;
    for (std::size_t i = 0; i < members.size(); ++i) {
        writers.emplace_back([&, i] { edit_round(*members[i], fmt::format("m{}", i), rounds, first); });
    }
}

bool quiet(const FakeRoomServer& room, const std::vector<RoomMember*>& members) {
    const std::string head = std::to_string(room.sequenced_ops().size());
    for (const auto* member : members) {
        if (member->unsent() != "0" || member->held() != "0") return false;
        if (member->value("SELECT last_seq FROM sync_state") != head) return false;
    }
    return true;
}

// Three members of one relayed room, all connected.
struct ThreeMembers {
    FakeRoomServer room;
    RoomMember a{relaying(room)}, b{room}, c{room};
    std::vector<RoomMember*> all{&a, &b, &c};

    static FakeRoomServer& relaying(FakeRoomServer& room) {
        room.relay_pushes();
        return room;
    }
    bool connected() const {
        return a.status() == "connected" && b.status() == "connected" && c.status() == "connected";
    }
    void expect_equal_rows() const {
        const auto rows = a.shared_rows();
        const bool equal = b.shared_rows() == rows && c.shared_rows() == rows;
        EXPECT_EQ(b.shared_rows(), rows) << "A: " << json(rows).dump() << "\nB: " << json(b.shared_rows()).dump();
        EXPECT_EQ(c.shared_rows(), rows) << "A: " << json(rows).dump() << "\nC: " << json(c.shared_rows()).dump();
        if (!equal) ADD_FAILURE() << "A:\n" << a.sync_trace() << "\nB:\n" << b.sync_trace() << "\nC:\n" << c.sync_trace();
    }
};

struct OrderFault {
    const char* name;
    bool hold_acks;
};

class SyncRoomOrderE2eTest : public ::testing::TestWithParam<OrderFault> {};

TEST_P(SyncRoomOrderE2eTest, ReorderedLiveFramesLeaveEveryMemberWithTheRoomsRows) {
    ThreeMembers m;
    FakeRoomServer& room = m.room;
    RoomMember &a = m.a, &b = m.b, &c = m.c;
    std::vector<RoomMember*>& members = m.all;
    ASSERT_TRUE(eventually([&] { return m.connected(); }, 30s));

    for (auto* member : members) {
        room.reorder_for(member->device_id, 3);
        if (GetParam().hold_acks) room.hold_acks(member->device_id, true);
    }
    // 60 edits, 20 by each member at once.
    edit_together(members, 20, 0);
    ASSERT_TRUE(eventually([&] { return room.sequenced_ops().size() == 60u; }, 30s)) << room.sequenced_ops().size();
    for (auto* member : members) {
        room.reorder_for(member->device_id, 1);
        if (GetParam().hold_acks) room.hold_acks(member->device_id, false);
    }
    // Then 20 more in room order.
    std::vector<RoomMember*> first_two{&a, &b};
    edit_together(first_two, 10, 20);

    ASSERT_TRUE(eventually([&] { return quiet(room, members); }, 60s))
        << "room head " << room.sequenced_ops().size() << "; A " << a.value("SELECT last_seq FROM sync_state") << " unsent "
        << a.unsent() << " held " << a.held() << "; B " << b.value("SELECT last_seq FROM sync_state") << "; C "
        << c.value("SELECT last_seq FROM sync_state");
    m.expect_equal_rows();
    for (auto* member : members) EXPECT_EQ(member->status(), "connected");
}

INSTANTIATE_TEST_SUITE_P(Faults, SyncRoomOrderE2eTest,
                         ::testing::Values(OrderFault{"Reordered", false}, OrderFault{"ReorderedAndAcksHeld", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// No fault at all: concurrent edits of two fields of one row by two members leave one
// `updated_at` on every member, that of the room-latest operation that changed the row.
TEST(SyncRoomStampE2eTest, ConcurrentEditsWithoutAFaultLeaveOneUpdatedAtOnEveryMember) {
    ThreeMembers m;
    ASSERT_TRUE(eventually([&] { return m.connected(); }, 30s));
    edit_together(m.all, 20, 0);
    ASSERT_TRUE(eventually([&] { return m.room.sequenced_ops().size() == 60u && quiet(m.room, m.all); }, 60s));
    m.expect_equal_rows();
}

// Reorders are under the room's order as field updates are: three members reorder the same task
// at once, with renames of it between, while the room hands each its live operations in threes,
// the latest first; every member ends with the room-latest order and stamp.
TEST(SyncRoomReorderE2eTest, ConcurrentReordersWithReorderedFramesLeaveOneTaskOrderOnEveryMember) {
    ThreeMembers m;
    ASSERT_TRUE(eventually([&] { return m.connected(); }, 30s));
    for (auto* member : m.all) m.room.reorder_for(member->device_id, 3);
    {
        std::vector<std::jthread> writers;
        for (std::size_t i = 0; i < m.all.size(); ++i) {
            writers.emplace_back([&, i] {
                for (int round = 0; round < 10; ++round) {
                    if (round % 3 == 2) {
                        m.all[i]->edit("PUT", "/api/v1/internal/task/T0", json{{"name", fmt::format("m{} {}", i, round)}}.dump());
                        continue;
                    }
                    const int order = round * 3 + static_cast<int>(i) + 2;
                    m.all[i]->edit("PUT", "/api/v1/internal/phase/PH/tasks/reorder",
                                   json{{"updates", {{{"id", "T0"}, {"task_order", order}}}}}.dump());
                }
            });
        }
    }
    ASSERT_TRUE(eventually([&] { return m.room.sequenced_ops().size() == 30u; }, 30s)) << m.room.sequenced_ops().size();
    for (auto* member : m.all) m.room.reorder_for(member->device_id, 1);
    ASSERT_TRUE(eventually([&] { return quiet(m.room, m.all); }, 60s));
    m.expect_equal_rows();
}

// A creates tasks one by one and C edits each (a rename and a status move) or deletes it as soon
// as it holds it, while the room hands B its live operations in threes, the latest first: C's
// operations reach B before the create they follow. B takes them in the room's order, so it ends
// with C's edits or without the tasks, as every member does, and no deletion is made up.
TEST(SyncRoomCreateOrderE2eTest, EditsAndDeletionsOfNewTasksThatReachAMemberBeforeTheirCreatesApplyAfterThem) {
    for (const bool delete_them : {false, true}) {
        SCOPED_TRACE(delete_them ? "C deletes each new task" : "C renames each new task and moves its status");
        ThreeMembers m;
        ASSERT_TRUE(eventually([&] { return m.connected(); }, 30s));
        m.room.reorder_for(m.b.device_id, 3);
        for (int k = 0; k < 6; ++k) {
            const std::string id =
                json::parse(m.a.edit("POST", "/api/v1/internal/task", json{{"phase_id", "PH"}, {"name", fmt::format("made {}", k)}}.dump()))["id"];
            ASSERT_TRUE(eventually([&] { return m.c.value("SELECT COUNT(*) FROM task WHERE id = '" + id + "'") == "1"; }, 10s));
            if (delete_them) {
                m.c.edit("DELETE", "/api/v1/internal/task/" + id, "{}");
                continue;
            }
            m.c.edit("PUT", "/api/v1/internal/task/" + id, json{{"name", fmt::format("renamed by C {}", k)}}.dump());
            m.c.edit("PUT", "/api/v1/internal/task/" + id, R"({"status":"pending"})");
        }
        const std::size_t ops = delete_them ? 12u : 18u;
        ASSERT_TRUE(eventually([&] { return m.room.sequenced_ops().size() == ops && m.c.unsent() == "0"; }, 20s));
        m.room.reorder_for(m.b.device_id, 1);
        ASSERT_TRUE(eventually([&] { return quiet(m.room, m.all); }, 30s));
        m.expect_equal_rows();
        EXPECT_EQ(m.b.value("SELECT COUNT(*) FROM sync_conflict WHERE kind = 'delete'"), "0")
            << m.b.value("SELECT group_concat(losing_value, ' | ') FROM sync_conflict");
        EXPECT_EQ(m.b.value("SELECT COUNT(*) FROM task"), delete_them ? "1" : "7");
    }
}

}  // namespace
}  // namespace kestrune::e2e
