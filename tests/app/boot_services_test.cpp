// The boot steps after the state is assembled, run for real in this process: the services start
// in their order, and a quit stops boot at the next numbered step with nothing after it started.
#include "startup/boot_services.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "app/builtin_config.hpp"
#include "core/worker.hpp"
#include "db/health.hpp"
#include "logging/log.hpp"
#include "services/auth/clerk_config.hpp"
#include "services/auth/session_expired.hpp"
#include "services/changes/change_channels.hpp"
#include "shell/headless_shell.hpp"
#include "sidecar/sidecar_manager.hpp"
#include "sidecar/stop.hpp"
#include "startup/app_state_assembly.hpp"
#include "startup/boot.hpp"
#include "support/isolated_home.hpp"
#include "support/test_paths.hpp"

namespace kestrune::startup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kQuitRefused = "quit requested during boot; not starting this step";
constexpr std::string_view kNoSignIn = "Clerk frontend API not configured; OAuth login will be unavailable";
constexpr std::string_view kResyncedAtBoot = "re-synced agent configs at boot (port change and/or stdio→http migration)";
constexpr std::string_view kApiServing = "API router serving";
constexpr std::string_view kSpawningSidecar = "spawning sidecar";
constexpr std::string_view kUpdatesOff = "updater: updates are off in this build (it names no release server); no update checks are made";

// The records that show which step ran, as "step:<n>" for a refused gate, or the message itself.
std::vector<std::string> trail(const std::vector<logging::Record>& records) {
    std::vector<std::string> out;
    for (const auto& record : records) {
        if (record.message == kQuitRefused) {
            out.push_back("step:" + std::to_string(std::get<std::uint64_t>(*logging::find_field(record, "step"))));
        } else if (record.message == kNoSignIn || record.message == kResyncedAtBoot || record.message == kApiServing ||
                   record.message == kSpawningSidecar || record.message == kUpdatesOff) {
            out.push_back(record.message);
        }
    }
    return out;
}

// The trail of every boot that gets past the agent re-synchronisation, followed by `rest`.
std::vector<std::string> up_to_resync(std::initializer_list<std::string> rest) {
    std::vector<std::string> out = {
        std::string(kApiServing),
        std::string(kResyncedAtBoot),
    };
    out.insert(out.end(), rest);
    return out;
}

class BootServicesTest : public ::testing::Test {
protected:
    BootServicesTest() {
        home_.env().set(std::string(services::auth::kClerkFrontendApiVariable), std::nullopt);
        home_.env().set("KESTRUNE_SIDECAR_BINARY", kestrune::testing::sidecar_stub_binary().string());
        home_.env().set("KESTRUNE_TEST_RELEASE_HOST", std::nullopt);
        shell_->manage(workers_);
        (void)db::take_startup_health_report();
    }
    ~BootServicesTest() override {
        if (auto managed = shell_->state<sidecar::ManagedSidecar>()) {
            if (auto held = managed->lock()) (void)sidecar::stop_sidecar_and_wait(**held, 5s);
        }
        workers_->stop_all(5s);
        (void)db::take_startup_health_report();
    }

    std::shared_ptr<app::AppState> assemble() {
        auto dir = app_data_dir(app::kAppIdentifier);
        auto assembled = assemble_app_state(*dir, [] { return std::optional<fs::path>{}; }, 41234);
        if (!assembled) ADD_FAILURE() << assembled.error().to_string();
        if (!assembled) return nullptr;
        // The local API listens before the steps run, as the boot binds it before the state exists.
        auto api = listen_first(*shell_, assembled->state->local_api_token, *dir);
        if (!api) ADD_FAILURE() << api.error().to_string();
        api_ = api ? *api : nullptr;
        return assembled->state;
    }

    // Runs the steps with an agent re-synchronisation that calls `during_resync` and reports nothing.
    BootResult<void> boot(const std::shared_ptr<app::AppState>& state, std::function<void()> during_resync = {}) {
        BootContext context{shell_, gate_, state, 41234, false};
        context.api = api_;
        context.agent_resync.resync_all = [during_resync](app::AppState&, std::uint16_t, bool) {
            if (during_resync) during_resync();
            return AgentResyncReport{};
        };
        return run_boot_steps(context);
    }

