// Boot step 5: the health port it picks is held for the MCP server alone, a failed pick only turns
// health checks off, a quit found inside the boot section starts nothing, and whatever the start's
// outcome the supervisor is registered with the shell.
#include "startup/sidecar_step.hpp"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "app/fake_shell.hpp"
#include "core/worker.hpp"
#include "logging/log.hpp"
#include "sidecar/sidecar_manager.hpp"
#include "sidecar/stop.hpp"
#include "support/eventually.hpp"
#include "support/held_port.hpp"
#include "support/isolated_home.hpp"
#include "support/test_paths.hpp"

namespace kestrune::startup {
namespace {

// Runs the boot step that reserves a health port, picks the server program and starts it under a
// supervisor, and watches it through captured log records, the fake shell's managed state and its
// emitted events. The first tests start no child: they cover the port, a failed pick, a quit
// request and the program's name. The fixture tests run the whole step against a stub program or a
// missing path, with a WorkerSet handed to the shell beforehand. Teardown stops the child first
// and the workers after it.
constexpr std::string_view kNoHealthPort = "could not pick sidecar health port; health disabled";

TEST(SidecarStepTest, HealthPortIsHeldForTheServerAlone) {
    logging::Capture capture;
    auto health = pick_sidecar_health_port();
    ASSERT_NE(health, nullptr);
    // Kept as a number because the reservation is dropped below and the port is probed once more
    // after that.
    const std::uint16_t port = health->port();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(testing::HeldPort(port, testing::HeldPort::Listen::Yes).held())
        << "the MCP server must be able to listen on it";
    EXPECT_FALSE(testing::HeldPort::free_for_another_program(port)) << "let go, it could be handed to another program";
    health.reset();
    EXPECT_TRUE(testing::HeldPort::free_for_another_program(port));
    EXPECT_TRUE(capture.find(kNoHealthPort).empty());
}

// No socket can be opened while the process may hold no more descriptors.
class NoNewDescriptors {
public:
    // Lowers only the soft limit. Descriptors that are already open go on working; opening another
    // one fails.
    NoNewDescriptors() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        // Starts from the saved limits so that the hard limit stays as it was. An unprivileged
        // process could not raise a lowered hard limit again, and the destructor's restore would
        // fail.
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
    std::shared_ptr<SidecarHealthPort> health;
    {
        // The limit covers the pick alone; it is lifted at the end of this block, before the
        // checks and any failure output run.
        NoNewDescriptors limit;
        health = pick_sidecar_health_port();
    }
    EXPECT_EQ(health, nullptr);
    const auto warned = capture.find(kNoHealthPort);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, logging::Level::Warn);
    EXPECT_EQ(warned[0].target, "kestrune_lib::startup::boot_services");
    EXPECT_NE(logging::find_field(warned[0], "error"), nullptr);
}

TEST(SidecarStepTest, QuitSeenInsideTheSectionStartsNothingAndFreesTheSection) {
    BootGate gate;
    // Set before the call, so the step meets the request at its own check inside the boot section.
    gate.quit_requested = true;
    auto shell = std::make_shared<testing::FakeShell>();
    logging::Capture capture;
    auto ran = start_sidecar_at_boot(shell, gate, 41234);
    ASSERT_FALSE(ran);
    EXPECT_TRUE(ran.error().is_quitting());
    const auto refused = capture.find("quit requested during boot; not starting this step");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(*logging::find_field(refused[0], "step"), logging::FieldValue(std::uint64_t{5}));
    EXPECT_TRUE(capture.find("spawning sidecar").empty()) << "the step went on";
    EXPECT_EQ(shell->state<sidecar::ManagedSidecar>(), nullptr);
    // With no time to wait, this succeeds only if the refused step has already let go of the
    // section.
    EXPECT_TRUE(wait_boot_section(gate, std::chrono::milliseconds(0)));
}

TEST(SidecarStepTest, TheProgramToRunIsTheInstalledOneUnlessAnAbsolutePathIsSet) {
    testing::ScopedEnv env;
    struct Case {
        std::optional<std::string> value;
        std::string name;
    };
    // Only the absolute path replaces the installed name; an empty or relative value gives the
    // same result as an unset variable.
    const Case cases[] = {
        {std::nullopt, "binaries/kestrune-mcp-server"},
        {"", "binaries/kestrune-mcp-server"},
        {"stub/relative", "binaries/kestrune-mcp-server"},
        {"/opt/stub/mcp", "/opt/stub/mcp"},
    };
    for (const auto& c : cases) {
        env.set("KESTRUNE_SIDECAR_BINARY", c.value);
        EXPECT_EQ(sidecar_binary_name(), c.name) << c.value.value_or("<unset>");
    }
}

class SidecarStepStart : public ::testing::Test {
protected:
    SidecarStepStart() { shell_->manage(workers_); }
    // The child is stopped while its supervisor is still reachable through the shell, then the
    // workers. Both waits are bounded at five seconds, and a supervisor whose lock is poisoned is
    // passed over.
    ~SidecarStepStart() override {
        if (auto managed = shell_->state<sidecar::ManagedSidecar>()) {
            if (auto held = managed->lock()) (void)sidecar::stop_sidecar_and_wait(**held, std::chrono::seconds(5));
        }
        workers_->stop_all(std::chrono::seconds(5));
    }

