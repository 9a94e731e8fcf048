// The real program resumes a shared project's sync engine at start-up and connects it to the room:
// device enrolment with both public keys, the key ring and roster fetches, the upgrade carrying
// the session bearer and the device header, status "connected" after "ready", and "revoked" when
// the room closes with 4003, "offline" after the program's exit; the page's sync badge route reads
// it all.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/eventually.hpp"
#include "support/fake_room_server.hpp"
#include "support/program_seed.hpp"
#include "support/running_program.hpp"

namespace kestrune::e2e {
namespace {

using namespace std::chrono_literals;
using namespace kestrune::testing;

std::string synced_project_status(const ProgramHome& home) {
    return main_db_text(home, "SELECT status FROM sync_state WHERE project_id = 'P'");
}

TEST(SyncEngineE2eTest, AResumedEngineEnrolsConnectsAndFollowsTheRoomsClose) {
    FakeRoomServer room;
    room.set_ready(5, 1);
    ProgramHome home;
    const std::map<std::string, std::string> env{{"KESTRUNE_GATEWAY_URL", room.url()}, {"KESTRUNE_SYNC_DELAY_DIVISOR", "1000"}};
    ASSERT_NO_FATAL_FAILURE(first_start(
        home, {.env = env, .main_db_seed = "INSERT INTO sync_state (project_id, cloud_project_id, org_id, last_seq) VALUES ('P', 'C', 'O', 5)"}));
    EXPECT_TRUE(room.upgrades().empty());

    RunningProgram app(home, ProgramOptions::with_env(env));
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    ASSERT_TRUE(eventually([&] { return !home.log_records_with_message("resumed sync engine at startup").empty(); }, 10s));
    ASSERT_TRUE(eventually([&] { return synced_project_status(home) == "connected"; }, 10s)) << synced_project_status(home);

    const auto rest = room.rest_requests();
    ASSERT_EQ(rest.size(), 3u);
    EXPECT_EQ(rest[0].method + " " + rest[0].target, "POST /v1/devices");
    const auto enrolment = nlohmann::json::parse(rest[0].body);
    EXPECT_EQ(enrolment["sign_pubkey"].get<std::string>().size(), 44u);
    EXPECT_EQ(enrolment["kex_pubkey"].get<std::string>().size(), 44u);
    EXPECT_EQ(rest[0].authorization, "Bearer session-abc");
    EXPECT_EQ(rest[1].target, "/v1/orgs/O/keys");
    EXPECT_EQ(rest[2].target, "/v1/orgs/O/devices");
    const auto upgrades = room.upgrades();
    ASSERT_EQ(upgrades.size(), 1u);
    EXPECT_EQ(upgrades[0].target, "/v1/sync/C");
    EXPECT_EQ(upgrades[0].authorization, "Bearer session-abc");
    EXPECT_EQ(upgrades[0].device, enrolment["device_id"].get<std::string>());

    const auto token = page_request_headers(app);
    auto badge = app.request("GET", "/api/v1/internal/sync/status/P", token);
    ASSERT_TRUE(badge && badge->status == 200) << (badge ? badge->body : "no answer");
    EXPECT_EQ(badge->body,
              R"({"status":"connected","last_seq":5,"pending_ops":0,"conflict_count":0,"held_ops":0,"held_reason":null,)"
              R"("role_cache":"editor","cloud_project_id":"C","next_retry_at":null,"in_step":true,"out_of_step":[],"offline_reason":null})");
    auto unshared = app.request("GET", "/api/v1/internal/sync/status/nope", token);
    ASSERT_TRUE(unshared);
    EXPECT_EQ(unshared->status, 404);
    EXPECT_NE(unshared->body.find("project nope is not synced (no sync_state row)"), std::string::npos);

    room.close_all(4003, "removed");
    ASSERT_TRUE(eventually([&] { return synced_project_status(home) == "revoked"; }, 10s)) << synced_project_status(home);
    // The revoked wait (shortened here) ends in a new connect; the program's exit then stops the
    // engine, which leaves the project offline rather than connected.
    ASSERT_TRUE(eventually([&] { return synced_project_status(home) == "connected"; }, 10s)) << synced_project_status(home);

    // Signing out stops the engine; signing in again brings it back without a Reconnect.
    auto signed_out = app.ipc("clear_session_token");
    ASSERT_TRUE(signed_out && signed_out->status == 200) << (signed_out ? signed_out->body : "no answer");
    ASSERT_TRUE(eventually([&] { return synced_project_status(home) == "offline"; }, 10s)) << synced_project_status(home);
    const int upgrades_before = room.upgrades_from(upgrades[0].device);
    ASSERT_NO_FATAL_FAILURE(store_session_token(app));
    ASSERT_TRUE(eventually([&] { return synced_project_status(home) == "connected"; }, 10s)) << synced_project_status(home);
    EXPECT_GT(room.upgrades_from(upgrades[0].device), upgrades_before);
    app.stop();
    EXPECT_EQ(synced_project_status(home), "offline");
}

}  // namespace
}  // namespace kestrune::e2e
