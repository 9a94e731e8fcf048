// The tray icon as a StatusNotifierItem on the session bus, with its menu over the dbusmenu
// protocol, both served by this process itself (GDBus).
//
// The item registers with the bus's org.kde.StatusNotifierWatcher, now or whenever one appears;
// the desktop's tray host shows it. The host's calls map onto the shell's tray events: Activate
// (a primary click) is a left press and release, ContextMenu a right press and release that also
// pops the menu up at the pointer, SecondaryActivate a middle click; a "clicked" event of a menu
// entry is that entry's id. No session bus, or no watcher or host on it, is logged once and is not
// a failure: the window is still reached through a second start. Main thread only; the callbacks
// run there too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "core/app_error.hpp"
#include "shell/shell.hpp"

namespace kestrune::shell::gtk {

inline constexpr std::string_view kItemObjectPath = "/StatusNotifierItem";
inline constexpr std::string_view kMenuObjectPath = "/MenuBar";
inline constexpr std::string_view kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr std::string_view kTrayTarget = "kestrune::tray";

class StatusNotifier {
public:
    struct Callbacks {
        std::function<void(const TrayClick&)> on_click;
        std::function<void(std::string_view id)> on_menu;
        // A right click: the menu is the host's to draw, or ours at the pointer.
        std::function<void()> on_context_menu;
    };

    // `icon_rgba` is `icon_size` × `icon_size` pixels, four bytes each. Fails only when the
    // objects cannot be put on a bus that is there.
    static Result<std::unique_ptr<StatusNotifier>> start(const TraySpec& spec, std::span<const std::uint8_t> icon_rgba,
                                                         int icon_size, Callbacks callbacks);
    ~StatusNotifier();
    StatusNotifier(const StatusNotifier&) = delete;
    StatusNotifier& operator=(const StatusNotifier&) = delete;

    // Whether a watcher took the item.
    bool registered() const;
    // Whether the desktop shows it: a watcher took it and reported a host that draws items.
    bool shown() const;

    struct Impl;

private:
    explicit StatusNotifier(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune::shell::gtk
