#include "startup/window_emitters.hpp"

#include <string>

#include "core/env_settings.hpp"
#include "core/worker.hpp"
#include "logging/log.hpp"
#include "shell/shell.hpp"
#include "startup/boot_gate.hpp"
#include "startup/boot_log_target.hpp"
#include "sync/entity_events.hpp"

namespace kestrune::startup {

namespace {

constexpr const char* kStartupTarget = "kestrune_lib::startup";
constexpr const char* kSessionSignalTarget = "kestrune_lib::auth::session_signal";
constexpr const char* kShellGoneText = "the window shell is gone";
constexpr const char* kSessionExpiredEvent = "auth-session-expired";

struct EmitterWords {
    const char* warning;
    const char* target;
};

EmitterWords words_of(EmitterKind kind) {
    switch (kind) {
        case EmitterKind::SyncEngine: return {"failed to emit sync engine event", kBootServicesTarget};
        case EmitterKind::LocalWrite: return {"failed to emit local-write event to the webview", kBootServicesTarget};
        case EmitterKind::ChangeConsumer: return {"failed to emit change consumer event", kStartupTarget};
    }
    return {"failed to emit window event", kBootServicesTarget};
}

}  // namespace

app::WindowEmitter make_window_emitter(std::weak_ptr<shell::Shell> shell, EmitterKind kind) {
    return [shell = std::move(shell), words = words_of(kind)](std::string_view event, std::string payload_json) {
        auto live = shell.lock();
        if (!live) {
            logging::warn(words.target, words.warning, {{"error", kShellGoneText}, {"event", event}});
            return;
        }
        if (auto sent = live->emit(event, std::move(payload_json)); !sent) {
            logging::warn(words.target, words.warning, {{"error", sent.error().to_string()}, {"event", event}});
        }
    };
}

// The page's notices of local writes are merged over this window; a setting lets a test on a busy
// machine widen it so a burst it sends is one burst.
static std::chrono::milliseconds entities_changed_window() {
    constexpr std::uint64_t kLongestWindowMs = 10'000;
    return std::chrono::milliseconds(core::env_setting<std::uint64_t>(
        "KESTRUNE_ENTITIES_WINDOW_MS", static_cast<std::uint64_t>(sync::kEntitiesChangedWindow.count()),
        [](std::string_view text) {
            auto ms = core::parse_unsigned_setting(text);
            if (!ms || *ms == 0 || *ms > kLongestWindowMs) return std::optional<std::uint64_t>{};
            return ms;
        }));
}

void install_boot_emitters(const std::shared_ptr<shell::Shell>& shell, app::AppState& state) {
    auto emitter = std::make_shared<const app::WindowEmitter>(make_window_emitter(shell, EmitterKind::SyncEngine));
    *state.sync_event_emitter.lock_ignoring_poison() = std::move(emitter);
    auto workers = shell->state<core::WorkerSet>();
    if (!workers || !state.entity_events) {
        logging::warn(kBootServicesTarget, "worker set not managed; the entities-changed worker was not started");
        return;
    }
    sync::spawn_entities_changed_worker(*workers, *state.entity_events,
                                        make_window_emitter(shell, EmitterKind::LocalWrite), entities_changed_window());
}

void emit_session_expired(shell::Shell& shell) {
    if (auto gate = shell.state<BootGate>(); gate && gate->quit_requested.load(std::memory_order_seq_cst)) return;
    if (auto state = shell.state<app::AppState>(); state && state->exiting.load(std::memory_order_seq_cst)) return;
    if (auto sent = shell.emit(kSessionExpiredEvent, "null"); !sent) {
        logging::warn(kSessionSignalTarget, "failed to emit auth-session-expired", {{"error", sent.error().to_string()}});
    }
}

}  // namespace kestrune::startup
