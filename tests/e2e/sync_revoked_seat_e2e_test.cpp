// A member whose access the room revoked (close 4003, then every connect refused with 404) keeps
// the limits of the last role it held in the real program: a viewer's page write is refused as
// read-only and an editor's maintainer-only change as such, and neither enters the outbox; what
// the role allowed still is written (and waits there for a re-grant).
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

TEST(SyncRevokedSeatE2eTest, ARevokedSeatKeepsItsLastRolesLimits) {
    struct Case {
        const char* role;
        const char* path;
        const char* body;
        int status;
        const char* code;  // "" when the write passes
    };
    const Case cases[] = {
        {"viewer", "/api/v1/internal/task/T0", R"({"name":"Viewer's rename"})", 403, "PROJECT_READ_ONLY"},
        {"editor", "/api/v1/internal/project/P", R"({"name":"Editor's rename"})", 403, "PROJECT_MAINTAINER_ONLY"},
        {"editor", "/api/v1/internal/task/T0", R"({"name":"Editor's rename"})", 200, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.role) + " " + c.path);
        FakeRoomServer room;
        room.set_capability(c.role);
        RoomMember member(room);
        ASSERT_TRUE(eventually([&] { return member.status() == "connected"; }, 20s)) << member.status();
        ASSERT_EQ(member.value("SELECT role_cache FROM sync_state"), c.role);

        room.refuse_upgrades(404, R"({"error":"not a member"})");
        room.close_all(4003, "removed");
        ASSERT_TRUE(eventually([&] { return member.status() == "revoked"; }, 10s)) << member.status();
        const std::string before = member.value("SELECT name || '|' || updated_at FROM task WHERE id = 'T0'") +
                                   member.value("SELECT name FROM project WHERE id = 'P'");

        auto answer = member.send("PUT", c.path, c.body);
        ASSERT_TRUE(answer) << "no answer";
        EXPECT_EQ(answer->status, c.status) << answer->body;
        if (*c.code) {
            EXPECT_NE(answer->body.find(std::string("\"code\":\"") + c.code + "\""), std::string::npos) << answer->body;
            EXPECT_EQ(member.unsent(), "0") << "a refused write waits in the outbox";
            EXPECT_EQ(member.value("SELECT name || '|' || updated_at FROM task WHERE id = 'T0'") +
                          member.value("SELECT name FROM project WHERE id = 'P'"),
                      before);
        } else {
            EXPECT_EQ(member.unsent(), "1");
        }
        EXPECT_EQ(member.status(), "revoked");
    }
}

}  // namespace
}  // namespace kestrune::e2e
