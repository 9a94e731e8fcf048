// The desktop-command table and its dispatch: the 27 commands the web user interface calls by name.
//
// `invoke_handler` looks a name up byte for byte and answers through the call's `Answer` exactly
// once; a name outside the table is not answered here (false), so the shell can say it is unknown.
// Inline commands answer before `invoke_handler` returns, on the calling thread; task commands are
// handed to `CommandHost::spawn` and answer from there, in any order. Arguments are obtained in
// the table's order and the first that cannot be obtained is the answer; the operation then never
// runs. The handler keeps no state between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/preferences.hpp"
#include "core/app_error.hpp"
#include "ipc/dialogs.hpp"

namespace kestrune::app {
struct AppState;
struct BuiltinConfig;
}
namespace kestrune::sidecar {
class ManagedSidecar;
}
namespace kestrune::updater {
struct PendingUpdate;
}

namespace kestrune::ipc {

// The objects the shell supplies to commands, under the keys the missing-state text names.
enum class StateKey { State, Gate, Pending, SidecarManager };
// "state", "gate", "pending", "sidecarManager".
std::string_view state_key_name(StateKey key);

// A command's answer: the result as JSON text, or the error text (the page sees a rejected
// promise holding that text as a JSON string).
struct Reply {
    bool ok = true;
    std::string body;
};
using Answer = std::function<void(Reply)>;

// What the shell lends the commands. Every member may be called from any thread.
class CommandHost {
public:
    virtual ~CommandHost() = default;
    // Whether the object under `key` is registered now.
    virtual bool has_state(StateKey key) const = 0;
    // The registered `AppState`, or null.
    virtual std::shared_ptr<app::AppState> app_state() const = 0;
    // The registered pending-update slot (`pending`), or null.
    virtual std::shared_ptr<updater::PendingUpdate> pending_update() const = 0;
    // The registered MCP server supervisor (`sidecarManager`), or null.
    virtual std::shared_ptr<sidecar::ManagedSidecar> sidecar_manager() const = 0;
    // Waits for the boot outcome: the boot report as JSON, or the failure (its text is the boot
    // failure's). Called only when `gate` is registered.
    virtual Result<std::string> wait_for_boot() = 0;
    // Themes the window `main` (the application handle's part of `set_theme_preference`).
    virtual Result<void> apply_theme(app::ThemePreference theme) = 0;
    // Hands an address to the desktop's opener (the default browser for http and https) and
    // returns once the opener started; the refusal or the start failure otherwise.
    virtual Result<void> open_url(std::string_view url) = 0;
    // Runs a task command away from the calling thread; the task may block.
    virtual void spawn(std::function<void()> task) = 0;
    // Shows a save or folder dialog and waits for the user's choice (task commands only).
    virtual DialogChoice file_dialog(const FileDialog& dialog) = 0;
    // The built-in configuration the shell was built with.
    virtual const app::BuiltinConfig& builtin_config() const = 0;
    // Sends one message on a channel the page passed; a window that went away is no error.
    virtual void send_on_channel(std::uint32_t channel, std::string payload_json) = 0;
    // The exit teardown that comes before an installation, run on a thread of its own and waited
    // for. Logging has ended when it returns.
    virtual void run_exit_teardown_before_install() = 0;
};

// Returns false, answering nothing, for a name outside the table.
bool invoke_handler(const std::shared_ptr<CommandHost>& host, std::string_view command, std::string_view args_json,
                    Answer answer);

// "state not managed for field `{key}` on command `{command}`. You must call `.manage()` before using this command".
std::string missing_state_text(std::string_view key, std::string_view command);
// "invalid args `{key}` for command `{command}`: {reason}".
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
// "command {command} missing required key {key}".
std::string missing_key_reason(std::string_view command, std::string_view key);

// The prefix of a channel reference: "__CHANNEL__:" and the channel number.
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

}  // namespace kestrune::ipc
