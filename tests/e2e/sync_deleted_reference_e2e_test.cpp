// Three real programs in one fake room (as a relay): B adds decisions and a context node for a
// task while the maintainer A deletes that task, in either of the room's orders (B's creates
// sequenced first but reaching A after its own deletion; A's deletion sequenced first and B's
// creates after it). Every member keeps B's rows with the task cleared, as the deletion leaves
// every row that names the task, and still does after the maintainer's next snapshot. The same for
// an update that points a context node at a task or phase deleted at once: its other fields land
// and the reference is cleared, and any delete conflict left behind restores its own row.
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
    std::string delete_conflicts(const RoomMember& m) const {
        return m.value("SELECT IFNULL(group_concat(id || ' ' || entity || ' ' || entity_id, ' ; '), '') FROM sync_conflict "
                       "WHERE kind = 'delete' AND status = 'pending'");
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

// The page points a node at a task or a phase while the maintainer deletes that row, in either of
// the room's orders; one room serves the four cases, each with its own node and row.
TEST(SyncDeletedReferenceE2eTest, ANodeUpdateNamingATaskOrPhaseDeletedAtOnceLandsWithTheReferenceCleared) {
    struct Case {
        const char* column;
        bool deletion_first;  // in the room's order
    };
    const Case cases[] = {{"task_id", true}, {"task_id", false}, {"phase_id", true}, {"phase_id", false}};
    ReferenceRoom r;
    ASSERT_TRUE(eventually([&] { return r.quiet(); }, 30s)) << r.states();
    std::vector<std::string> nodes;
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} deletion first {}", c.column, c.deletion_first));
        const bool task = std::string_view(c.column) == "task_id";
        const std::string row =
            json::parse(task ? r.a.edit("POST", "/api/v1/internal/task", R"({"phase_id":"PH","name":"target"})")
                             : r.a.edit("POST", "/api/v1/internal/phase", R"({"project_id":"P","name":"target","phase_order":2})"))["id"];
        const std::string node = json::parse(r.a.edit("POST", "/api/v1/internal/context-nodes",
                                                      json{{"project_id", "P"}, {"name", "node " + row}, {"type", "rule"},
                                                           {"scope_level", "project"}, {"content", "node content"}}
                                                          .dump()))["id"];
        nodes.push_back(node);
        ASSERT_TRUE(eventually([&] { return r.quiet(); }, 20s)) << r.states();
        const auto point = [&] {
            r.b.edit("PUT", "/api/v1/internal/context-nodes/" + node, json{{"content", "B's content"}, {c.column, row}}.dump());
        };
        const std::string deletion = (task ? "/api/v1/internal/task/" : "/api/v1/internal/phase/") + row;
        const std::size_t before = r.room.sequenced_ops().size();
        if (c.deletion_first) {
            ASSERT_NO_FATAL_FAILURE(r.away(r.b, true));
            point();
            r.a.edit("DELETE", deletion, "{}");
            ASSERT_TRUE(eventually([&] { return r.room.sequenced_ops().size() == before + 1; }, 10s)) << r.states();
            ASSERT_NO_FATAL_FAILURE(r.away(r.b, false));
        } else {
            ASSERT_NO_FATAL_FAILURE(r.away(r.a, true));
            r.a.edit("DELETE", deletion, "{}");
            point();
            ASSERT_TRUE(eventually([&] { return r.room.sequenced_ops().size() == before + 1; }, 10s)) << r.states();
            ASSERT_NO_FATAL_FAILURE(r.away(r.a, false));
        }
        ASSERT_TRUE(eventually([&] { return r.quiet(); }, 20s)) << r.states();
    }
    for (const auto* m : r.all) {
        for (const auto& node : nodes) {
            EXPECT_EQ(m->value("SELECT content || ' task ' || IFNULL(task_id, 'NULL') || ' phase ' || IFNULL(phase_id, 'NULL') "
                               "FROM context_node WHERE id = '" + node + "'"),
                      "B's content task NULL phase NULL")
                << node << " " << r.states();
        }
    }
    // Whatever delete conflict the maintainer holds (only a maintainer resolves them), restoring it
    // brings back the row it names.
    for (auto* m : {&r.a}) {
        const std::string listed = r.delete_conflicts(*m);
        for (std::size_t at = 0; !listed.empty() && at < listed.size();) {
            const auto end = std::min(listed.find(" ; ", at), listed.size());
            const std::string line = listed.substr(at, end - at);
            at = end + 3;
            const auto first = line.find(' '), second = line.find(' ', first + 1);
            const std::string id = line.substr(0, first), entity = line.substr(first + 1, second - first - 1);
            const std::string row = line.substr(second + 1);
            const auto restored = m->send("POST", "/api/v1/internal/sync/conflicts/" + id + "/resolve", R"({"action":"restore"})");
            ASSERT_TRUE(restored);
            EXPECT_EQ(restored->status, 200) << line << ": " << restored->body;
            const std::string table = entity == "decision" ? "decision_log" : entity;
            EXPECT_EQ(m->value("SELECT COUNT(*) FROM " + table + " WHERE id = '" + row + "'"), "1") << line;
        }
    }
}

// A comment, which cannot stand without its task, written while the maintainer deletes that task
// first in the room's order: it is settled as a delete conflict naming the task, and the
// maintainer's restore brings back the task with the comment on every member.
TEST(SyncDeletedReferenceE2eTest, RestoringACommentSettledAgainstItsDeletedTaskBringsBackBoth) {
    ReferenceRoom r;
    ASSERT_TRUE(eventually([&] { return r.quiet(); }, 30s)) << r.states();
    const std::string task = json::parse(r.a.edit("POST", "/api/v1/internal/task", R"({"phase_id":"PH","name":"doomed"})"))["id"];
    ASSERT_TRUE(eventually([&] { return r.quiet(); }, 20s)) << r.states();
    ASSERT_NO_FATAL_FAILURE(r.away(r.b, true));
    r.b.edit("POST", "/api/v1/internal/task/" + task + "/comments", R"({"body":"B's comment"})");
    r.a.edit("DELETE", "/api/v1/internal/task/" + task, "{}");
    ASSERT_TRUE(eventually([&] { return r.c.value("SELECT COUNT(*) FROM task WHERE id = '" + task + "'") == "0"; }, 10s));
    ASSERT_NO_FATAL_FAILURE(r.away(r.b, false));
    ASSERT_TRUE(eventually([&] { return r.quiet(); }, 20s)) << r.states();

    const std::string conflict = r.a.value("SELECT id FROM sync_conflict WHERE kind = 'delete' AND entity = 'task_comment'");
    const auto restored = r.a.send("POST", "/api/v1/internal/sync/conflicts/" + conflict + "/resolve", R"({"action":"restore"})");
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->status, 200) << restored->body << " " << r.states();
    ASSERT_TRUE(eventually([&] { return r.quiet(); }, 20s)) << r.states();
    for (const auto* m : r.all) {
        EXPECT_EQ(m->value("SELECT t.name || ' ' || c.body FROM task_comment c JOIN task t ON t.id = c.task_id"), "doomed B's comment")
            << r.states();
    }
}

}  // namespace
}  // namespace kestrune::e2e
