// Two real programs with two homes, members of one shared project in the same room (the fake room
// as a relay): a task created on one reaches the other through the room, and when both change the
// same field while one of them is offline, the one whose change the room sequenced first loses
// it: one field conflict there, none on the other, and the later value on both.
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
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

using Member = RoomMember;

TEST(SyncTwoProgramsE2eTest, ATaskReachesTheOtherMemberAndTheLaterOfTwoEditsWinsWithOneConflictOnTheLoser) {
    FakeRoomServer room;
    room.relay_pushes();
    Member a(room);
    Member b(room);
    ASSERT_FALSE(a.device_id.empty());
    ASSERT_NE(a.device_id, b.device_id);
    ASSERT_TRUE(eventually([&] { return a.status() == "connected" && b.status() == "connected"; }, 20s))
        << a.status() << " / " << b.status();

    // A creates a task; the room relays it to B as a live operation.
    const auto started = std::chrono::steady_clock::now();
    auto created = a.send("POST", "/api/v1/internal/task", R"({"phase_id":"PH","name":"Shared task"})");
    ASSERT_TRUE(created && created->status == 201) << (created ? created->body : "no answer");
    const std::string task = json::parse(created->body)["id"];
    const std::string on_b = "SELECT name FROM task WHERE id = '" + task + "'";
    ASSERT_TRUE(eventually([&] { return b.value(on_b) == "Shared task"; }, 15s)) << b.value(on_b);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // The aim is within 2 s; the wait above is generous so that a loaded machine does not fail it.
    std::cout << "task created on one program appeared on the other after " << took.count() << " ms\n";

    // B goes offline and renames the task; A renames it too, and the room sequences A's first.
    room.hold_device(b.device_id, true);
    ASSERT_TRUE(eventually([&] { return b.status() == "offline"; }, 10s)) << b.status();
    auto renamed_b = b.send("PUT", "/api/v1/internal/task/" + task, R"({"name":"B's name"})");
    ASSERT_TRUE(renamed_b && renamed_b->status / 100 == 2) << (renamed_b ? renamed_b->body : "no answer");
    auto renamed_a = a.send("PUT", "/api/v1/internal/task/" + task, R"({"name":"A's name"})");
    ASSERT_TRUE(renamed_a && renamed_a->status / 100 == 2) << (renamed_a ? renamed_a->body : "no answer");
    ASSERT_TRUE(eventually([&] { return a.unsent() == "0"; }, 10s)) << "A's rename was not acknowledged";
    EXPECT_EQ(b.unsent(), "1");

    // B comes back: it takes A's rename in its backfill, keeps its own, and pushes it after.
    room.hold_device(b.device_id, false);
    const std::string name = "SELECT name FROM task WHERE id = '" + task + "'";
    ASSERT_TRUE(eventually([&] { return b.unsent() == "0" && a.value(name) == "B's name"; }, 15s))
        << "A: " << a.value(name) << ", B: " << b.value(name) << ", B unsent: " << b.unsent();
    EXPECT_EQ(b.value(name), "B's name");
    EXPECT_EQ(room.sequenced_ops().size(), 3u);

    // The loser is A: its value was overwritten by the room's later operation.
    EXPECT_EQ(a.value("SELECT COUNT(*) FROM sync_conflict"), "1");
    EXPECT_EQ(a.value("SELECT kind || '|' || entity || '|' || entity_id || '|' || field || '|' || losing_value || '|' || "
                      "winning_value || '|' || losing_actor || '|' || winning_actor FROM sync_conflict"),
              "field|task|" + task + "|name|A's name|B's name|local|user");
    EXPECT_EQ(b.value("SELECT COUNT(*) FROM sync_conflict"), "0");
    auto listed = a.app->request("GET", "/api/v1/internal/sync/conflicts/P", page_request_headers(*a.app));
    ASSERT_TRUE(listed && listed->status == 200) << (listed ? listed->body : "no answer");
    const auto conflicts = json::parse(listed->body)["conflicts"];
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(conflicts[0]["field"], "name");
    EXPECT_EQ(conflicts[0]["winning_value"], "B's name");
    // The room made A an editor: the conflict says that A cannot resolve it and who can.
    EXPECT_EQ(a.value("SELECT role_cache FROM sync_state"), "editor");
    EXPECT_EQ(conflicts[0]["can_resolve"], false);
    EXPECT_EQ(conflicts[0]["resolvable_by"], "maintainer");
}

// The receipt builder files its report in the background, inside a transaction of its own: the
// engine must be woken once that commits, not only by the next edit or its periodic drain.
TEST(SyncTwoProgramsE2eTest, TheReportOfATaskMovedToReviewReachesTheOtherMemberAtOnce) {
    FakeRoomServer room;
    room.relay_pushes();
    Member a(room);
    Member b(room);
    ASSERT_TRUE(eventually([&] { return a.status() == "connected" && b.status() == "connected"; }, 20s))
        << a.status() << " / " << b.status();

    auto moved = a.send("PUT", "/api/v1/internal/task/T0", R"({"status":"review"})");
    ASSERT_TRUE(moved && moved->status == 200) << (moved ? moved->body : "no answer");
    const std::string reports = "SELECT COUNT(*) FROM task_report WHERE task_id = 'T0'";
    ASSERT_TRUE(eventually([&] { return a.value(reports) == "1"; }, 30s)) << a.app->stderr_text();
    const auto filed = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return b.value(reports) == "1"; }, 20s)) << "the report never reached the other member";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - filed);
    std::cout << "task report filed on one program reached the other after " << took.count() << " ms\n";
    EXPECT_LT(took, 1s) << "the report waited in the outbox";
    // The room relays the push to the other member before its acknowledgement reaches this one.
    EXPECT_TRUE(eventually([&] { return a.unsent() == "0"; }, 10s)) << "unsent: " << a.unsent();
}