    kestrune::testing::IsolatedHome home_;
    std::shared_ptr<core::WorkerSet> workers_ = std::make_shared<core::WorkerSet>();
    std::shared_ptr<shell::HeadlessShell> shell_ = [] {
        shell::ShellConfig config;
        config.context = app::build_app_context();
        return std::make_shared<shell::HeadlessShell>(std::move(config));
    }();
    BootGate gate_;
    std::shared_ptr<LocalApi> api_;
};

TEST_F(BootServicesTest, CleanBootStartsTheServicesInOrder) {
    auto state = assemble();
    ASSERT_NE(state, nullptr);
    logging::Capture capture;
    ASSERT_TRUE(boot(state));

    EXPECT_EQ(trail(capture.records()), up_to_resync({
                                            std::string(kSpawningSidecar),
                                            std::string(kNoSignIn),
                                            std::string(kUpdatesOff),
                                        }));
    EXPECT_EQ(shell_->state<app::AppState>(), state);
    EXPECT_NE(shell_->state<sidecar::ManagedSidecar>(), nullptr);
    EXPECT_FALSE(state->exiting);
    // The topology sink runs on its own worker, and the rebuild routes have it to offer to.
    const auto names = workers_->names();
    EXPECT_NE(std::find(names.begin(), names.end(), "kestrune-topology"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "kestrune-rescan"), names.end());
    EXPECT_EQ(state->change_channels->offer_topology({"p", {}, services::changes::TopologyTrigger::Manual}),
              core::TrySend::Sent);
    EXPECT_NE(*state->sync_event_emitter.lock_ignoring_poison(), nullptr);
    EXPECT_TRUE(fs::exists(home_.home() / ".kestrune" / "migrated_mcp_http"));

    // The installed session-expired handler reaches the page.
    auto events = shell_->events().subscribe();
    services::auth::signal_session_expired();
    auto event = events->next(1s);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->name, "auth-session-expired");
    EXPECT_EQ(event->payload_json, "null");
}

TEST_F(BootServicesTest, QuitBeforeTheFirstStepStartsNothing) {
    auto state = assemble();
    ASSERT_NE(state, nullptr);
    gate_.quit_requested = true;
    logging::Capture capture;
    auto ran = boot(state);
    ASSERT_FALSE(ran);
    EXPECT_TRUE(ran.error().is_quitting());
    EXPECT_EQ(trail(capture.records()), std::vector<std::string>{"step:0"});
    EXPECT_EQ(shell_->state<app::AppState>(), nullptr);
    EXPECT_EQ(*state->sync_event_emitter.lock_ignoring_poison(), nullptr);
}

// A quit that arrives while the agent configurations are re-synchronised stops boot at the MCP
// server step, inside the boot section, which it leaves free for the exit teardown.
TEST_F(BootServicesTest, QuitBeforeTheSidecarStepStartsNoSidecarAndFreesTheSection) {
    auto state = assemble();
    ASSERT_NE(state, nullptr);
    std::atomic<int> earlier_handler{0};
    services::auth::install_session_expired_handler([&] { ++earlier_handler; });

    logging::Capture capture;
    auto ran = boot(state, [this] { gate_.quit_requested = true; });
    ASSERT_FALSE(ran);
    EXPECT_TRUE(ran.error().is_quitting());
    EXPECT_EQ(trail(capture.records()), up_to_resync({"step:5"}));
    EXPECT_EQ(shell_->state<app::AppState>(), state);
    EXPECT_EQ(shell_->state<sidecar::ManagedSidecar>(), nullptr);
    EXPECT_TRUE(wait_boot_section(gate_, 0ms)) << "the boot section stayed held";

    // Boot never got to install its session-expired handler.
    services::auth::signal_session_expired();
    EXPECT_EQ(earlier_handler.load(), 1);
}

}  // namespace
}  // namespace kestrune::startup
