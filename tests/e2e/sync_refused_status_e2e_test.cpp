// A member the room does not let in says offline the whole time it is kept out, also while an
// attempt to reach the room is under way, and is connected again once the room answers. Run at
// the program's own reconnect delays and connect limit.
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

TEST(SyncRefusedStatusE2eTest, AMemberTheRoomKeepsOutSaysOfflineUntilTheRoomAnswers) {
    struct Case {
        const char* name;
        bool unanswered;  // the room takes the upgrade and never answers it; else it refuses it
    };
    for (const Case& c : {Case{"upgrade held unanswered", true}, Case{"upgrade refused", false}}) {
        SCOPED_TRACE(c.name);
        FakeRoomServer room;
        room.relay_pushes();
        RoomMember member(room, {.shipped_delays = true});
        ASSERT_TRUE(eventually([&] { return member.status() == "connected"; }, 20s)) << member.status();

        if (c.unanswered) room.set_silent(true);
        else room.refuse_upgrades(503, R"({"error":{"code":"UNAVAILABLE"}})");
        const int before = room.upgrades_from(member.device_id);
        room.close_all(1011, "going away");
        // The member is inside its next attempt: the room holds it unanswered, or has refused it.
        ASSERT_TRUE(eventually([&] {
            return c.unanswered ? room.unanswered_upgrades() >= 1 : room.upgrades_from(member.device_id) > before;
        }, 20s));
        for (int read = 0; read < 3; ++read) {
            const auto view = member.status_view();
            EXPECT_EQ(view.value("status", ""), "offline") << view.dump();
            EXPECT_FALSE(view.value("in_step", true)) << view.dump();
        }

        if (c.unanswered) {
            room.set_silent(false);
            room.drop_unanswered();
        } else {
            room.refuse_upgrades(0, "");
        }
        EXPECT_TRUE(eventually([&] { return member.status_view().value("in_step", false); }, 30s)) << member.status_view().dump();
        EXPECT_EQ(member.status_view().value("status", ""), "connected");
    }
}

}  // namespace
}  // namespace kestrune::e2e