// Every member stores the same `updated_at`: a create carries its row's, and a change of what
// only this device keeps (the active ticket) stamps none on the shared project.
TEST(SyncTwoProgramsE2eTest, UpdatedAtConvergesAcrossCreatesAndActiveTicketChanges) {
    FakeRoomServer room;
    room.relay_pushes();
    Member a(room);
    Member b(room);
    ASSERT_TRUE(eventually([&] { return a.status() == "connected" && b.status() == "connected"; }, 20s));

    auto phase = a.send("POST", "/api/v1/internal/phase", R"({"project_id":"P","name":"Two","phase_order":2})");
    ASSERT_TRUE(phase && phase->status / 100 == 2) << (phase ? phase->body : "no answer");
    const std::string phase_id = json::parse(phase->body)["id"];
    auto task = a.send("POST", "/api/v1/internal/task", json{{"phase_id", phase_id}, {"name", "New"}}.dump());
    ASSERT_TRUE(task && task->status == 201) << (task ? task->body : "no answer");
    const std::string task_id = json::parse(task->body)["id"];
    const std::string on_b = "SELECT COUNT(*) FROM task WHERE id = '" + task_id + "'";
    ASSERT_TRUE(eventually([&] { return b.value(on_b) == "1"; }, 15s));

    const std::string project_stamp = "SELECT updated_at FROM project WHERE id = 'P'";
    const std::string before = a.value(project_stamp);
    auto active = a.send("PUT", "/api/v1/internal/projects/P/active-ticket", json{{"task_id", task_id}}.dump());
    ASSERT_TRUE(active && active->status / 100 == 2) << (active ? active->body : "no answer");
    EXPECT_EQ(a.value("SELECT active_task_id FROM project WHERE id = 'P'"), task_id);
    EXPECT_EQ(a.value(project_stamp), before);
    EXPECT_EQ(a.shared_rows(), b.shared_rows());
}

}  // namespace
}  // namespace kestrune::e2e
