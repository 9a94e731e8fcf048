// The callbacks that carry background events to the page: a refused emit is logged in the
// emitter's own words and goes no further; the session-expired handler stays silent while the
// program quits.
#include "startup/window_emitters.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/fake_shell.hpp"
#include "core/worker.hpp"
#include "logging/log.hpp"
#include "startup/boot_gate.hpp"
#include "sync/entity_events.hpp"

namespace kestrune::startup {
namespace {

using kestrune::testing::FakeShell;

// Sends events through the callbacks that background code is given and checks what reaches the
// page. The fake shell either records an emit or refuses it with a given text, and a log capture
// shows the warning a refusal becomes. The boot tests call install_boot_emitters and then emit
// through the slot in the AppState or through the entities-changed worker. The session-expired
// handler consults two flags, the boot gate's quit request and the state's exiting mark, and
// either one alone keeps it silent.
TEST(WindowEmitterTest, RefusedEmitIsLoggedInTheEmittersWords) {
    struct Case {
        EmitterKind kind;
        const char* warning;
        const char* target;
    };
    const Case cases[] = {
        {EmitterKind::SyncEngine, "failed to emit sync engine event", "kestrune_lib::startup::boot_services"},
        {EmitterKind::LocalWrite, "failed to emit local-write event to the webview", "kestrune_lib::startup::boot_services"},
        {EmitterKind::ChangeConsumer, "failed to emit change consumer event", "kestrune_lib::startup"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning);
        auto shell = std::make_shared<FakeShell>();
        auto emit = make_window_emitter(shell, c.kind);

        emit("sync-status-changed", R"({"project_id":"p1"})");
        EXPECT_EQ(shell->emitted(), (std::vector<std::pair<std::string, std::string>>{
                                        {"sync-status-changed", R"({"project_id":"p1"})"}}));

        shell->refuse_emits("webview is gone");
        logging::Capture capture;
        emit("entities-changed", "{}");
        const auto warned = capture.find(c.warning);
        ASSERT_EQ(warned.size(), 1u);
        EXPECT_EQ(warned[0].level, logging::Level::Warn);
        EXPECT_EQ(warned[0].target, c.target);
        EXPECT_EQ(*logging::find_field(warned[0], "event"), logging::FieldValue(std::string("entities-changed")));
        const auto* error = logging::find_field(warned[0], "error");
        ASSERT_NE(error, nullptr);
        EXPECT_NE(std::get<std::string>(*error).find("webview is gone"), std::string::npos);
    }
}

TEST(WindowEmitterTest, EmitterOutlivingTheShellOnlyWarns) {
    auto shell = std::make_shared<FakeShell>();
    auto emit = make_window_emitter(shell, EmitterKind::SyncEngine);
    // Drops the only owner the test has. An emitter that kept the shell alive would deliver the
    // event and log nothing, so the warning below shows that it holds no ownership.
    shell.reset();
    logging::Capture capture;
    emit("sync-applied", "{}");
    EXPECT_EQ(capture.find("failed to emit sync engine event").size(), 1u);
}

TEST(WindowEmitterTest, BootEmittersFillTheSyncEngineSlotReplacingAnEarlierOne) {
    auto shell = std::make_shared<FakeShell>();
    app::AppState state;
    // Does nothing when called, so an event that reaches the shell later must have come through
    // its replacement.
    auto earlier = std::make_shared<const app::WindowEmitter>([](std::string_view, std::string) {});
    *state.sync_event_emitter.lock_ignoring_poison() = earlier;

    install_boot_emitters(shell, state);
    // Copies the pointer out while the slot is locked. The lock ends with this statement, so the
    // emitter is called without it.
    std::shared_ptr<const app::WindowEmitter> emitter = *state.sync_event_emitter.lock_ignoring_poison();
    ASSERT_NE(emitter, nullptr);
    EXPECT_NE(emitter, earlier);
    (*emitter)("sync-presence", "[]");
    EXPECT_EQ(shell->emitted().size(), 1u);
}

TEST(WindowEmitterTest, BootStartsTheEntitiesChangedWorkerOnTheLocalWriteEmitter) {
    auto shell = std::make_shared<FakeShell>();
    // Managed before the boot call, which finds the set through the shell and adds its worker
    // there.
    auto workers = shell->manage(std::make_shared<core::WorkerSet>());
    app::AppState state;
    const std::vector<std::string> names = {"task", "phase"};
    state.entity_events->notify("P", names);  // before boot: dropped

    install_boot_emitters(shell, state);
    EXPECT_EQ(workers->names(), (std::vector<std::string>{"kestrune-entity-events"}));
    state.entity_events->notify("P", names);
    // The event is delivered from the worker's thread, so this waits for it, up to 500 times 2 ms,
    // about one second.
    for (int i = 0; i < 500 && shell->emitted().size() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Stopped before the comparison, so the worker adds nothing while the list is checked. The
    // exact list also shows that one notification with two names makes one event, with the names
    // in their given order.
    workers->stop_all(std::chrono::seconds(2));
    EXPECT_EQ(shell->emitted(), (std::vector<std::pair<std::string, std::string>>{
                                    {"entities-changed", R"({"project_id":"P","entities":["task","phase"]})"}}));
}

TEST(SessionExpiredHandlerTest, EmitsNullUnlessTheProgramIsQuitting) {
    struct Case {
        const char* name;
        bool gate_quit;
        bool state_exiting;
        bool emits;
    };
    const Case cases[] = {
        {"running", false, false, true},
        {"quit requested", true, false, false},
        {"state exiting", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeShell shell;
        // Both flags are set on objects the shell manages, since the handler is given nothing but
        // the shell.
        shell.manage(new_boot_gate())->quit_requested = c.gate_quit;
        shell.manage(std::make_shared<app::AppState>())->exiting = c.state_exiting;
        emit_session_expired(shell);
        const auto emitted = shell.emitted();
        if (c.emits) {
            // The payload is the JSON text null, not an empty string.
            EXPECT_EQ(emitted, (std::vector<std::pair<std::string, std::string>>{{"auth-session-expired", "null"}}));
        } else {
            EXPECT_TRUE(emitted.empty());
        }
    }
}

TEST(SessionExpiredHandlerTest, RefusedEmitIsLogged) {
    // Neither a boot gate nor an AppState is managed here. The handler still tries to emit, so
    // their absence does not count as quitting.
    FakeShell shell;
    shell.refuse_emits("no page listens");
    logging::Capture capture;
    emit_session_expired(shell);
    const auto warned = capture.find("failed to emit auth-session-expired");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, logging::Level::Warn);
    EXPECT_EQ(warned[0].target, "kestrune_lib::auth::session_signal");
}

}  // namespace
}  // namespace kestrune::startup
