// Two real programs in one fake room (as a relay) whose log holds every row (the maintainer
// seeded it after a reset, so no snapshot is needed): the editor B joined and took the log, then
// leaves the project, and joins again as the page does. With its local copy deleted it takes the
// room's log again into the new project and follows later edits; with the copy kept, the join is
// refused before anything is written, and names the copy.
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

constexpr const char* kRejoinMaintainerHome = "UPDATE sync_state SET role_cache = 'maintainer';";
// The join body as the page sends it from the organisation's project list.
constexpr const char* kRejoinBody =
    R"({"cloud_project_id":"C","org_id":"O","name":"Shared","capability":"editor","op_project_id":"P","local_path":null})";
// A join body that leaves the project's own id out, as another client may send it.
constexpr const char* kRejoinBodyWithoutProjectId = R"({"cloud_project_id":"C","org_id":"O","name":"Shared"})";


struct RejoinRoom {
    FakeRoomServer room;
    RoomMember a{configured(room), RoomMemberOptions{.extra_seed = kRejoinMaintainerHome}};
    std::unique_ptr<RoomMember> b;

    static FakeRoomServer& configured(FakeRoomServer& room) {
        room.relay_pushes();
        room.set_capability(std::nullopt);  // each member keeps the role its home holds
        return room;
    }
    std::string head() const { return std::to_string(room.sequenced_ops().size()); }
    bool in_step(const RoomMember& m) const {
        return m.status() == "connected" && m.unsent() == "0" && m.held() == "0" &&
               m.value("SELECT last_seq FROM sync_state") == head();
    }
    std::string state(const RoomMember& m) const {
        return m.status() + " last_seq " + m.value("SELECT last_seq FROM sync_state") + " of " + head() + " held " +
               m.held() + " rows " + json(m.shared_rows()).dump();
    }
    // The answer's status; 0 when the program gave none.
    static int status_of(const std::optional<ClientResponse>& answer) { return answer ? answer->status : 0; }
    std::optional<ClientResponse> join(RoomMember& m, const char* body = kRejoinBody) {
        auto headers = m.headers;
        headers["Authorization"] = "Bearer session-abc";
        return m.app->request("POST", "/api/v1/internal/projects/join", headers, body);
    }
};

TEST(SyncRejoinE2eTest, AMemberThatLeftJoinsAgainFromTheRoomsLog) {
    RejoinRoom r;
    ASSERT_TRUE(eventually([&] { return r.a.status() == "connected"; }, 20s));
    // A reset room is seeded by its maintainer: its log then holds a create of every row.
    r.room.reset_relay_room(1);
    r.room.close_all(1012, "room reset");
    ASSERT_TRUE(eventually([&] { return r.a.value("SELECT room_epoch FROM sync_state") == "1" && r.in_step(r.a); }, 20s))
        << r.state(r.a);
    r.a.edit("POST", "/api/v1/internal/task", R"({"phase_id":"PH","name":"before B came"})");
    r.b = std::make_unique<RoomMember>(r.room, RoomMemberOptions{.seed = kRoomNewcomerSeed,
                                                                 .org_context = OrgContextSeed{"O", "member"}});
    RoomMember& b = *r.b;
    ASSERT_TRUE(eventually([&] { return r.in_step(b) && r.in_step(r.a) && b.shared_rows() == r.a.shared_rows(); }, 20s))
        << r.state(b);

    // Leaves, edits its own copy, deletes it, joins again: the edit made outside the room stays out of it.
    ASSERT_EQ(r.status_of(b.send("DELETE", "/api/v1/internal/project/P/share", "")), 200);
    b.edit("PUT", "/api/v1/internal/phase/PH", R"({"name":"renamed by B alone"})");
    ASSERT_EQ(r.status_of(b.send("DELETE", "/api/v1/internal/project/P", "")), 204);
    const auto joined = r.join(b);
    ASSERT_TRUE(joined);
    ASSERT_EQ(joined->status, 201) << joined->body;
    r.a.edit("PUT", "/api/v1/internal/task/T0", R"({"name":"renamed after B joined again"})");
    EXPECT_TRUE(eventually([&] { return r.in_step(b) && r.in_step(r.a) && b.shared_rows() == r.a.shared_rows(); }, 20s))
        << "B: " << r.state(b) << "\nA: " << r.state(r.a) << "\n"
        << b.value("SELECT group_concat(op_id || ':' || reason) FROM sync_held_op");
    EXPECT_EQ(b.value("SELECT name FROM task WHERE id = 'T0'"), "renamed after B joined again");
    EXPECT_EQ(r.a.value("SELECT name FROM phase WHERE id = 'PH'"), "One");

    // Leaves again and keeps its copy: the join is refused and leaves everything as it was.
    ASSERT_EQ(r.status_of(b.send("DELETE", "/api/v1/internal/project/P/share", "")), 200);
    const std::string rows = json(b.shared_rows()).dump();
    const auto refused = r.join(b);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 409) << refused->body;
    EXPECT_NE(refused->body.find("LOCAL_COPY_EXISTS"), std::string::npos) << refused->body;
    EXPECT_EQ(b.value("SELECT COUNT(*) FROM sync_state"), "0");
    EXPECT_EQ(json(b.shared_rows()).dump(), rows);
    // So is a join whose body leaves the project's id out: the copy is known by the room it left.
    const auto unnamed = r.join(b, kRejoinBodyWithoutProjectId);
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->status, 409) << unnamed->body;
    EXPECT_NE(unnamed->body.find("LOCAL_COPY_EXISTS"), std::string::npos) << unnamed->body;
    EXPECT_EQ(b.value("SELECT COUNT(*) FROM sync_state"), "0");
    EXPECT_EQ(json(b.shared_rows()).dump(), rows);

    // With the copy deleted, that body joins and the member takes the room's log again.
    ASSERT_EQ(r.status_of(b.send("DELETE", "/api/v1/internal/project/P", "")), 204);
    const auto rejoined = r.join(b, kRejoinBodyWithoutProjectId);
    ASSERT_TRUE(rejoined);
    ASSERT_EQ(rejoined->status, 201) << rejoined->body;
    EXPECT_TRUE(eventually([&] { return r.in_step(b) && b.shared_rows() == r.a.shared_rows(); }, 20s))
        << "B: " << r.state(b) << "\nA: " << r.state(r.a);
}

}  // namespace
}  // namespace kestrune::e2e
