/*
 * Answers plugin commands by having the authority judge each call before looking at which command
 * it is, then opens links itself and declines the rest.
 */
#include "shell/plugin_calls.hpp"

#include <fmt/format.h>

#include "ipc/command_call.hpp"
#include "shell/link_opener.hpp"

namespace kestrune::shell {

namespace {

CommandAnswer open_link_call(std::string_view args_json) {
    const ipc::CommandCall call(nullptr, kShellOpenCommand, args_json);
    auto url = call.text("path");
    if (!url) return CommandAnswer::failure(url.error().to_string());
    if (auto opened = open_link(*url); !opened) return CommandAnswer::failure(opened.error().to_string());
    // Opening a link has no result, so success is the JSON value `null`.
    return CommandAnswer::success("null");
}

}  // namespace

// The comparison is on exact text, so the port counts: an Origin with another port is foreign.
// With an Origin present, an empty Host never matches.
bool from_own_page(std::optional<std::string_view> origin, std::string_view host) {
    if (!origin) return true;
    return !host.empty() && *origin == fmt::format("http://{}", host);
}

std::optional<CommandAnswer> run_plugin_call(const app::CommandAuthority& authority, const app::PluginCall& call,
                                             std::string_view args_json) {
    if (!app::is_plugin_command(call.command)) return std::nullopt;
    // Judging comes first, so an ungranted command gets the refusal text even if this shell could
    // not run it anyway.
    if (auto judged = authority.judge(call); !judged) return CommandAnswer::failure(judged.error().to_string());
    if (call.command == kShellOpenCommand) return open_link_call(args_json);
    return CommandAnswer::failure(fmt::format("Command {} is not available in the headless shell", call.command));
}

}  // namespace kestrune::shell
