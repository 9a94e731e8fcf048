// The desktop's light or dark setting: the settings portal's org.freedesktop.appearance
// color-scheme (1 prefers dark; 0 and 2 are light) where a portal answers on the session bus, else
// GTK's own setting as the desktop left it (a dark variant preferred, or a theme named "…-dark").
// Changes reach `on_change` on the main thread. Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "shell/shell.hpp"

namespace kestrune::shell::gtk {

class DesktopTheme {
public:
    // Reads the setting now and follows its changes.
    static std::unique_ptr<DesktopTheme> start(std::function<void(Theme)> on_change);
    ~DesktopTheme();
    DesktopTheme(const DesktopTheme&) = delete;
    DesktopTheme& operator=(const DesktopTheme&) = delete;

    Theme current() const;

    struct Impl;

private:
    explicit DesktopTheme(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune::shell::gtk
