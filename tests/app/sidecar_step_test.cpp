// Boot step 5: the health port it picks is left free for the MCP server, a failed pick only turns
// health checks off, and a quit found inside the boot section starts nothing.
#include "startup/sidecar_step.hpp"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "manifest/mcp_port.hpp"

namespace kestrune::startup {
namespace {

constexpr std::string_view kNoHealthPort = "could not pick sidecar health port; health disabled";

TEST(SidecarStepTest, HealthPortIsALoopbackPortLeftFree) {
    logging::Capture capture;
    const std::uint16_t port = pick_sidecar_health_port();
    ASSERT_NE(port, 0);
    EXPECT_EQ(manifest::bind_loopback_once(port), port) << "the MCP server must be able to bind it";
    EXPECT_TRUE(capture.find(kNoHealthPort).empty());
}

// No socket can be opened while the process may hold no more descriptors.
class NoNewDescriptors {
public:
    NoNewDescriptors() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit none = saved_;
        none.rlim_cur = 0;
        ::setrlimit(RLIMIT_NOFILE, &none);
    }
    ~NoNewDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

TEST(SidecarStepTest, FailedHealthPortPickDisablesHealthChecks) {
    logging::Capture capture;
    std::uint16_t port = 1;
    {
        NoNewDescriptors limit;
        port = pick_sidecar_health_port();
    }
    EXPECT_EQ(port, 0);
    const auto warned = capture.find(kNoHealthPort);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, logging::Level::Warn);
    EXPECT_EQ(warned[0].target, "kestrune_lib::startup::boot_services");
    EXPECT_NE(logging::find_field(warned[0], "error"), nullptr);
}

TEST(SidecarStepTest, QuitSeenInsideTheSectionStartsNothingAndFreesTheSection) {
    BootGate gate;
    gate.quit_requested = true;
    logging::Capture capture;
    auto ran = start_sidecar_at_boot(gate, 41234);
    ASSERT_FALSE(ran);
    EXPECT_TRUE(ran.error().is_quitting());
    const auto refused = capture.find("quit requested during boot; not starting this step");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(*logging::find_field(refused[0], "step"), logging::FieldValue(std::uint64_t{5}));
    EXPECT_TRUE(capture.find("service not built in this version; skipped").empty()) << "the step went on";
    EXPECT_TRUE(wait_boot_section(gate, std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace kestrune::startup
