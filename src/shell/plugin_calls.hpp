// The window shell's own plugin commands ("plugin:<plugin>|<command>") as the headless shell
// answers them: each call is judged by the command authority first, and a refused call is
// answered with the refusal text without running anything.
//
// Of the granted commands the headless shell carries opening a link ("plugin:shell|open", the
// address under `path`); it has no window, menus, tray or notifications for the others, which
// are answered with a text that says so.
#pragma once

#include <optional>
#include <string_view>

#include "app/command_authority.hpp"
#include "shell/shell.hpp"

namespace kestrune::shell {

inline constexpr std::string_view kShellOpenCommand = "plugin:shell|open";

// Whether a call comes from the program's own page: a call without an Origin header (no browser
// made it; the bridge's secret already vouched for it) or one whose Origin is this very server.
bool from_own_page(std::optional<std::string_view> origin, std::string_view host);

// None for a name that is not a plugin command (it goes to the desktop-command dispatch); else
// the call's answer.
std::optional<CommandAnswer> run_plugin_call(const app::CommandAuthority& authority, const app::PluginCall& call,
                                             std::string_view args_json);

}  // namespace kestrune::shell
