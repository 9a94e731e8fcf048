#include "app/command_authority.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

#include <fmt/format.h>

#include "app/builtin_config.hpp"
#include "util/glob/segment_glob.hpp"

namespace kestrune::app {

namespace {

struct PluginGrant {
    std::string_view plugin;
    std::initializer_list<std::string_view> commands;
};

// What "main-window" grants: the default sets of the core plugins and of notifications, the
// file-open dialog and opening an address. Window and webview commands are limited to reading
// state, so a page can never move, hide, close or restyle its window; message and confirm
// dialogs, process spawning and the updater stay out.
const std::array<PluginGrant, 12> kMainWindowGrant{{
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "shell_version"}},
    {"dialog", {"open"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
      "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
      "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
      "register_listener", "remove_active", "request_permission", "show"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"shell", {"open"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu", "set_show_menu_on_left_click",
      "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position", "inner_size",
      "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
      "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
      "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor", "theme", "title"}},
}};

bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
    return std::ranges::any_of(patterns, [label](const std::string& p) { return util::glob::star_matches(p, label); });
}

bool entry_matches(const ResolvedEntry& entry, const PluginCall& call) {
    if (!call.from_own_page) return false;
    return any_matches(entry.window_patterns, call.window) || any_matches(entry.webview_patterns, call.webview);
}

}  // namespace

std::string command_not_allowed_text(std::string_view command) {
    return fmt::format("Command {} not allowed by ACL", command);
}

bool is_plugin_command(std::string_view command) { return command.starts_with(kPluginCommandPrefix); }

CommandAuthority CommandAuthority::main_window_grant() {
    CommandAuthority authority;
    for (const PluginGrant& grant : kMainWindowGrant) {
        for (std::string_view command : grant.commands) {
            ResolvedEntry entry;
            entry.window_patterns = {std::string(kMainWindowLabel)};
            authority.allowed_[fmt::format("{}{}|{}", kPluginCommandPrefix, grant.plugin, command)].push_back(std::move(entry));
        }
    }
    return authority;
}

Result<std::vector<const ResolvedEntry*>> CommandAuthority::judge(const PluginCall& call) const {
    std::vector<const ResolvedEntry*> matching;
    if (!is_plugin_command(call.command) || call.command == kChannelFetchCommand) return matching;
    if (auto denied = denied_.find(call.command); denied != denied_.end()) {
        for (const ResolvedEntry& entry : denied->second) {
            if (entry_matches(entry, call)) return fail(AppError::forbidden(command_not_allowed_text(call.command)));
        }
    }
    if (auto allowed = allowed_.find(call.command); allowed != allowed_.end()) {
        for (const ResolvedEntry& entry : allowed->second) {
            if (entry_matches(entry, call)) matching.push_back(&entry);
        }
    }
    if (matching.empty()) return fail(AppError::forbidden(command_not_allowed_text(call.command)));
    return matching;
}

}  // namespace kestrune::app
