/*
 * Maps a command name to its body and delivers what that body returns as one reply. The lookup
 * yields a table row, whose run mode decides whether the body runs before the dispatcher returns
 * or inside a task given to the host. Both paths build a fresh call object from the host, name and
 * argument text, then share one helper that turns the outcome into a reply. The text builders at
 * the end of the chain hold the exact wording of argument and state errors.
 */
#include "ipc/commands.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "ipc/command_groups.hpp"

namespace kestrune::ipc {

namespace {

// Inline commands answer on the calling thread (the shell's main thread); task commands may wait
// on dialogs, the network or the boot gate, so they run away from it.
enum class Run { Inline, Task };

// A row holds only a view of a literal, a mode and a plain function pointer, so the whole table
// can be constexpr and a pointer to a row stays valid for the life of the program.
struct Command {
    std::string_view name;
    Run run;
    Outcome (*body)(CommandCall&);
};

// Names must be unique: the lookup takes the first match, so a second row with the same name would
// never be reached.
constexpr Command kCommands[] = {
    {"wait_for_boot", Run::Task, wait_for_boot},
    {"get_start_progress", Run::Inline, get_start_progress},
    {"install_update", Run::Task, install_update},
    {"check_for_update", Run::Task, check_for_update},
    {"get_pending_update", Run::Task, get_pending_update},
    {"get_update_status", Run::Task, get_update_status},
    {"clerk_oauth_login", Run::Task, clerk_oauth_login},
    {"cancel_sign_in", Run::Inline, cancel_sign_in},
    {"refresh_session_token", Run::Task, refresh_session_token},
    {"clear_session_token", Run::Task, clear_session_token},
    {"set_active_project", Run::Task, set_active_project},
    {"clear_active_project", Run::Task, clear_active_project},
    {"get_agent_activity", Run::Task, get_agent_activity},
    {"select_project_directory", Run::Task, select_project_directory},
    {"vazaruzuva_scan_codebase", Run::Task, vazaruzuva_scan_codebase},
    {"export_diagnostic_logs", Run::Task, export_diagnostic_logs},
    {"set_theme_preference", Run::Task, set_theme_preference},
    {"get_api_base", Run::Inline, get_api_base},
    {"stop_sidecar", Run::Inline, stop_sidecar},
    // Waits for the stopped server to be gone and launches another: never on the window's thread.
    {"restart_sidecar", Run::Task, restart_sidecar},
    {"set_project_path", Run::Inline, set_project_path},
    // The key store may wait on the desktop's keyring: never on the window's thread.
    {"get_session_token", Run::Task, get_session_token},
    {"store_session_token", Run::Task, store_session_token},
    {"get_health_status", Run::Inline, get_health_status},
    {"get_local_api_token", Run::Inline, get_local_api_token},
    {"get_ui_capability", Run::Inline, get_ui_capability},
    {"log_from_frontend", Run::Inline, log_from_frontend},
    {"get_crash_reporting", Run::Inline, get_crash_reporting},
    {"set_crash_reporting", Run::Inline, set_crash_reporting},
    {"get_crash_reporting_install_id", Run::Inline, get_crash_reporting_install_id},
    {"get_crash_reporting_has_address", Run::Inline, get_crash_reporting_has_address},
    {"get_theme_preference", Run::Inline, get_theme_preference},
};

// The body's result is moved into the reply; a failure is flattened to its text here, so the
// error's kind reaches the page only as far as that text shows it.
void run_and_answer(const Command& command, CommandCall& call, const Answer& answer) {
    auto outcome = command.body(call);
    if (outcome) answer(Reply{true, std::move(*outcome)});
    else answer(Reply{false, outcome.error().to_string()});
}

}  // namespace

std::string_view state_key_name(StateKey key) {
    switch (key) {
        case StateKey::State: return "state";
        case StateKey::Gate: return "gate";
        case StateKey::Pending: return "pending";
        case StateKey::SidecarManager: return "sidecarManager";
    }
    // Reached only by a value outside the enumerators; each named key returns above.
    return "state";
}

std::string missing_state_text(std::string_view key, std::string_view command) {
    return fmt::format("state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command",
                       key, command);
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// The command comes first here, while the two builders above take the key first; all are string
// views, so swapped arguments still compile. For `set_active_project` and `projectId` it gives
// "command set_active_project missing required key projectId".
std::string missing_key_reason(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

bool invoke_handler(const std::shared_ptr<CommandHost>& host, std::string_view command, std::string_view args_json,
                    Answer answer) {
    // Byte for byte: a name differing in case or by a blank is another name.
    const auto* end = std::end(kCommands);
    const auto* found = std::find_if(std::begin(kCommands), end, [&](const Command& c) { return c.name == command; });
    if (found == end) return false;
    if (found->run == Run::Inline) {
        CommandCall call(host, command, args_json);
        run_and_answer(*found, call, answer);
        return true;
    }
    // The task may outlive this call, so it owns copies of the name and argument text, whose views
    // could dangle by then, and shares ownership of the host. `found` can stay a pointer because
    // the table is static.
    host->spawn([host, found, name = std::string(command), args = std::string(args_json), answer = std::move(answer)] {
        CommandCall call(host, name, args);
        run_and_answer(*found, call, answer);
    });
    // True means the command was found and handed over, not that it succeeded or has answered yet.
    return true;
}

}  // namespace kestrune::ipc
