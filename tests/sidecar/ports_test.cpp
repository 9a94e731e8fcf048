// The real MCP server under the real supervisor never gets one number for its two ports: however
// the collision arises (boot handed both the same, another program listens on the health port, the
// picker hands back the health port at a re-pick), the server ends up running on two ports that
// both answer.
#include <gtest/gtest.h>

#include "sidecar/host.hpp"
#include "sidecar/sidecar_fixture.hpp"
#include "sidecar/supervision.hpp"
#include "sidecar/supervisor.hpp"
#include "startup/sidecar_step.hpp"
#include "support/held_port.hpp"
#include "support/isolated_home.hpp"

namespace kestrune::sidecar {
namespace {

fs::path real_mcp_server() { return testing::kestrune_binary().parent_path() / "binaries" / "kestrune-mcp-server"; }

TEST(SidecarPorts, TheMcpAndHealthPortsNeverCollide) {
    enum class Collision { SameNumberAtStart, HealthPortTakenByAnother, PickerHandsBackTheHealthPort };
    struct Case {
        const char* what;
        Collision collision;
    };
    const Case cases[] = {
        {"boot handed both ports one number", Collision::SameNumberAtStart},
        {"another program listens on the health port", Collision::HealthPortTakenByAnother},
        {"the MCP port is taken and the picker hands back the health port", Collision::PickerHandsBackTheHealthPort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::IsolatedHome home;
        SidecarFixture fixture;
        // The real server, not a stub: on a loaded machine its start takes longer than the stubs'
        // tenth of a second of health checks, after which a slow start would read as a failure.
        fixture.host().health = HealthSchedule{20ms, 200ms, 30, 200ms};
        // The health port as boot holds it, renewed through the same holder.
        auto health = startup::pick_sidecar_health_port();
        ASSERT_NE(health, nullptr);
        const std::uint16_t first_health = health->port();
        fixture.host().renew_health_port = [health](std::uint16_t avoid) { return health->renew(avoid); };
        fixture.host().pick_port = [](std::uint16_t avoid) { return manifest::pick_mcp_port(avoid).port; };

        std::optional<testing::HeldPort> foreign;
        std::uint16_t mcp_port = testing::released_port();
        switch (c.collision) {
            case Collision::SameNumberAtStart: mcp_port = first_health; break;
            case Collision::HealthPortTakenByAnother:
                foreign.emplace(first_health, testing::HeldPort::Listen::Yes);
                ASSERT_TRUE(foreign->held());
                break;
            case Collision::PickerHandsBackTheHealthPort:
                foreign.emplace(testing::HeldPort::Listen::Yes);
                mcp_port = foreign->port();
                fixture.host().pick_port = [health](std::uint16_t) { return health->port(); };
                break;
        }
        SidecarConfig config;
        config.binary_name = real_mcp_server().string();
        config.health_port = first_health;
        config.mcp_http_port = mcp_port;
        auto& manager = fixture.manager(std::move(config));

        ASSERT_TRUE(start_sidecar(manager, nullptr));
        ASSERT_GE(fixture.wait_status("running"), 0) << fixture.statuses().back().dump();
        const SidecarConfig ran = snapshot_config(*manager.config);
        EXPECT_NE(ran.health_port, 0);
        EXPECT_NE(ran.mcp_http_port, 0);
        EXPECT_NE(ran.health_port, ran.mcp_http_port);
        EXPECT_EQ(ran.health_port, health->port()) << "the port the server was given is the one held for it";
        EXPECT_TRUE(health_probe(fixture.host(), fmt::format("http://127.0.0.1:{}/health", ran.health_port)));
        // The MCP route answers over HTTP (it wants a bearer): the server listens there too.
        const auto mcp = health_probe(fixture.host(), fmt::format("http://127.0.0.1:{}/mcp", ran.mcp_http_port));
        ASSERT_FALSE(mcp);
        EXPECT_EQ(mcp.error().rfind("non-200 status", 0), 0u) << mcp.error();
        EXPECT_TRUE(fixture.wait_status("failed", std::chrono::milliseconds(0)) < 0) << fixture.statuses().back().dump();
    }
}

}  // namespace
}  // namespace kestrune::sidecar
