// The seat check a write to a shared project passes first, as the local API answers it: a viewer
// is refused with the fixed read-only text unless the project's sync needs an update (a revoked
// viewer stays read-only); every other seat, and a project that is not shared, may write.
#include <gtest/gtest.h>

#include "api/api_test_support.hpp"
#include "api/errors_from.hpp"
#include "sync/op_builders.hpp"

namespace kestrune::api {
namespace seat_check_test {

constexpr std::string_view kReadOnly =
    "This project is synced from a team and your seat is view-only. Writes are disabled. Do not retry; ask a "
    "maintainer for editor access.";

TEST(SeatCheckTest, OnlyAViewerIsRefusedWhileItsClientMayStillSync) {
    struct Case {
        std::optional<std::string> status;  // none: the project is not shared
        std::string role;
        bool refused;
    };
    const Case cases[] = {
        {std::nullopt, "", false},
        {"offline", "viewer", true},
        {"syncing", "viewer", true},
        {"connected", "viewer", true},
        {"revoked", "viewer", true},
        {"revoked", "editor", false},
        {"update_required", "viewer", false},
        {"connected", "editor", false},
        {"connected", "maintainer", false},
        {"offline", "maintainer", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.value_or("<not shared>") + "/" + c.role);
        auto state = testing::test_state_with_main_db("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');");
        auto held = db::db_lock_guard(*state->db, "test::seat");
        if (c.status) {
            ASSERT_TRUE(held.guard->execute(
                "INSERT INTO sync_state (project_id, cloud_project_id, org_id, role_cache, status) VALUES ('P', 'c', 'o', ?1, ?2)",
                c.role, *c.status));
        }
        auto seat = into_api(sync::ensure_seat_can_write(*held.guard, "P"));
        EXPECT_EQ(!seat, c.refused);
        if (!seat) {
            EXPECT_EQ(seat.error().status(), 403);
            EXPECT_EQ(seat.error().wire_code(), "PROJECT_READ_ONLY");
            EXPECT_EQ(seat.error().message(), kReadOnly);
        }
    }
}

}  // namespace seat_check_test
}  // namespace kestrune::api
