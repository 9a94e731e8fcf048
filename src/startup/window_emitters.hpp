// The callbacks through which background services reach the web user interface: window emitters
// over the shell's `emit`, and the session-expired handler.
//
// An emitter keeps only a weak handle on the shell. A failed emit (or a shell already gone) is
// logged at WARN with the fields `error` and `event`, in the emitter's own words, and goes no
// further: it is not retried and the caller never sees it. Emitters may be called from any thread.
#pragma once

#include <memory>

#include "app/app_state.hpp"

namespace kestrune::shell {
class Shell;
}

namespace kestrune::startup {

enum class EmitterKind {
    SyncEngine,      // "failed to emit sync engine event"
    LocalWrite,      // "failed to emit local-write event to the webview"
    ChangeConsumer,  // "failed to emit change consumer event" (target "kestrune_lib::startup")
};

app::WindowEmitter make_window_emitter(std::weak_ptr<shell::Shell> shell, EmitterKind kind);

// Right after the local API is bound: the sync-engine emitter goes into
// `AppState.sync_event_emitter`, replacing any earlier one; the entities-changed worker starts in
// the shell's worker set with the local-write emitter and takes `AppState.entity_events`.
void install_boot_emitters(const std::shared_ptr<shell::Shell>& shell, app::AppState& state);

// What boot installs as the session-expired handler: unless the program is quitting (the boot
// gate's `quit_requested` or `AppState.exiting`), emit `auth-session-expired` with payload null;
// a failure is logged at WARN "failed to emit auth-session-expired" (field `error`, target
// "kestrune_lib::auth::session_signal").
void emit_session_expired(shell::Shell& shell);

}  // namespace kestrune::startup
