// Three real programs in one fake room (as a relay): B adds decisions and a context node for a
// task while the maintainer A deletes that task, in either of the room's orders (B's creates
// sequenced first but reaching A after its own deletion; A's deletion sequenced first and B's
// creates after it). Every member keeps B's rows with the task cleared, as the deletion leaves
// every row that names the task, and still does after the maintainer's next snapshot.
#include <chrono>
#include <string>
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

constexpr const char* kMaintainerHome = "UPDATE sync_state SET role_cache = 'maintainer';";
constexpr const char* kRowsNamingTasks =
    "SELECT group_concat(line, ' ; ') FROM (SELECT 'decision ' || decision || ' task ' || IFNULL(task_id, 'NULL') AS line "
    "FROM decision_log UNION ALL SELECT 'node ' || name || ' task ' || IFNULL(task_id, 'NULL') FROM context_node WHERE name LIKE 'B''s%' "
    "ORDER BY line)";

struct ReferenceRoom {
    FakeRoomServer room;
    RoomMember a{configured(room), RoomMemberOptions{.extra_seed = kMaintainerHome}};
    RoomMember b{room}, c{room};
    std::vector<RoomMember*> all{&a, &b, &c};

    static FakeRoomServer& configured(FakeRoomServer& room) {
        room.relay_pushes();
        room.set_capability(std::nullopt);  // each member keeps the role its home holds
        return room;
    }
    bool quiet() const {
        const std::string head = std::to_string(room.sequenced_ops().size());
        for (const auto* m : all) {
            if (m->status() != "connected" || m->unsent() != "0" || m->held() != "0") return false;
            if (m->value("SELECT last_seq FROM sync_state") != head) return false;
        }
        return true;
    }
    std::string states() const {
        std::string text;
        for (const auto* m : all) {
            text += fmt::format("[{} last_seq {} unsent {} held {} conflicts {}] ", m->status(),
                                m->value("SELECT last_seq FROM sync_state"), m->unsent(), m->held(),
                                m->value("SELECT group_concat(kind || ':' || IFNULL(losing_value, ''), ' | ') FROM sync_conflict"));
        }
        return text;
    }
    void away(RoomMember& m, bool held) {
        room.hold_device(m.device_id, held);
        if (held) {
            ASSERT_TRUE(eventually([&] { return m.status() != "connected"; }, 10s));
        }
    }
    void add_decision(RoomMember& m, const std::string& task, const std::string& text) {
        m.edit("POST", "/api/v1/internal/decision",
               json{{"project_id", "P"}, {"task_id", task}, {"decision", text}, {"rationale", "because"}}.dump());
    }
    void add_node(RoomMember& m, const std::string& task, const std::string& name) {
        m.edit("POST", "/api/v1/internal/context-nodes",
               json{{"project_id", "P"}, {"name", name}, {"type", "rule"}, {"scope_level", "project"}, {"content", "keep it"},
                    {"task_id", task}}
                   .dump());
    }
};

TEST(SyncDeletedReferenceE2eTest, DecisionsAndANodeNamingATaskDeletedAtOnceStayOnEveryMemberWithTheTaskCleared) {
    ReferenceRoom r;
    ASSERT_TRUE(eventually([&] { return r.quiet(); }, 30s)) << r.states();
    const std::string t1 = json::parse(r.a.edit("POST", "/api/v1/internal/task", R"({"phase_id":"PH","name":"second"})"))["id"];
    ASSERT_TRUE(eventually([&] { return r.quiet(); }, 20s)) << r.states();

    // The room sequences B's creates first; they reach A after A deleted the task itself.
    ASSERT_NO_FATAL_FAILURE(r.away(r.a, true));
    r.a.edit("DELETE", "/api/v1/internal/task/T0", "{}");
    for (const char* text : {"first", "second", "third"}) r.add_decision(r.b, "T0", fmt::format("B's {}", text));
    r.add_node(r.b, "T0", "B's node");
    ASSERT_TRUE(eventually([&] { return r.b.unsent() == "0" && r.room.sequenced_ops().size() == 5u; }, 10s)) << r.states();
    ASSERT_NO_FATAL_FAILURE(r.away(r.a, false));

    // The room sequences A's deletion first; B's create reaches the room after it.
    ASSERT_NO_FATAL_FAILURE(r.away(r.b, true));
    r.add_decision(r.b, t1, "B's late one");
    r.a.edit("DELETE", "/api/v1/internal/task/" + t1, "{}");
    ASSERT_TRUE(eventually([&] { return r.c.value("SELECT COUNT(*) FROM task WHERE id = '" + t1 + "'") == "0"; }, 10s));
    ASSERT_NO_FATAL_FAILURE(r.away(r.b, false));
    ASSERT_TRUE(eventually([&] { return r.quiet(); }, 20s)) << r.states();

    const std::string expected =
        "decision B's first task NULL ; decision B's late one task NULL ; decision B's second task NULL ; "
        "decision B's third task NULL ; node B's node task NULL";
    for (const auto* m : r.all) EXPECT_EQ(m->value(kRowsNamingTasks), expected) << r.states();
    EXPECT_EQ(r.a.value("SELECT COUNT(*) FROM sync_conflict WHERE kind = 'delete'"), "0") << r.states();

    // The maintainer's next snapshot, sealed while B and C are away, is what they take on return.
    ASSERT_NO_FATAL_FAILURE(r.away(r.b, true));
    ASSERT_NO_FATAL_FAILURE(r.away(r.c, true));
    r.a.edit("PUT", "/api/v1/internal/phase/PH", R"({"name":"renamed while they are away"})");
    ASSERT_TRUE(eventually([&] { return r.a.unsent() == "0"; }, 10s)) << r.states();
    r.room.request_snapshot(r.a.device_id);
    ASSERT_TRUE(eventually([&] { return r.room.collected_snapshot().has_value(); }, 10s));
    const auto snapshot = *r.room.collected_snapshot();
    for (auto* m : {&r.b, &r.c}) {
        r.room.serve_snapshot_to(m->device_id, snapshot.upto_seq, snapshot.state, "maintainer", true);
        ASSERT_NO_FATAL_FAILURE(r.away(*m, false));
    }
    const auto fetches = [&] {
        int fetched = 0;
        for (const auto& request : r.room.rest_requests()) fetched += request.target.ends_with("/snapshot");
        return fetched;
    };
    ASSERT_TRUE(eventually([&] { return r.quiet() && fetches() >= 2; }, 20s)) << r.states() << fetches();
    for (const auto* m : r.all) EXPECT_EQ(m->value(kRowsNamingTasks), expected) << r.states();
}

}  // namespace
}  // namespace kestrune::e2e
