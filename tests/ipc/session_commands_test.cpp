// The desktop sign-out: whatever the wipe gives, the sync engines are stopped and the cached
// identity is forgotten before the answer; the refresh command's first checks.
#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "db/registry/registry_identity.hpp"
#include "ipc/fake_command_host.hpp"
#include "sync/engine_registry.hpp"

namespace kestrune::ipc {
namespace {

// An engine that does no work and only counts the requests to stop. It keeps reporting that it is
// not stopped, so the counter is what shows the call. The counter is shared because the test reads
// it after handing the engine over.
struct StoppableEngine : sync::EngineHandle {
    explicit StoppableEngine(std::shared_ptr<std::atomic<int>> stops) : stopped_count(std::move(stops)) {}
    bool stopped() const override { return false; }
    void stop_and_join() override { ++*stopped_count; }
    std::shared_ptr<std::atomic<int>> stopped_count;
};

TEST(SessionCommandsTest, SignOutWithoutAuthDatabaseStillStopsTheEnginesAndForgetsTheIdentity) {
    auto host = booted_host();
    auto stops = std::make_shared<std::atomic<int>>(0);
    for (const char* project : {"P1", "P2", "P3"}) {
        // The three engines share one counter, so a total of 3 means 1 + 1 + 1 if each is stopped
        // once.
        ASSERT_TRUE(host->state->sync_engines->start_engine(project, [&]() -> Result<std::unique_ptr<sync::EngineHandle>> {
            return std::make_unique<StoppableEngine>(stops);
        }));
    }
    // Filled beforehand, so that finding it empty at the end proves the sign-out cleared it.
    db::registry::set_cached_identity("user_1");

    auto signed_out = call(host, "clear_session_token");
    ASSERT_TRUE(signed_out.reply);
    // The wipe fails and the page is told so, yet the checks below expect the rest of the sign-out
    // to be complete.
    EXPECT_FALSE(signed_out.reply->ok);
    EXPECT_EQ(signed_out.reply->body, "Auth DB not available");
    EXPECT_EQ(stops->load(), 3) << "every engine was told to stop and waited for";
    EXPECT_FALSE(host->state->sync_engines->engine_running("P1"));
    EXPECT_EQ(db::registry::cached_identity(), std::nullopt);
}

TEST(SessionCommandsTest, RefreshWithoutAuthDatabaseSaysSo) {
    // The booted host's state is given no auth database, which is the condition under test.
    auto host = booted_host();
    auto refreshed = call(host, "refresh_session_token");
    ASSERT_TRUE(refreshed.reply);
    EXPECT_FALSE(refreshed.reply->ok);
    EXPECT_EQ(refreshed.reply->body, "Auth DB not available");
}

}  // namespace
}  // namespace kestrune::ipc
