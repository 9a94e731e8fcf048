// Real programs in one fake room (as a relay) meet faults that delay what an operation needs:
// the roster naming a new member's device late, live operations reordered in threes, and a child
// row arriving before its parent. Each operation waits (the status counts it, with the reason)
// and is taken in once the fault clears, so every member ends with the same rows and no
// integrity conflict. What can never verify stays refused with its code, operations of devices
// nobody enrolled are neither kept past their grace nor held beyond the hold's bound, operations
// about a row the room deleted are settled as delete conflicts (one that only names it as an
// optional reference lands with it cleared, even while an edit of that row waits for the
// roster), a task moved to a phase deleted just before or after follows the room's order while the
// first of the two waits for the roster, a stop before a refetch loses nothing, and a member out
// of step says so and is cured by the action it offers.
#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/eventually.hpp"
#include "support/fake_room_server.hpp"
#include "support/program_seed.hpp"
#include "support/room_sealer.hpp"
#include "support/room_member.hpp"

namespace kestrune::e2e {
namespace {

using namespace std::chrono_literals;
using namespace kestrune::testing;
using nlohmann::json;

bool all_connected(std::initializer_list<RoomMember*> members) {
    for (auto* member : members) {
        if (member->status() != "connected") return false;
    }
    return true;
}

std::string integrity_conflicts(const RoomMember& member) {
    return member.value("SELECT COUNT(*) FROM sync_conflict WHERE kind = 'integrity'");
}

std::string create_task(RoomMember& member, const std::string& phase, const std::string& name) {
    const auto body = member.edit("POST", "/api/v1/internal/task", json{{"phase_id", phase}, {"name", name}}.dump());
    const auto parsed = json::parse(body, nullptr, false);
    return parsed.is_object() ? parsed.value("id", "") : "";
}

std::size_t device_list_fetches(const FakeRoomServer& room) {
    std::size_t fetches = 0;
    for (const auto& request : room.rest_requests()) {
        if (request.method == "GET" && request.target.ends_with("/devices")) ++fetches;
    }
    return fetches;
}

// Fault: the roster lags behind a new member's enrolment, so its first operations are signed by a
// device the others cannot look up yet, and its later ones chain on those.
TEST(SyncHeldOpsE2eTest, ANewMembersOperationsWaitForTheRosterAndAreTakenInInChainOrderOnceItNamesTheDevice) {
    FakeRoomServer room;
    room.relay_pushes();
    RoomMember a(room);
    RoomMember c(room, {.before_start = [&](const std::string& device) { room.hide_from_roster(device, true); }});
    ASSERT_TRUE(eventually([&] { return all_connected({&a, &c}); }, 20s)) << a.status() << " / " << c.status();

    const std::string task = create_task(c, "PH", "From the new member");
    ASSERT_FALSE(task.empty());
    c.edit("PUT", "/api/v1/internal/task/" + task, R"({"name":"Renamed once"})");
    c.edit("PUT", "/api/v1/internal/task/" + task, R"({"name":"Renamed twice"})");
    ASSERT_TRUE(eventually([&] { return c.unsent() == "0"; }, 10s));

    // While the roster lags, A holds them and says so.
    ASSERT_TRUE(eventually([&] { return a.held() == "3"; }, 10s))
        << a.held() << "; integrity conflicts: " << a.value("SELECT group_concat(losing_value) FROM sync_conflict");
    const auto waiting = a.status_view();
    EXPECT_EQ(waiting.value("status", ""), "connected");
    EXPECT_EQ(waiting.value("held_ops", 0), 3) << waiting.dump();
    EXPECT_EQ(waiting.value("held_reason", ""),
              "signed by a device the organisation's device list does not name yet") << waiting.dump();
    // Operations of the room not taken in yet: not in step, even before a refetch round passed.
    EXPECT_FALSE(waiting.value("in_step", true)) << waiting.dump();
    EXPECT_EQ(integrity_conflicts(a), "0");
    // The list lags past A's first held retries (about 0.5 s and 1.5 s after the hold): each
    // fetch that still leaves the device out keeps the hold.
    const auto fetched_before = device_list_fetches(room);
    ASSERT_TRUE(eventually([&] { return device_list_fetches(room) >= fetched_before + 2; }, 10s))
        << "held " << a.held() << "; integrity conflicts: " << a.value("SELECT group_concat(losing_value) FROM sync_conflict");
    EXPECT_EQ(a.held(), "3") << a.value("SELECT group_concat(losing_value) FROM sync_conflict");

    room.hide_from_roster(c.device_id, false);
    ASSERT_TRUE(eventually([&] { return a.held() == "0"; }, 20s)) << a.held();
    EXPECT_EQ(a.value("SELECT name FROM task WHERE id = '" + task + "'"), "Renamed twice");
    EXPECT_EQ(a.shared_rows(), c.shared_rows());
    EXPECT_EQ(integrity_conflicts(a), "0");
    const auto settled = a.status_view();
    EXPECT_EQ(settled.value("held_ops", -1), 0) << settled.dump();
    EXPECT_TRUE(settled.value("in_step", false)) << settled.dump();
    EXPECT_TRUE(settled.contains("held_reason") && settled["held_reason"].is_null()) << settled.dump();

    // The device is known now: its next operation is taken in at once.
    c.edit("PUT", "/api/v1/internal/task/" + task, R"({"name":"Known now"})");
    ASSERT_TRUE(eventually([&] { return a.value("SELECT name FROM task WHERE id = '" + task + "'") == "Known now"; }, 10s));
    EXPECT_EQ(a.held(), "0");
}

// Faults: the room sends B the live operations of A reversed in threes (two of A's chain before
// their predecessor), then C a task that B made before the phase of A's that it belongs to.
TEST(SyncHeldOpsE2eTest, OperationsReorderedInThreesAndAChildBeforeItsParentWaitAndApplyInOrder) {
    FakeRoomServer room;
    room.relay_pushes();
    RoomMember a(room);
    RoomMember b(room);
    RoomMember c(room);
    ASSERT_TRUE(eventually([&] { return all_connected({&a, &b, &c}); }, 20s))
        << a.status() << " / " << b.status() << " / " << c.status();

    room.reorder_for(b.device_id, 3);
    const std::string task = create_task(a, "PH", "Reordered");
    ASSERT_FALSE(task.empty());
    a.edit("PUT", "/api/v1/internal/task/" + task, R"({"name":"Second"})");
    a.edit("PUT", "/api/v1/internal/task/" + task, R"({"name":"Third"})");
    const std::string name = "SELECT name FROM task WHERE id = '" + task + "'";
    ASSERT_TRUE(eventually([&] { return b.value(name) == "Third"; }, 15s))
        << b.value(name) << "; integrity conflicts: " << b.value("SELECT group_concat(losing_value) FROM sync_conflict");
    // The last one leaves the hold just after it is applied.
    EXPECT_TRUE(eventually([&] { return b.held() == "0"; }, 10s)) << b.value("SELECT group_concat(op_id || ':' || reason) FROM sync_held_op");
    EXPECT_EQ(integrity_conflicts(b), "0");
    room.reorder_for(b.device_id, 0);

    room.reorder_for(c.device_id, 2);
    const auto phase_body = a.edit("POST", "/api/v1/internal/phase", R"({"project_id":"P","name":"Two","phase_order":2})");
    const auto parsed_phase = json::parse(phase_body, nullptr, false);
    const std::string phase = parsed_phase.is_object() ? parsed_phase.value("id", "") : "";
    ASSERT_FALSE(phase.empty()) << phase_body;
    ASSERT_TRUE(eventually([&] { return b.value("SELECT name FROM phase WHERE id = '" + phase + "'") == "Two"; }, 15s));
    const std::string child = create_task(b, phase, "Child");
    ASSERT_FALSE(child.empty());
    ASSERT_TRUE(eventually([&] { return c.value("SELECT phase_id FROM task WHERE id = '" + child + "'") == phase; }, 15s))
        << "held " << c.held() << ": " << c.value("SELECT group_concat(reason) FROM sync_held_op");
    room.reorder_for(c.device_id, 0);
    EXPECT_TRUE(eventually([&] { return c.held() == "0"; }, 10s))
        << c.value("SELECT group_concat(op_id || ':' || entity || ':' || reason) FROM sync_held_op");
    EXPECT_EQ(integrity_conflicts(c), "0");
    // A takes B's child in live, without a fault; it may come a moment after C's.
    EXPECT_TRUE(eventually([&] { return a.shared_rows() == b.shared_rows(); }, 10s))
        << json(a.shared_rows()).dump() << "\n" << json(b.shared_rows()).dump();
    EXPECT_EQ(a.shared_rows(), c.shared_rows());
}

// Fault: a flood of validly formed operations from devices nobody enrolled (more than the hold
// may keep) comes before a genuine one. The hold keeps at most its bound and refuses the rest;
// the roster refresh that still names none of those devices refuses what was held; the genuine
// operation is taken in as soon as it arrives.
TEST(SyncHeldOpsE2eTest, OperationsOfDevicesNobodyEnrolledAreBoundedAndRefusedOnceARosterRefreshStillLacksThem) {
    constexpr int kJunkDevices = 3;
    constexpr int kJunkOps = 1200;  // past the hold's bound of 1000
    std::vector<std::unique_ptr<RoomSealer>> junk;
    for (int d = 0; d < kJunkDevices; ++d) {
        junk.push_back(std::make_unique<RoomSealer>("junk-" + std::to_string(d), static_cast<char>('\x20' + d)));
    }
    std::vector<sync::wire::WireOp> flood;
    for (int seq = 1; seq <= kJunkOps; ++seq) {
        const std::string id = "J" + std::to_string(seq);
        flood.push_back(junk[static_cast<std::size_t>(seq % kJunkDevices)]->seal(
            "P", sync::OpKind::Update, "task", "T0", json{{"patch", {{"name", id}}}}, seq));
    }
    RoomSealer genuine("dev-g", '\x0d');
    FakeRoomServer room;
    room.set_roster({{"dev-g", genuine.sign_pubkey()}});
    room.set_before_ready({RoomSealer::backfill_frame(flood)});
    room.set_ready(kJunkOps, 1);
    RoomMember a(room);
    ASSERT_TRUE(eventually([&] { return a.status() == "connected"; }, 30s)) << a.status();

    const std::string conflicts = "SELECT COUNT(*) FROM sync_conflict WHERE kind = 'integrity' AND losing_value = ";
    ASSERT_TRUE(eventually([&] { return a.held() == "1000" && a.value(conflicts + "'HELD_QUEUE_FULL'") == "200"; }, 30s))
        << "held " << a.held() << ", queue full " << a.value(conflicts + "'HELD_QUEUE_FULL'");
    // The device list may still name a device for a while; past that grace (its start moved back
    // here) the next refresh that still lacks them refuses what was held.
    EXPECT_EQ(a.value(conflicts + "'UNKNOWN_DEVICE'"), "0");
    EXPECT_EQ(a.value("UPDATE sync_held_op SET held_at = '2000-01-01T00:00:00.000Z'"), "(none)");
    ASSERT_TRUE(eventually([&] { return a.held() == "0" && a.value(conflicts + "'UNKNOWN_DEVICE'") == "1000"; }, 60s))
        << "held " << a.held() << ", unknown device " << a.value(conflicts + "'UNKNOWN_DEVICE'");
    EXPECT_EQ(a.value("SELECT name FROM task WHERE id = 'T0'"), "Seeded");
    EXPECT_EQ(a.value("SELECT last_seq FROM sync_state"), std::to_string(kJunkOps));

    const auto op = genuine.seal("P", sync::OpKind::Update, "task", "T0", json{{"patch", {{"name", "Genuine"}}}}, kJunkOps + 1);
    const auto sent = std::chrono::steady_clock::now();
    room.send_to_all(RoomSealer::op_frame(op));
    ASSERT_TRUE(eventually([&] { return a.value("SELECT name FROM task WHERE id = 'T0'") == "Genuine"; }, 10s));
    std::cout << "a genuine operation after the flood applied in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count()
              << " ms\n";
    EXPECT_EQ(a.held(), "0");
    EXPECT_EQ(a.status(), "connected");
}

// Race: B comments on a task while away, and A deletes that task meanwhile; the room sequences
// the comment after the delete. A settles the comment as a delete conflict instead of holding it
// for a row that will never come, and both end with the same rows.
TEST(SyncHeldOpsE2eTest, ACommentOnATaskTheRoomDeletedEarlierIsSettledAsADeleteConflictNotHeld) {
    FakeRoomServer room;
    room.relay_pushes();
    RoomMember a(room);
    RoomMember b(room);
    ASSERT_TRUE(eventually([&] { return all_connected({&a, &b}); }, 20s)) << a.status() << " / " << b.status();

    room.hold_device(b.device_id, true);
    ASSERT_TRUE(eventually([&] { return b.status() != "connected"; }, 10s));
    b.edit("POST", "/api/v1/internal/task/T0/comments", R"({"body":"while away"})");
    a.edit("DELETE", "/api/v1/internal/task/T0", "");
    ASSERT_TRUE(eventually([&] { return a.unsent() == "0"; }, 10s));
    room.hold_device(b.device_id, false);
    ASSERT_TRUE(eventually([&] { return b.unsent() == "0" && b.status() == "connected"; }, 20s)) << b.status();

    const std::string settled = "SELECT COUNT(*) FROM sync_conflict WHERE kind = 'delete' AND entity = 'task_comment' "
                                "AND entity_id = 'T0'";
    ASSERT_TRUE(eventually([&] { return a.value(settled) == "1"; }, 10s))
        << "held " << a.value("SELECT group_concat(op_id || ':' || reason) FROM sync_held_op");
    EXPECT_EQ(a.held(), "0");
    EXPECT_EQ(b.held(), "0");
    EXPECT_EQ(integrity_conflicts(a), "0");
    for (auto* member : {&a, &b}) {
        EXPECT_EQ(member->value("SELECT COUNT(*) FROM task_comment"), "0");
        EXPECT_EQ(member->value("SELECT COUNT(*) FROM task WHERE id = 'T0'"), "0");
    }
    EXPECT_EQ(a.shared_rows(), b.shared_rows());
}

// Fault: the roster lags behind C's enrolment while C's rename of a task is sequenced after A's
// deletion of it, and B's node naming that task after both: A holds C's rename, and B's node lands
// with the task cleared (it was settled as a delete conflict and lost whole while the rename waited).
TEST(SyncHeldOpsE2eTest, ANodeNamingADeletedTaskLandsWhileAnEditOfThatTaskWaitsForTheRoster) {
    FakeRoomServer room;
    room.relay_pushes();
    RoomMember a(room);
    RoomMember b(room);
    RoomMember c(room, {.before_start = [&](const std::string& device) { room.hide_from_roster(device, true); }});
    ASSERT_TRUE(eventually([&] { return all_connected({&a, &b, &c}); }, 20s)) << a.status() << " / " << b.status() << " / " << c.status();
    const auto away = [&](RoomMember& m, bool held) {
        room.hold_device(m.device_id, held);
        if (held) {
            ASSERT_TRUE(eventually([&] { return m.status() != "connected"; }, 10s));
        }
    };

    ASSERT_NO_FATAL_FAILURE(away(b, true));
    b.edit("POST", "/api/v1/internal/context-nodes",
           json{{"project_id", "P"}, {"name", "B's node"}, {"type", "rule"}, {"scope_level", "project"}, {"content", "keep it"},
                {"task_id", "T0"}}
               .dump());
    ASSERT_NO_FATAL_FAILURE(away(c, true));
    c.edit("PUT", "/api/v1/internal/task/T0", R"({"name":"Renamed by C"})");
    a.edit("DELETE", "/api/v1/internal/task/T0", "");
    ASSERT_TRUE(eventually([&] { return a.unsent() == "0"; }, 10s));
    ASSERT_NO_FATAL_FAILURE(away(c, false));
    ASSERT_TRUE(eventually([&] { return c.unsent() == "0" && a.held() == "1"; }, 20s)) << c.unsent() << " / held " << a.held();
    ASSERT_NO_FATAL_FAILURE(away(b, false));
    ASSERT_TRUE(eventually([&] { return b.unsent() == "0"; }, 20s)) << b.status();

    const std::string node = "SELECT content || ' task ' || IFNULL(task_id, 'NULL') FROM context_node WHERE name = 'B''s node'";
    ASSERT_TRUE(eventually([&] { return a.value(node) == "keep it task NULL"; }, 10s))
        << a.value(node) << "; conflicts: " << a.value("SELECT group_concat(kind || ' ' || entity || ' ' || entity_id) FROM sync_conflict");
    EXPECT_EQ(a.held(), "1");

    room.hide_from_roster(c.device_id, false);
    ASSERT_TRUE(eventually([&] { return a.held() == "0" && b.held() == "0"; }, 20s)) << a.held() << " / " << b.held();
    for (auto* member : {&a, &b, &c}) {
        EXPECT_EQ(member->value(node), "keep it task NULL");
        EXPECT_EQ(member->value("SELECT COUNT(*) FROM task WHERE id = 'T0'"), "0");
    }
    EXPECT_EQ(a.value("SELECT COUNT(*) FROM sync_conflict WHERE kind = 'delete' AND entity = 'context_node'"), "0");
    EXPECT_EQ(a.shared_rows(), b.shared_rows());
    EXPECT_EQ(integrity_conflicts(a), "0");
}

// A flood of comments on a task the room deleted holds nothing, and a genuine task that arrives
// before its phase still waits for it and is taken in.
TEST(SyncHeldOpsE2eTest, OperationsAboutADeletedRowFillNoHoldAndAGenuineOneThatMustWaitIsStillTakenIn) {
    constexpr int kComments = 1005;
    RoomSealer genuine("dev-g", '\x0d');
    std::vector<sync::wire::WireOp> ops;
    std::int64_t seq = 0;
    ops.push_back(genuine.seal("P", sync::OpKind::Delete, "task", "T0", json::object(), ++seq));
    for (int n = 0; n < kComments; ++n) {
        const std::string id = "C" + std::to_string(n);
        ops.push_back(genuine.seal("P", sync::OpKind::Create, "task_comment", id,
                                   json{{"row", {{"id", id}, {"task_id", "T0"}, {"author_kind", "human"},
                                                 {"author_detail", ""}, {"body", "late"},
                                                 {"created_at", "2026-01-02T03:04:05.000Z"}}}},
                                   ++seq));
    }
    FakeRoomServer room;
    room.set_roster({{"dev-g", genuine.sign_pubkey()}});
    room.set_before_ready({RoomSealer::backfill_frame(ops)});
    room.set_ready(seq, 1);
    RoomMember a(room);
    ASSERT_TRUE(eventually([&] { return a.status() == "connected" && a.value("SELECT last_seq FROM sync_state") ==
                                                                          std::to_string(seq); }, 30s))
        << a.status();
    EXPECT_EQ(a.held(), "0") << a.value("SELECT reason || ' ' || COUNT(*) FROM sync_held_op GROUP BY reason");
    EXPECT_EQ(a.value("SELECT COUNT(*) FROM sync_conflict WHERE kind = 'delete' AND entity = 'task_comment'"),
              std::to_string(kComments));
    EXPECT_EQ(integrity_conflicts(a), "0");

    // The task comes before its phase: it waits for it (its turn in the room's order comes after
    // the phase), and is taken in once the phase is here.
    const auto phase = genuine.seal("P", sync::OpKind::Create, "phase", "PH2",
                                    json{{"row", {{"id", "PH2"}, {"project_id", "P"}, {"name", "Two"}, {"phase_order", 2},
                                                  {"status", "pending"}, {"created_at", "2026-01-02T03:04:05.000Z"},
                                                  {"updated_at", "2026-01-02T03:04:05.000Z"}}}},
                                    ++seq);
    const auto task = genuine.seal("P", sync::OpKind::Create, "task", "T2",
                                   json{{"row", {{"id", "T2"}, {"phase_id", "PH2"}, {"name", "Genuine"}, {"status", "pending"},
                                                 {"task_order", 1}, {"created_at", "2026-01-02T03:04:05.000Z"},
                                                 {"updated_at", "2026-01-02T03:04:05.000Z"}}}},
                                   ++seq);
    room.send_to_all(RoomSealer::op_frame(task));
    room.send_to_all(RoomSealer::op_frame(phase));
    ASSERT_TRUE(eventually([&] { return a.value("SELECT name FROM task WHERE id = 'T2'") == "Genuine"; }, 10s))
        << "held " << a.held() << "; conflicts " << a.value("SELECT group_concat(losing_value) FROM sync_conflict WHERE kind = 'integrity'");
    EXPECT_EQ(a.held(), "0");
    EXPECT_EQ(integrity_conflicts(a), "0");
}

// A task moved to a phase that another device deletes just before the move, and one moved to a
// phase deleted just after, while the first of each pair waits for its device, which the roster
// names late. Once it names the device, the member holds what the room's order gives: the first
// task where it stood (its move came after the deletion), the second gone with its new phase.
TEST(SyncHeldOpsE2eTest, TasksMovedToPhasesDeletedJustBeforeOrAfterFollowTheRoomsOrderOnceTheRosterNamesTheDevice) {
    RoomSealer genuine("dev-g", '\x0d');
    RoomSealer late("dev-h", '\x0e');
    const std::string at = "2026-01-02T03:04:05.000Z";
    const auto phase = [&](const std::string& id, std::int64_t seq) {
        return genuine.seal("P", sync::OpKind::Create, "phase", id,
                            json{{"row", {{"id", id}, {"project_id", "P"}, {"name", id}, {"phase_order", 2}, {"status", "pending"},
                                          {"created_at", at}, {"updated_at", at}}}},
                            seq);
    };
    const auto move = [&](RoomSealer& by, const std::string& task, const std::string& to, std::int64_t seq) {
        return by.seal("P", sync::OpKind::Update, "task", task, json{{"patch", {{"phase_id", to}}}}, seq);
    };
    std::vector<sync::wire::WireOp> ops{
        phase("PX", 1), phase("PY", 2),
        genuine.seal("P", sync::OpKind::Create, "task", "T1",
                     json{{"row", {{"id", "T1"}, {"phase_id", "PH"}, {"name", "Second"}, {"status", "pending"}, {"task_order", 2},
                                   {"created_at", at}, {"updated_at", at}}}},
                     3),
        late.seal("P", sync::OpKind::Delete, "phase", "PX", json::object(), 4), move(genuine, "T0", "PX", 5),
        move(late, "T1", "PY", 6), genuine.seal("P", sync::OpKind::Delete, "phase", "PY", json::object(), 7)};
    FakeRoomServer room;
    room.set_roster({{"dev-g", genuine.sign_pubkey()}, {"dev-h", late.sign_pubkey()}});
    room.hide_from_roster("dev-h", true);
    RoomMember a(room);
    ASSERT_TRUE(eventually([&] { return a.status() == "connected"; }, 20s)) << a.status();
    for (const auto& op : ops) room.send_to_all(RoomSealer::op_frame(op));
    ASSERT_TRUE(eventually([&] { return a.value("SELECT COUNT(*) FROM phase WHERE id = 'PY'") == "0" && a.held() != "0"; }, 10s))
        << a.held();

    room.hide_from_roster("dev-h", false);
    ASSERT_TRUE(eventually([&] { return a.held() == "0"; }, 20s)) << a.held();
    EXPECT_EQ(a.value("SELECT group_concat(id || ' ' || phase_id) FROM task WHERE id IN ('T0', 'T1')"), "T0 PH")
        << a.value("SELECT group_concat(kind || ' ' || entity || ' ' || entity_id) FROM sync_conflict");
    EXPECT_EQ(a.value("SELECT COUNT(*) FROM phase WHERE id IN ('PX', 'PY')"), "0");
    EXPECT_EQ(a.value("SELECT last_seq FROM sync_state"), "7");
    EXPECT_EQ(integrity_conflicts(a), "0");
}

// The signature's text with one character changed, as one flipped byte in transit leaves it.
sync::wire::WireOp damaged(sync::wire::WireOp op) {
    op.sig[4] = op.sig[4] == 'A' ? 'B' : 'A';
    return op;
}

json rename(const std::string& name) { return json{{"patch", {{"name", name}}}}; }

// Faults of one device's chain as the room relays it: a genuine operation damaged in transit (the
// member asks the room again and takes the intact copy, then the operations that waited behind
// it), and a forged operation whose predecessor hash names nothing (refused; the genuine chain
// after it goes on). Either way the member ends with the device's last rename and nothing held.
TEST(SyncHeldOpsE2eTest, AnOperationRefusedInTransitIsFetchedAgainAndAForgedOneBlocksNothing) {
    struct Case {
        const char* name;
        bool forged;
        const char* integrity;  // the conflicts the member keeps
    };
    const Case cases[] = {{"damaged in transit", false, ""}, {"forged predecessor hash", true, "BAD_CHAIN"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoomSealer genuine("dev-g", '\x0d');
        RoomSealer forger("dev-g", '\x0d', 100);  // the device's key, a chain and counters of its own
        std::vector<sync::wire::WireOp> live;
        std::vector<sync::wire::WireOp> room_copy;
        live.push_back(genuine.seal("P", sync::OpKind::Update, "task", "T0", rename("g1"), 1));
        room_copy.push_back(live.back());
        if (c.forged) {
            live.push_back(forger.seal("P", sync::OpKind::Update, "task", "T0", rename("forged"), 2));
            room_copy.push_back(live.back());
        } else {
            live.front() = damaged(live.front());
        }
        for (int n = 2; n <= 4; ++n) {
            live.push_back(genuine.seal("P", sync::OpKind::Update, "task", "T0", rename("g" + std::to_string(n)),
                                        static_cast<std::int64_t>(live.size()) + 1));
            room_copy.push_back(live.back());
        }
        FakeRoomServer room;
        room.set_roster({{"dev-g", genuine.sign_pubkey()}});
        RoomMember a(room);
        ASSERT_TRUE(eventually([&] { return a.status() == "connected"; }, 20s)) << a.status();
        // What the room holds, for any hello from now on.
        room.set_before_ready({RoomSealer::backfill_frame(room_copy)});
        room.set_ready(static_cast<std::int64_t>(room_copy.size()), std::nullopt);

        for (const auto& op : live) room.send_to_all(RoomSealer::op_frame(op));
        ASSERT_TRUE(eventually([&] { return a.value("SELECT name FROM task WHERE id = 'T0'") == "g4" && a.held() == "0"; }, 20s))
            << a.value("SELECT name FROM task WHERE id = 'T0'") << ", held "
            << a.value("SELECT group_concat(op_id || ':' || reason) FROM sync_held_op") << ", conflicts "
            << a.value("SELECT group_concat(losing_value) FROM sync_conflict");
        EXPECT_EQ(a.value("SELECT IFNULL(group_concat(losing_value), '') FROM sync_conflict WHERE kind = 'integrity'"),
                  c.integrity);
        EXPECT_TRUE(eventually([&] { return a.status() == "connected"; }, 10s)) << a.status();
        EXPECT_EQ(a.value("SELECT last_seq FROM sync_state"), std::to_string(room_copy.size()));
    }
}

// Fault: the member stops (kill -9, or a normal quit) after a damaged operation passed and before
// the room answered the refetch. What it asks the room for again is kept with the record: after
// the restart it fetches the intact copy and the operations held behind it, and converges.
TEST(SyncHeldOpsE2eTest, AStopBetweenADamagedOperationAndItsRefetchLosesNothing) {
    for (const int stop_signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(stop_signal == SIGKILL ? "kill -9" : "normal quit");
        RoomSealer genuine("dev-g", '\x0d');
        std::vector<sync::wire::WireOp> ops;
        for (int n = 1; n <= 3; ++n) {
            ops.push_back(genuine.seal("P", sync::OpKind::Update, "task", "T0", rename("g" + std::to_string(n)), n));
        }
        FakeRoomServer room;
        room.set_roster({{"dev-g", genuine.sign_pubkey()}});
        RoomMember a(room);
        ASSERT_TRUE(eventually([&] { return a.status() == "connected"; }, 20s)) << a.status();
        // The room's copy, and no new session until the stop: the refetch cannot happen before it.
        std::vector<std::pair<std::int64_t, std::string>> room_copy;
        for (const auto& op : ops) room_copy.emplace_back(*op.seq, testing::wire_op_text(op));
        room.set_room_ops("/v1/sync/C", room_copy);
        room.set_ready(3, std::nullopt);
        room.refuse_upgrades(503, "{}");
        room.send_to_all(RoomSealer::op_frame(damaged(ops.front())));
        ASSERT_TRUE(eventually([&] { return a.value("SELECT last_seq FROM sync_state") == "1"; }, 10s));
        EXPECT_EQ(a.value("SELECT group_concat(losing_value) FROM sync_conflict WHERE kind = 'integrity'"), "BAD_SIG");
        a.app->signal(stop_signal);
        ASSERT_TRUE(a.app->wait_exit().has_value());

        room.refuse_upgrades(0, "");
        a.app = std::make_unique<RunningProgram>(a.home, ProgramOptions::with_env(a.env));
        ASSERT_TRUE(a.app->wait_booted()) << a.app->stderr_text();
        ASSERT_TRUE(eventually([&] { return a.value("SELECT name FROM task WHERE id = 'T0'") == "g3" && a.held() == "0"; }, 20s))
            << a.value("SELECT name FROM task WHERE id = 'T0'") << ", held "
            << a.value("SELECT group_concat(op_id || ':' || reason) FROM sync_held_op") << ", conflicts "
            << a.value("SELECT group_concat(losing_value) FROM sync_conflict");
        EXPECT_EQ(integrity_conflicts(a), "0");
        EXPECT_TRUE(eventually([&] { return a.value("SELECT last_seq FROM sync_state") == "3"; }, 10s));
    }
}

// Fault that nothing here cures by itself: the room's own copy of the operation is damaged too.
// Asked for once more, it stays refused; its device's later operations wait, and the status says
// the project is out of step, names the device and offers to ask the room again, which converges
// once the room's copy is mended.
TEST(SyncHeldOpsE2eTest, AnOperationDamagedInTheRoomTooLeavesTheStatusNamingTheDeviceAndTheWayOut) {
    RoomSealer genuine("dev-g", '\x0d');
    std::vector<sync::wire::WireOp> intact;
    for (int n = 1; n <= 4; ++n) intact.push_back(genuine.seal("P", sync::OpKind::Update, "task", "T0", rename("g" + std::to_string(n)), n));
    std::vector<sync::wire::WireOp> ops = intact;
    ops.front() = damaged(ops.front());
    FakeRoomServer room;
    room.set_roster({{"dev-g", genuine.sign_pubkey()}});
    RoomMember a(room);
    ASSERT_TRUE(eventually([&] { return a.status() == "connected"; }, 20s)) << a.status();
    room.set_before_ready({RoomSealer::backfill_frame(ops)});
    room.set_ready(4, std::nullopt);
    for (const auto& op : ops) room.send_to_all(RoomSealer::op_frame(op));

    // The second hello asked from just below the damaged operation; its copy failed alike.
    ASSERT_TRUE(eventually([&] { return a.held() == "3" && a.status() == "connected"; }, 20s))
        << a.held() << " " << a.status() << ": " << a.value("SELECT group_concat(op_id || ':' || reason) FROM sync_held_op");
    std::vector<std::int64_t> hellos;
    for (const auto& frame : room.frames()) {
        const auto parsed = json::parse(frame, nullptr, false);
        if (parsed.is_object() && parsed.value("kind", "") == "hello") hellos.push_back(parsed.value("last_seq", std::int64_t{-1}));
    }
    EXPECT_EQ(hellos, (std::vector<std::int64_t>{0, 0}));
    EXPECT_EQ(a.value("SELECT group_concat(losing_value) FROM sync_conflict WHERE kind = 'integrity'"), "BAD_SIG");
    EXPECT_EQ(a.value("SELECT name FROM task WHERE id = 'T0'"), "Seeded");
    const auto status = a.status_view();
    EXPECT_EQ(status.value("held_ops", 0), 3) << status.dump();
    const std::string reason = status.value("held_reason", "");
    EXPECT_NE(reason.find("device dev-g that arrived damaged"), std::string::npos) << reason;
    EXPECT_NE(reason.find("join it again"), std::string::npos) << reason;
    // Connected, yet not in step: the status says so, names the cause and the action.
    EXPECT_EQ(status.value("status", ""), "connected");
    EXPECT_FALSE(status.value("in_step", true)) << status.dump();
    ASSERT_TRUE(status.contains("out_of_step") && status["out_of_step"].size() == 1) << status.dump();
    EXPECT_EQ(status["out_of_step"][0].value("cause", ""), "held");
    EXPECT_EQ(status["out_of_step"][0].value("action", ""), "ask_again");
    EXPECT_NE(status["out_of_step"][0].value("text", "").find("3 changes from the room held back past a refetch"),
              std::string::npos) << status.dump();

    // The room's copy is mended; the action offered (a reconnect, the engine running) asks the room
    // again, and the member converges and is in step.
    room.set_before_ready({RoomSealer::backfill_frame(intact)});
    const auto asked = a.send("POST", "/api/v1/internal/sync/reconnect/P", "");
    ASSERT_TRUE(asked && asked->status == 200) << (asked ? asked->body : "no answer");
    EXPECT_EQ(asked->body, R"({"spawned":false})");
    ASSERT_TRUE(eventually([&] { return a.value("SELECT name FROM task WHERE id = 'T0'") == "g4" && a.held() == "0"; }, 20s))
        << a.value("SELECT name FROM task WHERE id = 'T0'") << ", held "
        << a.value("SELECT group_concat(op_id || ':' || reason) FROM sync_held_op");
    EXPECT_TRUE(eventually([&] { return a.status_view().value("in_step", false); }, 10s)) << a.status_view().dump();
}

}  // namespace
}  // namespace kestrune::e2e
