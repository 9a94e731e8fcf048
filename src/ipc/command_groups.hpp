// The bodies of the table's commands, one file per group. Each obtains its arguments in the
// table's order through the call and answers the operation's JSON or error text.
#pragma once

#include "ipc/command_call.hpp"

namespace kestrune::ipc {

// Boot (boot_commands.cpp).
Outcome wait_for_boot(CommandCall& call);
// What the start does while the databases open (ipc/start_progress.hpp); answers at once.
Outcome get_start_progress(CommandCall& call);

// Updates (update_commands.cpp).
Outcome install_update(CommandCall& call);
Outcome check_for_update(CommandCall& call);
Outcome get_pending_update(CommandCall& call);
Outcome get_update_status(CommandCall& call);

// Sign-in and the session token (session_commands.cpp).
Outcome clerk_oauth_login(CommandCall& call);
// Ends the wait for the browser of a sign-in under way; answers null whether or not one was.
Outcome cancel_sign_in(CommandCall& call);
Outcome refresh_session_token(CommandCall& call);
Outcome clear_session_token(CommandCall& call);
Outcome get_session_token(CommandCall& call);
Outcome store_session_token(CommandCall& call);

// Projects (project_commands.cpp).
Outcome set_active_project(CommandCall& call);
Outcome clear_active_project(CommandCall& call);
Outcome select_project_directory(CommandCall& call);
Outcome vazaruzuva_scan_codebase(CommandCall& call);
// Links the project to a folder; answers null, or {"folder_note": …} when the folder holds another
// project's folder or lies inside one (linked all the same).
Outcome set_project_path(CommandCall& call);

// Agent activity (activity_commands.cpp).
Outcome get_agent_activity(CommandCall& call);

// Diagnostics: logs and crash reporting (diagnostics_commands.cpp).
Outcome export_diagnostic_logs(CommandCall& call);
Outcome log_from_frontend(CommandCall& call);
Outcome get_crash_reporting(CommandCall& call);
Outcome set_crash_reporting(CommandCall& call);
Outcome get_crash_reporting_install_id(CommandCall& call);
// Whether a crash-report address is set up (the setting or the build's): without one nothing is
// sent whatever the switch says, and the page says so beside it.
Outcome get_crash_reporting_has_address(CommandCall& call);

// Theme (theme_commands.cpp).
Outcome set_theme_preference(CommandCall& call);
Outcome get_theme_preference(CommandCall& call);

// The local API and the MCP server (local_api_commands.cpp).
Outcome get_api_base(CommandCall& call);
Outcome stop_sidecar(CommandCall& call);
// Starts the MCP server again (the page's way back from a stop or a failure); answers null.
Outcome restart_sidecar(CommandCall& call);
Outcome get_health_status(CommandCall& call);
Outcome get_local_api_token(CommandCall& call);
Outcome get_ui_capability(CommandCall& call);

}  // namespace kestrune::ipc