    // Locks for a single read, so a polling caller leaves the supervisor free between reads. The
    // text "poisoned" equals no status expected here, so a broken lock fails the comparison
    // instead of being dereferenced.
    std::string status_of(const std::shared_ptr<sidecar::ManagedSidecar>& managed) {
        auto held = managed->lock();
        return held ? std::string(sidecar::sidecar_status_text(sidecar::sidecar_status(*(*held)->status))) : "poisoned";
    }

    testing::IsolatedHome home_;
    std::shared_ptr<core::WorkerSet> workers_ = std::make_shared<core::WorkerSet>();
    std::shared_ptr<testing::FakeShell> shell_ = std::make_shared<testing::FakeShell>();
    BootGate gate_;
};

TEST_F(SidecarStepStart, TheSupervisorIsRegisteredAndReportsToTheShell) {
    home_.env().set("KESTRUNE_SIDECAR_BINARY", testing::sidecar_stub_binary().string());
    logging::Capture capture;
    ASSERT_TRUE(start_sidecar_at_boot(shell_, gate_, 0));
    auto managed = shell_->state<sidecar::ManagedSidecar>();
    ASSERT_NE(managed, nullptr);
    // The child comes up in its own time, so the status is polled, not read once.
    EXPECT_TRUE(testing::eventually([&] { return status_of(managed) == "running"; }, std::chrono::seconds(10)));
    const auto emitted = shell_->emitted();
    ASSERT_FALSE(emitted.empty());
    // Later events only join the end of the list, so the first one can still be checked after the
    // child is running. The payload is compared as text, which makes the order of its keys count.
    EXPECT_EQ(emitted.front(), (std::pair<std::string, std::string>{
                                   "sidecar-status-changed",
                                   R"({"status":"starting","message":null,"restart_count":0,"will_restart":false})"}));
    EXPECT_TRUE(capture.find("failed to start HTTP MCP sidecar at boot").empty());
    // Its tasks are the exit teardown's to stop.
    const auto names = workers_->names();
    EXPECT_NE(std::find(names.begin(), names.end(), "kestrune-mcpmon"), names.end());
}

TEST_F(SidecarStepStart, AFailedStartIsLoggedAndTheSupervisorStillRegistered) {
    home_.env().set("KESTRUNE_SIDECAR_BINARY", (home_.home() / "no-such-server").string());
    logging::Capture capture;
    // A child that cannot be started does not fail the step: the call still succeeds, and the
    // failure shows in the log and in the supervisor's status.
    ASSERT_TRUE(start_sidecar_at_boot(shell_, gate_, 41234));
    const auto failed = capture.find("failed to start HTTP MCP sidecar at boot");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, logging::Level::Error);
    EXPECT_EQ(failed[0].target, "kestrune_lib::startup::boot_services");
    const std::string text = std::get<std::string>(*logging::find_field(failed[0], "error"));
    EXPECT_TRUE(text.starts_with("Kestrune helper failed to start — try reinstalling the app. (")) << text;
    auto managed = shell_->state<sidecar::ManagedSidecar>();
    ASSERT_NE(managed, nullptr);
    // Read without polling, since the failure must already be recorded when the step returns.
    EXPECT_EQ(status_of(managed), "failed");
}

// One supervisor per process: a second one is not registered, and its child does not linger.
TEST_F(SidecarStepStart, ASecondSupervisorIsStoppedAndTheFirstKept) {
    home_.env().set("KESTRUNE_SIDECAR_BINARY", testing::sidecar_stub_binary().string());
    // Takes the supervisor's place in the shell before the step runs, so the one the step creates
    // comes second.
    auto first = shell_->manage(std::make_shared<sidecar::ManagedSidecar>());
    ASSERT_TRUE(start_sidecar_at_boot(shell_, gate_, 0));
    EXPECT_EQ(shell_->state<sidecar::ManagedSidecar>(), first);
    // The second supervisor cannot be reached through the shell's state, so its stop is seen in
    // the last event it emits. The list is fetched anew on each try, and the empty check guards
    // back().
    EXPECT_TRUE(testing::eventually([&] {
        const auto emitted = shell_->emitted();
        return !emitted.empty() && emitted.back().second.find(R"("status":"stopped")") != std::string::npos;
    }));
}

}  // namespace
}  // namespace kestrune::startup
